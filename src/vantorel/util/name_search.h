#pragma once
// Name tests search part names. Names are made valid UTF-8 where they are
// read, but a predicate may be handed any bytes, and the regex engine refuses
// invalid text: such a name is searched with each malformed sequence replaced
// by U+FFFD (a non-word character), so a name test never throws.
//
// The word tests look for words no letter touches ("base" in "base_link",
// not in "database"). A CAD export and many descriptions write a part's
// role in camel case ("BasePlate", "leftFoot", "baseLink"), which would hide
// every word after the first: the tests of what a part is for in the robot
// (its base, a limb's end) also search the name with its camel-case words
// split apart. Hardware tests do not: a catalogue number keeps its letters
// together ("608ZZ"), and a "LaserCutter" is no laser scanner.

#include <string>
#include <string_view>

#include "vantorel/util/regex.h"

namespace vantorel::util {

// The name with '_' between its camel-case words: before an upper-case
// ASCII letter that follows a lower-case one ("baseLink" -> "base_Link"),
// and before the last capital of a run followed by a lower-case letter
// ("URDFBase" -> "URDF_Base"); a digit splits nothing ("Body7Base").
std::string split_camel_case(std::string_view name);

// rx.search(name) as a flag, for any bytes.
bool name_contains(const Regex& rx, std::string_view name);

// name_contains on the name, or on it with its camel-case words split apart.
bool name_contains_words(const Regex& rx, std::string_view name);

}  // namespace vantorel::util
