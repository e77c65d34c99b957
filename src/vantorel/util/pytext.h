#pragma once
// Text exactly as the reference outputs spell it: Python's float repr, round(),
// str.strip()/splitlines() on Unicode, and json.dumps. Every writer of such
// text (JSON documents, keys built from numbers, .env parsing) goes through
// here so that the same value always gives the same bytes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantorel/util/utf8.h"

namespace vantorel::util {

// Shortest text that reads back to `x` (Python's repr): "0.1", "1e-05",
// "1e+16", "-0.0", "1.0", "inf", "nan".
std::string float_repr(double x);

// Python's round(x, ndigits): the double nearest to the exact decimal value of
// `x` rounded half-to-even at `ndigits` places (negative: left of the point).
// round(2.675, 2) is 2.67 because 2.675 is stored as 2.67499999...
// As Python: ndigits above 323 keep `x`, below -308 give a zero of x's sign;
// throws std::overflow_error ("rounded value too large to represent") when
// the result exceeds the double range (round(1.797e308, -308)).
double py_round(double x, int ndigits);

// True for the code points that Python's str.isspace() accepts.
bool is_py_space(char32_t cp);

// str.strip(), lstrip(), rstrip() with no argument: Unicode whitespace. Bytes
// that are not valid UTF-8 count as non-space.
std::string_view py_strip(std::string_view text);
std::string_view py_lstrip(std::string_view text);
std::string_view py_rstrip(std::string_view text);

// str.splitlines() without line ends: breaks at \n, \r, \r\n, \v, \f, \x1c,
// \x1d, \x1e, U+0085, U+2028, U+2029; a trailing break adds no empty line.
std::vector<std::string_view> py_splitlines(std::string_view text);

// Text-mode line ends (Python's universal newlines on reading): CR LF and a
// lone CR each become one LF.
std::string normalize_newlines(std::string_view text);

// str.split() with no argument: the pieces between runs of Unicode whitespace,
// without empty pieces.
std::vector<std::string_view> py_split(std::string_view text);

// Lower-cases ASCII letters only; other bytes pass through.
std::string ascii_lower(std::string_view text);
// Upper-cases ASCII letters only; other bytes pass through.
std::string ascii_upper(std::string_view text);

struct JsonDumpOptions {
  // None: one line with ", " and ": " separators. A number: pretty-printed with
  // that many spaces per level and "," between items.
  std::optional<int> indent;
  bool sort_keys = false;
  bool ensure_ascii = true;
};

// json.dumps(value) with Python's separators, float text and escaping.
// NaN and infinities are written as NaN / Infinity / -Infinity, as Python does.
// Throws std::invalid_argument for a string that is not valid UTF-8.
std::string json_dumps(const nlohmann::ordered_json& value, const JsonDumpOptions& options = {});

// json.loads(text) of one document: the JSON reader's grammar plus Python's
// bare NaN, Infinity and -Infinity number tokens. Throws
// nlohmann::json::parse_error, or with `allow_exceptions` false gives a
// discarded value (is_discarded()).
nlohmann::ordered_json json_loads(std::string_view text, bool allow_exceptions = true);

}  // namespace vantorel::util

// The module at large (its place in the map, its rules and what it leans on):
//
// Convention: Python-compatible text (`util/pytext.h`): `float_repr` (shortest round trip,
// exponent below 1e-4 and from 1e16), `py_round` (half-to-even on the exact decimal value),
// `py_strip`/`py_splitlines` (Unicode whitespace and line breaks), `json_dumps` (Python's
// separators, `ensure_ascii`, NaN/Infinity). Every JSON document, key or number text that must
// match the reference outputs goes through it. Console reports format through `util/pyformat.h`:
// `py_str`/`py_repr` of values (dicts, lists, strings), `format_fixed` (".2f", "+.2f"),
// `format_general` ("%g"), `ljust`/`rjust` by code points, and `parse_py_int`/ `parse_py_float`
// (numbers read as Python's int()/float() read them).
