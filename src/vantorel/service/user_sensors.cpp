/*
 * Keeps the sensors a user added in a JSON sidecar in the output folder, so they can be put back
 * after an export rewrites the URDF files. Adding a sensor replaces the entry of the same name,
 * and saving writes the whole list. Reinjection loads that list, turns it into hits and passes
 * each URDF's text to the splicer it is given.
 */
#include "vantorel/service/user_sensors.h"

#include <algorithm>
#include <stdexcept>

#include "vantorel/export/urdf_text.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service {
namespace fs = std::filesystem;

namespace {

// Checks the whole list before handing back the same reference, so callers can loop over the
// result knowing that its entries are objects.
const Json& entries_array(const Json& entries) {
  if (!entries.is_array()) throw std::runtime_error("the stored sensor list is not a list");
  for (const Json& entry : entries) {
    if (!entry.is_object()) throw std::runtime_error("the stored sensor list holds an entry that is not an object");
  }
  return entries;
}

// A missing key is the sidecar's damage, not an unknown job: it is told as
// the failure it is.
std::string entry_text(const Json& entry, const char* key) {
  const auto found = entry.find(key);
  if (found == entry.end()) throw std::runtime_error(std::string("a stored sensor has no '") + key + "'");
  if (!found->is_string()) throw std::runtime_error(std::string("a stored sensor's '") + key + "' is not text");
  return found->get<std::string>();
}

// Link, type and name are required, and the first one missing in that order is reported. Without a
// "spec" the hit keeps its default one.
library::SensorHit stored_hit(const Json& entry) {
  library::SensorHit hit{entry_text(entry, "link"), entry_text(entry, "type"), entry_text(entry, "name")};
  const auto spec = entry.find("spec");
  if (spec != entry.end()) {
    if (!spec->is_object()) throw std::runtime_error("a stored sensor's 'spec' is not an object");
    hit.spec = *spec;
  }
  return hit;
}

std::vector<fs::path> urdf_files(const fs::path& out_dir) {
  std::vector<fs::path> found;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(out_dir, error)) {
    std::error_code status_error;
    // The regular-file test follows links, so linked URDFs need the second test to be left out.
    if (!entry.is_regular_file(status_error) || entry.is_symlink(status_error)) continue;
    if (entry.path().filename().string().ends_with(".urdf")) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return found;
}

}  // namespace

fs::path user_sensors_path(const fs::path& out_dir) { return out_dir / USER_SENSORS_NAME; }

// A missing, unreadable or malformed sidecar gives an empty list. Valid JSON of another shape is
// returned as it is, so callers still check that it is an array.
Json load_user_sensors(const fs::path& out_dir) {
  const fs::path path = user_sensors_path(out_dir);
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return Json::array();
  try {
    return util::json_loads(util::read_text_file(path));
  } catch (const std::exception&) {
    return Json::array();
  }
}

void save_user_sensors(const fs::path& out_dir, const Json& entries) {
  std::error_code error;
  if (!fs::is_directory(out_dir, error)) {
    throw std::runtime_error("cannot write " + user_sensors_path(out_dir).string() + ": no such folder");
  }
  util::write_file_atomic(user_sensors_path(out_dir), util::json_dumps(entries, {.indent = 2}));
}

// A replaced sensor moves to the end of the list. Entries without a name are kept, as they match
// no hit.
Json with_sensor(const Json& entries, const library::SensorHit& hit) {
  Json kept = Json::array();
  for (const Json& entry : entries_array(entries)) {
    const auto name = entry.find("name");
    if (name == entry.end() || *name != hit.name) kept.push_back(entry);
  }
  kept.push_back(Json{{"link", hit.link}, {"type", hit.sensor_type}, {"name", hit.name}, {"spec", hit.spec}});
  return kept;
}

// Stored entries win over given ones of the same name and come last: given lidar and imu with a
// stored imu, the result is the given lidar, then the stored imu. Stored entries that are not
// objects are skipped here, whereas reinjection throws on them.
std::vector<Json> with_stored_sensors(const std::vector<Json>& given, const fs::path& out_dir) {
  const Json stored = load_user_sensors(out_dir);
  std::vector<Json> out;
  const auto named = [](const Json& entry, const Json& name) {
    return entry.is_object() && entry.contains("name") && entry.at("name") == name;
  };
  for (const Json& entry : given) {
    const bool replaced = entry.is_object() && entry.contains("name") && stored.is_array() &&
                          std::any_of(stored.begin(), stored.end(), [&](const Json& s) { return named(s, entry.at("name")); });
    if (!replaced) out.push_back(entry);
  }
  if (stored.is_array()) {
    for (const Json& entry : stored) {
      if (entry.is_object()) out.push_back(entry);
    }
  }
  return out;
}

void reinject_user_sensors(const fs::path& out_dir, const SensorSplicer& splice) {
  const Json entries = load_user_sensors(out_dir);
  if (entries.empty()) return;
  // Every entry is converted before the first URDF is read, so a damaged entry throws while the
  // files are still untouched.
  std::vector<library::SensorHit> hits;
  for (const Json& entry : entries_array(entries)) hits.push_back(stored_hit(entry));
  for (const fs::path& urdf : urdf_files(out_dir)) {
    const std::string text = util::read_text_file(urdf);
    // A re-cut can take a sensor's link away: its block would name a link
    // the description lacks, which the simulator refuses. The sidecar keeps
    // it for a later export that has the link again.
    const std::vector<std::string> links = exporters::declared_link_names(text);
    std::vector<library::SensorHit> mountable;
    for (const library::SensorHit& hit : hits) {
      if (std::find(links.begin(), links.end(), hit.link) != links.end()) mountable.push_back(hit);
    }
    const std::string spliced = splice(text, mountable);
    // Text the splicer left unchanged is not written again.
    if (spliced != text) util::write_file_atomic(urdf, spliced);
  }
}

}  // namespace vantorel::service
