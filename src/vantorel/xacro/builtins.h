#pragma once
// The fixed names of xacro expressions and the attributes of values. Every
// expression sees Python's common builtins (abs, all, any, bool, chr, dict,
// divmod, enumerate, filter, float, format, int, len, list, map, max, min,
// ord, pow, range, repr, reversed, round, sorted, str, sum, tuple, zip), the
// module `math` (its functions and constants also directly: pi, radians, ...)
// and `xacro` with load_yaml, dotify, abs_filename and arg (load_yaml also
// directly). Nothing here opens a file except through the evaluator's
// context, and nothing imports, evaluates or executes text.

#include <optional>
#include <string>

#include "vantorel/xacro/evaluate.h"
#include "vantorel/xacro/value.h"

namespace vantorel::xacro {

// The builtin called `name`, or nullopt.
std::optional<Value> builtin(const std::string& name);

// object.name for every kind of value but an include's namespace: the methods
// of str, list, tuple, dict and float; for a dotted dict (loaded YAML) its key
// when no method has that name. AttributeError otherwise.
Value attribute(const Value& object, const std::string& name);

// dotify(): the dict, and every dict inside it, with dotted key access.
Value dotted(const Value& value);

}  // namespace vantorel::xacro
