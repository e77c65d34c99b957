#pragma once
// Python's three ways of formatting values into text, as xacro files use
// them: format(value, spec) with the format-spec mini-language (fill, align,
// sign, zero padding, width, "," and "_" grouping, precision and the types
// s d n b o x X c e E f F g G %), str.format with automatic, numbered and
// named fields, attribute and index lookups, conversions (!s !r !a) and one
// level of nested fields in a spec, and "%" formatting (mapping keys, flags,
// "*" widths, the types d i u o x X e E f F g G c s r a %). Numbers are
// rounded exactly and printed without the locale.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/xacro/value.h"

namespace vantorel::xacro {

// format(value, spec). Throws EvalError ValueError for a spec the value's
// type does not take.
std::string format_value(const Value& value, std::string_view spec);

// fmt.format(*args, **kwargs).
std::string format_fields(const std::string& fmt, const std::vector<Value>& args,
                          const std::vector<std::pair<std::string, Value>>& kwargs);

// fmt % args: a tuple gives the arguments in order, a dict serves "%(key)s".
std::string percent_format(const std::string& fmt, const Value& args);

}  // namespace vantorel::xacro
