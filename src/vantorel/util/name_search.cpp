/*
 * Splits camel-case names with underscores and runs a regex over names of any bytes, first as
 * given and, for the word search, once more on the split form when splitting changed something.
 */
#include "vantorel/util/name_search.h"

#include <string>

#include "vantorel/util/utf8.h"

namespace vantorel::util {

namespace {

bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool lower(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

std::string split_camel_case(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i > 0 && upper(c)) {
      const char before = name[i - 1];
      const bool next_lower = i + 1 < name.size() && lower(name[i + 1]);
      if (lower(before) || (upper(before) && next_lower)) out += '_';
    }
    out += c;
  }
  return out;
}

bool name_contains(const Regex& rx, std::string_view name) {
  if (is_valid_utf8(name)) return rx.contains(name);
  return rx.contains(to_valid_utf8(name));
}

bool name_contains_words(const Regex& rx, std::string_view name) {
  if (name_contains(rx, name)) return true;
  const std::string split = split_camel_case(name);
  // Splitting only inserts characters, so equal sizes mean an unchanged name, and a second search
  // would repeat the first.
  return split.size() != name.size() && name_contains(rx, split);
}

}  // namespace vantorel::util
