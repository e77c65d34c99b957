#pragma once
// Name tests search part names. Names are made valid UTF-8 where they are
// read, but a predicate may be handed any bytes, and the regex engine refuses
// invalid text: such a name is searched with each malformed sequence replaced
// by U+FFFD (a non-word character), so a name test never throws.

#include <string_view>

#include "vantorel/util/regex.h"

namespace vantorel::util {

// rx.search(name) as a flag, for any bytes.
bool name_contains(const Regex& rx, std::string_view name);

}  // namespace vantorel::util
