#include "vantorel/corpus/mining/table_io.h"

#include <fstream>
#include <stdexcept>

#include <unistd.h>

#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::corpus::mining {

namespace {

void parse_line(const std::filesystem::path& path, long number, std::string_view text,
                const std::function<void(const Json&)>& row) {
  const std::string_view stripped = util::py_strip(text);
  if (stripped.empty()) return;
  const std::string where = path.string() + ":" + std::to_string(number) + ": ";
  if (!util::is_valid_utf8(stripped)) throw std::runtime_error(where + "text is not valid UTF-8");
  Json value = util::json_loads(stripped, false);
  if (value.is_discarded()) throw std::runtime_error(where + "line is not valid JSON");
  if (!value.is_object()) throw std::runtime_error(where + "line is not a JSON object");
  row(value);
}

}  // namespace

void for_each_jsonl_object(const std::filesystem::path& path, const std::function<void(const Json&)>& row) {
  std::ifstream in;
  try {
    // A FIFO or a device is refused before the stream could wait on it.
    ::close(util::open_regular_file(path));
  } catch (const std::filesystem::filesystem_error&) {
    throw std::runtime_error("cannot open " + path.string());
  }
  in.open(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::string line;
  long number = 0;
  // A "\r" alone also ends a line (universal newlines); it never occurs
  // inside a UTF-8 sequence, so splitting bytes is safe.
  while (std::getline(in, line)) {
    std::string_view rest = line;
    for (std::size_t cr = rest.find('\r'); cr != std::string_view::npos; cr = rest.find('\r')) {
      parse_line(path, ++number, rest.substr(0, cr), row);
      rest.remove_prefix(cr + 1);
      if (rest.empty()) break;
    }
    if (!rest.empty() || line.empty()) parse_line(path, ++number, rest, row);
  }
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
}

bool is_empty_value(const Json* value) {
  if (value == nullptr || value->is_null()) return true;
  if (value->is_boolean()) return !value->get<bool>();
  if (value->is_number_float()) return value->get<double>() == 0.0;
  if (value->is_number()) return value->get<std::int64_t>() == 0;
  if (value->is_string()) return value->get_ref<const std::string&>().empty();
  if (value->is_array() || value->is_object()) return value->empty();
  return false;
}

std::optional<double> json_number(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

const Json* member(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it == row.end() ? nullptr : &*it;
}

void write_sorted_table(const std::filesystem::path& path, const Json& table) {
  const std::string text = util::json_dumps(table, {1, true, true});
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  util::write_file_atomic(path, text);
}

}  // namespace vantorel::corpus::mining
