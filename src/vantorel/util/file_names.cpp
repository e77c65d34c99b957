#include "vantorel/util/file_names.h"

#include "vantorel/util/utf8.h"
#include "vantorel/util/regex.h"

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

}  // namespace vantorel::util
