#pragma once
// Console text as Python's print() and format() produce it, and numbers read
// from text as Python's int() and float() read them. Every command-line report
// formats through here so that one value always prints the same way.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vantorel/util/json.h"

namespace vantorel::util {

// repr() of a str: single quotes, or double quotes when the text holds a single
// quote and no double quote; backslash, the quote, \n, \r, \t and every
// non-printable character escaped (\xNN, \uNNNN, \UNNNNNNNN). Bytes that are
// not UTF-8 appear as the surrogate escapes Python gives them (\udcNN).
std::string py_repr_str(std::string_view text);

// str() / repr() of a JSON-shaped value as Python prints the equivalent
// object: None, True/False, ints, floats as float_repr, lists "[1, 2]", dicts
// "{'a': 1}" in key order. str() leaves a top-level string as it is; inside
// containers strings are always repr'd.
std::string py_repr(const Json& value);
std::string py_str(const Json& value);

inline const char* py_bool(bool value) { return value ? "True" : "False"; }

// bool() of a JSON-shaped value as Python gives it: false for None, False,
// zero, "" and empty lists and dicts; true otherwise.
bool py_truthy(const Json& value);

// format(x, ".<decimals>f"), with plus_sign format(x, "+.<decimals>f"): exact
// rounding of the stored value, ties to even; -0.001 keeps its sign ("-0.00");
// "inf", "nan" (never "-nan").
std::string format_fixed(double x, int decimals, bool plus_sign = false);

// "%.<significant>g" % x: `significant` (at least 1) significant digits,
// correctly rounded; trailing zeros and a bare point dropped; exponent form
// with a sign and at least two digits when the rounded exponent is below -4
// or not below `significant`; "-0" keeps its sign; "inf", "-inf", "nan".
// The default is "%g" ("0.85", "1", "1e-05").
std::string format_general(double x, int significant = 6);

// str.ljust / str.rjust: pads with blanks up to `width` code points; longer
// text is returned whole.
std::string ljust(std::string_view text, std::size_t width);
std::string rjust(std::string_view text, std::size_t width);

// int(text): surrounding Unicode whitespace, an optional sign, decimal digits
// of any script with single underscores between them. nullopt when Python
// would raise ValueError, or when the value does not fit 64 bits.
std::optional<std::int64_t> parse_py_int(std::string_view text);

// float(text): as int() plus a fraction and an exponent, "inf", "infinity" and
// "nan" in any case; values beyond the range of a double become infinite.
std::optional<double> parse_py_float(std::string_view text);
// float(text) or its error: std::invalid_argument "could not convert string
// to float: '<text>'" (the text as Python's repr writes it).
double py_float(std::string_view text);

// Whether a command-line word reads as a negative number: "-" then digits, or
// digits, a point and at least one digit ("-3", "-0.5", "-.5"; not "-3." or
// "-x"). Argument parsers take such a word as a value, never as an option.
bool looks_like_negative_number(std::string_view word);

}  // namespace vantorel::util
