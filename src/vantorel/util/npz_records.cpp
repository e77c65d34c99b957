/*
 * Stores a list of records as one zip of array members plus a JSON index, and reads it back.
 * Writing checks and serialises the records in memory and touches the path last, so a rejected
 * record leaves whatever was there. Reading starts from the index, rebuilds each member name from
 * record position and key, and demands that index and archive name exactly the same members.
 */
#include "vantorel/util/npz_records.h"

#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "vantorel/util/json_read.h"
#include "vantorel/util/utf8.h"

namespace vantorel::util::npz {

namespace {

constexpr const char* kIndexName = "index.json";

// Writer and reader both build names here, so they must agree: record 0 with key "points" gives
// "g0/points.npy".
std::string member_name(std::size_t record, const std::string& key) {
  return "g" + std::to_string(record) + "/" + key + ".npy";
}

}  // namespace

// Linear scan returning the first match; the pointer aims into `arrays` and dangles once that is
// changed or destroyed.
const NpyArray* ArrayRecord::find(std::string_view key) const {
  for (const auto& [name, array] : arrays) {
    if (name == key) return &array;
  }
  return nullptr;
}

void write_records(const std::filesystem::path& path, const std::vector<ArrayRecord>& records) {
  Files files;
  Json index = Json::array();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ArrayRecord& record = records[i];
    if (!record.fields.is_object()) throw std::invalid_argument("record " + std::to_string(i) + ": fields must be an object");
    for (const auto& [name, value] : record.fields.items()) {
      if (!value.is_string() && !value.is_number_integer()) {
        throw std::invalid_argument("record " + std::to_string(i) + ": field '" + name + "' is not text or an integer");
      }
      if (value.is_string() && !is_valid_utf8(value.get<std::string>())) {
        throw std::invalid_argument("record " + std::to_string(i) + ": field '" + name + "' is not UTF-8 text");
      }
    }
    Json keys = Json::array();
    // Fresh for each record, so two records may share a key: the "g<i>/" prefix keeps their
    // members apart.
    std::set<std::string> seen;
    for (const auto& [key, array] : record.arrays) {
      if (key.empty() || key.find('/') != std::string::npos || !seen.insert(key).second) {
        throw std::invalid_argument("record " + std::to_string(i) + ": bad or repeated array key '" + key + "'");
      }
      keys.push_back(key);
      files.emplace_back(member_name(i, key), npy_bytes(array));
    }
    index.push_back(Json{{"fields", record.fields}, {"arrays", keys}});
  }
  files.emplace_back(kIndexName, Json{{"records", index}}.dump());
  write_zip(path, files, true);
}

std::vector<ArrayRecord> read_records(const std::filesystem::path& path) {
  std::map<std::string, std::string> members;
  for (auto& [name, bytes] : read_zip(path)) members.emplace(name, std::move(bytes));
  const auto index_it = members.find(kIndexName);
  if (index_it == members.end()) throw std::runtime_error(path.string() + ": no " + kIndexName);
  Json index;
  try {
    // `at` throws a Json exception when "records" is absent, so that case is reported like broken
    // JSON.
    index = parse_json(index_it->second).at("records");
  } catch (const Json::exception& e) {
    throw std::runtime_error(path.string() + ": unreadable " + kIndexName + ": " + e.what());
  }
  if (!index.is_array()) throw std::runtime_error(path.string() + ": " + kIndexName + " holds no record list");
  std::vector<ArrayRecord> records;
  records.reserve(index.size());
  // Starts with the index's own name, so the final size comparison counts that member too.
  std::set<std::string> used = {kIndexName};
  for (std::size_t i = 0; i < index.size(); ++i) {
    const Json& entry = index[i];
    if (!entry.is_object() || !entry.contains("fields") || !entry["fields"].is_object() || !entry.contains("arrays") ||
        !entry["arrays"].is_array()) {
      throw std::runtime_error(path.string() + ": malformed index entry " + std::to_string(i));
    }
    ArrayRecord record;
    record.fields = entry["fields"];
    // Follows the index's order, not the sorted map's: "points" written before "flags" comes back
    // first.
    for (const Json& key : entry["arrays"]) {
      if (!key.is_string() || key.get<std::string>().empty() ||
          key.get<std::string>().find('/') != std::string::npos) {
        throw std::runtime_error(path.string() + ": malformed index entry " + std::to_string(i));
      }
      const std::string name = member_name(i, key.get<std::string>());
      if (!used.insert(name).second) throw std::runtime_error(path.string() + ": index names " + name + " twice");
      const auto member = members.find(name);
      if (member == members.end()) throw std::runtime_error(path.string() + ": missing member " + name);
      record.arrays.emplace_back(key.get<std::string>(), parse_npy(member->second));
    }
    records.push_back(std::move(record));
  }
  // Each name in `used` is distinct and was found in `members`, so equal sizes mean equal sets.
  // With "g0/x.npy" and "index.json" stored but no records listed, 1 differs from 2 and the
  // archive is refused.
  if (used.size() != members.size()) throw std::runtime_error(path.string() + ": members not named by " + kIndexName);
  return records;
}

}  // namespace vantorel::util::npz
