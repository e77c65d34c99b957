#pragma once
// Name tests search part names read from foreign files, whose bytes need not
// be valid UTF-8; the regex engine refuses such text. These helpers search it
// with each byte of an invalid sequence blanked, so a name test never throws.

#include <string_view>

#include "vantorel/util/regex.h"

namespace vantorel::util {

// rx.search(name) as a flag, for any bytes.
bool name_contains(const Regex& rx, std::string_view name);

}  // namespace vantorel::util
