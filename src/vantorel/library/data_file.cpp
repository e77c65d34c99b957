/*
 * Reads JSON from disk and pulls typed values out of it, throwing where the shape is wrong. The
 * document from read_json_file feeds entries_of, whose elements suit lower_patterns, while
 * json_float converts single values. Patterns come out lower-cased and any_pattern_in compares
 * bytes exactly, so the name given to it must be lowered the same way first.
 */
#include "vantorel/library/data_file.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vantorel/corpus/values.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"

namespace vantorel::library::detail {

Json read_json_file(const std::filesystem::path& path) {
  const std::string bytes = util::read_file_bytes(path);
  if (!util::is_valid_utf8(bytes)) throw std::runtime_error("'" + path.string() + "' is not UTF-8 text");
  return util::parse_json(bytes);
}

const Json& entries_of(const Json& doc) {
  // Static because a reference to it is returned and must outlive the call. In the other case the
  // reference points into doc, so the caller has to keep doc alive while using the entries.
  static const Json none = Json::array();
  if (!doc.is_object()) throw std::invalid_argument("the file must hold a JSON object");
  const auto found = doc.find("entries");
  if (found == doc.end()) return none;
  if (!found->is_array()) throw std::invalid_argument("\"entries\" must be an array");
  return *found;
}

double json_float(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    // Text reads as Python's float() reads it: one sign, underscores between
    // digits, the words inf and nan.
    if (const std::optional<double> number = corpus::read_number(value.get_ref<const std::string&>())) return *number;
    throw std::invalid_argument("could not convert string to float: '" + value.get<std::string>() + "'");
  }
  throw std::invalid_argument("a number is needed, not " + std::string(value.type_name()));
}

std::vector<std::string> lower_patterns(const Json& entry) {
  std::vector<std::string> out;
  // On an entry that is no JSON object find also gives end(), so such an entry yields no patterns
  // instead of an error.
  const auto p = entry.find("name_patterns");
  if (p == entry.end()) return out;
  if (!p->is_array()) throw std::invalid_argument("\"name_patterns\" must be an array");
  for (const Json& pattern : *p) {
    if (!pattern.is_string()) throw std::invalid_argument("a name pattern must be text");
    out.push_back(util::py_lower(pattern.get_ref<const std::string&>()));
  }
  return out;
}

bool any_pattern_in(const std::vector<std::string>& patterns, std::string_view lowered) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return lowered.find(p) != std::string_view::npos; });
}

}  // namespace vantorel::library::detail
