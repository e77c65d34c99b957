#pragma once
// load_yaml's reading of a YAML document into xacro values, the way the
// YAML 1.1 safe loader types it: plain scalars as null (~, null, empty),
// bool (yes/no/on/off/true/false in their three spellings), int (decimal,
// 0b binary, 0 octal, 0x hex, base-60 "1:30", underscores dropped) and float
// (a point is needed: "1.5", ".5", "1.0e+3", ".inf", ".nan"; "1e3" stays
// text), everything else and every quoted scalar text; explicit !!str,
// !!int, !!float, !!bool and !!null; the unit tags !radians, !degrees,
// !meters, !millimeters, !foot and !inches, whose scalar is an expression
// (evaluated with the builtins only) turned into radians or metres; "<<"
// merge keys. Mappings become dotted dicts (keys readable as attributes),
// sequences lists. Timestamps stay text. Only this file includes yaml-cpp.

#include <string>
#include <string_view>

#include "vantorel/xacro/evaluate.h"
#include "vantorel/xacro/value.h"

namespace vantorel::xacro {

// The value of the YAML document `text` read from `where` (named in
// messages). Throws Error "YamlError" for text that is no YAML, an unknown
// tag, nesting deeper than 200 levels or more than 250,000 nodes once its
// aliases are expanded, and the budget's MemoryError when the scalars, each
// alias counted again, hold more text than one string may.
Value yaml_values(const std::string& text, const std::string& where, Budget& budget);

}  // namespace vantorel::xacro
