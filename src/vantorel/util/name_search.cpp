#include "vantorel/util/name_search.h"

#include "vantorel/util/utf8.h"

namespace vantorel::util {

bool name_contains(const Regex& rx, std::string_view name) {
  if (is_valid_utf8(name)) return rx.contains(name);
  return rx.contains(to_valid_utf8(name));
}

}  // namespace vantorel::util
