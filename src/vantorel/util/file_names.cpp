#include "vantorel/util/file_names.h"

#include <set>

#include "vantorel/util/regex.h"
#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"

namespace vantorel::util {

std::string name_characters(std::string_view name) {
  // Malformed bytes first, so the expression only ever sees valid UTF-8.
  std::string valid;
  valid.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    char32_t cp = 0;
    const std::size_t start = pos;
    if (next_code_point(name, pos, cp)) {
      valid.append(name.substr(start, pos - start));
    } else {
      valid.push_back('_');
      ++pos;
    }
  }
  static const Regex kUnsafe(R"([^\p{L}\p{N}_\-])");
  return kUnsafe.sub("_", valid);
}

std::string safe_file_stem(std::string_view name) { return name.empty() ? "part" : name_characters(name); }

std::vector<std::string> unique_file_stems(const std::vector<std::string>& names) {
  std::vector<std::string> stems;
  stems.reserve(names.size());
  std::set<std::string> taken;  // lower-cased
  for (const std::string& name : names) {
    const std::string base = safe_file_stem(name);
    std::string stem = base;
    for (int k = 2; !taken.insert(py_lower(stem)).second; ++k) stem = base + "_" + std::to_string(k);
    stems.push_back(std::move(stem));
  }
  return stems;
}

}  // namespace vantorel::util
