#include "vantorel/util/name_search.h"

#include <string>

#include "vantorel/util/pytext.h"

namespace vantorel::util {

bool name_contains(const Regex& rx, std::string_view name) {
  if (is_valid_utf8(name)) return rx.contains(name);
  // Only ASCII bytes are kept: the name words are ASCII, and a stray byte must
  // not join two words into one.
  std::string ascii(name);
  for (char& c : ascii) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '\x7f';
  }
  return rx.contains(ascii);
}

}  // namespace vantorel::util
