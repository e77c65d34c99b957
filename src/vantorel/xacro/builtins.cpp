/*
 * Provides the names that expressions can use: Python-style builtins, math functions and
 * constants, and the xacro helpers. builtin() looks a name up in a table made on first use, whose
 * function entries wrap plain C++ functions taking a Call. Such a function checks its arguments,
 * computes a Value and reports failure by throwing. Iterables are expanded through iterate
 * together with the evaluator's budget, and callbacks go back through the evaluator. Results that
 * Python would produce lazily, such as those of map, zip or range, are complete lists here.
 */
#include "vantorel/xacro/builtins.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"
#include "vantorel/xacro/errors.h"
#include "vantorel/xacro/operators.h"
#include "vantorel/xacro/text_format.h"

namespace vantorel::xacro {
namespace {

using Native = Value (*)(Call&);

// These two do not return, so a caller can use them as a final statement without a value after
// them.
[[noreturn]] void math_domain() { value_error("math domain error"); }
[[noreturn]] void math_range() { throw EvalError("OverflowError", "math range error"); }

// The math functions read their arguments through this, so a value that is no number fails with a
// type error before any calculation starts.
double real(const Value& v) {
  if (!v.is_number()) type_error("must be real number, not " + type_name(v));
  return v.as_float();
}

// float -> int as int() does: truncation, errors for inf and nan.
std::int64_t float_to_int(double f) {
  if (std::isnan(f)) value_error("cannot convert float NaN to integer");
  if (std::isinf(f)) throw EvalError("OverflowError", "cannot convert float infinity to integer");
  const double t = std::trunc(f);
  // The cast below is undefined for values out of range, so they are refused first. The upper test
  // uses >= because 2^63 is exactly representable as a double but is one more than the largest
  // 64-bit integer; -2^63 itself is allowed.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) {
    throw EvalError("OverflowError", "int too large: the result does not fit 64 bits");
  }
  return static_cast<std::int64_t>(t);
}

// Avoids copying when v is already a sequence. The result refers either into v or to storage, so
// both must outlive it.
const Items& items_or(const Value& v, Items& storage, const Budget& budget) {
  if (v.is_sequence()) return v.items();
  storage = iterate(v, budget);
  return storage;
}

Value py_abs(Call& c) {
  c.arity(1, 1);
  const Value& x = c.args[0];
  if (x.kind() == Value::Kind::Float) return std::fabs(x.as_float());
  if (!x.is_integral()) type_error("bad operand type for abs(): '" + type_name(x) + "'");
  // Negation goes through unary_op because a bare minus on the smallest 64-bit integer would be
  // undefined.
  if (x.as_int() < 0) return unary_op(UnaryOp::Neg, x);
  return x.as_int();
}

// Stops at the first item whose truth equals want. all looks for a false item and any for a true
// one, so with no items all gives true and any gives false.
Value all_or_any(Call& c, bool want) {
  c.arity(1, 1);
  for (const Value& item : iterate(c.args[0], c.eval.budget())) {
    if (truthy(item) == want) return want;
  }
  return !want;
}
Value py_all(Call& c) { return all_or_any(c, false); }
Value py_any(Call& c) { return all_or_any(c, true); }

Value py_bool(Call& c) {
  c.arity(0, 1);
  return !c.args.empty() && truthy(c.args[0]);
}

Value py_chr(Call& c) {
  c.arity(1, 1);
  const std::int64_t cp = index_value(c.args[0], "chr() argument");
  // Surrogates, 0xD800 to 0xDFFF, are refused along with values outside Unicode, since they have
  // no valid UTF-8 encoding.
  if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) value_error("chr() arg not in range(0x110000)");
  std::string out;
  util::append_utf8(out, static_cast<char32_t>(cp));
  return out;
}

Value py_ord(Call& c) {
  c.arity(1, 1);
  if (!c.args[0].is_str()) type_error("ord() expected string of length 1, but " + type_name(c.args[0]) + " found");
  const std::string& s = c.args[0].as_str();
  std::size_t pos = 0;
  char32_t cp = 0;
  // The decoder moves pos past one character, which must be the whole string. Comparing pos with
  // the byte size, rather than asking for a size of 1, lets a character of several bytes through.
  if (s.empty() || !util::next_code_point(s, pos, cp) || pos != s.size()) {
    type_error("ord() expected a character, but string of length " + std::to_string(util::py_len(s)) + " found");
  }
  return static_cast<std::int64_t>(cp);
}

Value py_dict(Call& c) {
  c.arity(0, 1, true);
  Dict d;
  if (!c.args.empty()) {
    const Value& source = c.args[0];
    if (source.kind() == Value::Kind::Dict) {
      for (const auto& [k, v] : source.as_dict().items) d.set(k, v);
    } else {
      // Counts the pairs only so that the error can say which element has the wrong length.
      std::size_t n = 0;
      for (const Value& pair : iterate(source, c.eval.budget())) {
        const Items kv = iterate(pair, c.eval.budget());
        if (kv.size() != 2) {
          value_error("dictionary update sequence element #" + std::to_string(n) + " has length " +
                      std::to_string(kv.size()) + "; 2 is required");
        }
        d.set(kv[0], kv[1]);
        ++n;
      }
    }
  }
  // Keywords are applied after the positional argument's entries.
  for (auto& [k, v] : c.kwargs) d.set(Value(k), v);
  return Value::dict(std::move(d));
}

Value py_divmod(Call& c) {
  c.arity(2, 2);
  const Budget& b = c.eval.budget();
  // Both halves use the shared operator code, so they agree with the expression operators for
  // floor division and remainder.
  return Value::tuple({binary_op(BinaryOp::FloorDiv, c.args[0], c.args[1], b), binary_op(BinaryOp::Mod, c.args[0], c.args[1], b)});
}

Value py_enumerate(Call& c) {
  // The third argument of arity is passed by the functions here that go on to read keywords. They
  // take the ones they know and then call no_more_keywords to deal with the rest.
  c.arity(1, 2, true);
  std::optional<Value> start = c.keyword("start");
  c.no_more_keywords();
  // A positional start replaces one given by keyword.
  if (c.args.size() == 2) start = c.args[1];
  std::int64_t i = start ? index_value(*start, "enumerate() start") : 0;
  Items out;
  for (const Value& item : iterate(c.args[0], c.eval.budget())) out.push_back(Value::tuple({i++, item}));
  return Value::list(std::move(out));
}

Value py_filter(Call& c) {
  c.arity(2, 2);
  Items out;
  for (const Value& item : iterate(c.args[1], c.eval.budget())) {
    // With None in place of a function, the item's own truth decides.
    const bool keep = c.args[0].is_none() ? truthy(item) : truthy(c.eval.call(c.args[0], {item}));
    if (keep) out.push_back(item);
  }
  return Value::list(std::move(out));
}

Value py_float(Call& c) {
  c.arity(0, 1);
  if (c.args.empty()) return 0.0;
  const Value& x = c.args[0];
  if (x.is_str()) {
    const std::optional<double> f = util::parse_py_float(x.as_str());
    if (!f) value_error("could not convert string to float: " + util::py_repr_str(x.as_str()));
    return *f;
  }
  if (!x.is_number()) type_error("float() argument must be a string or a real number, not '" + type_name(x) + "'");
  return x.as_float();
}

Value py_format(Call& c) {
  c.arity(1, 2);
  if (c.args.size() == 2 && !c.args[1].is_str()) type_error("format() argument 2 must be str, not " + type_name(c.args[1]));
  // A missing format specification is the same as an empty one.
  return format_value(c.args[0], c.args.size() == 2 ? c.args[1].as_str() : "");
}

// int(text, base) for a base other than 10.
std::int64_t parse_int_base(const std::string& text, std::int64_t base) {
  // For example " -0x1F" with base 16 is stripped, loses its sign and then its prefix, and "1F" is
  // read as 31, giving -31.
  std::string s(util::py_strip(text));
  bool negative = false;
  // The sign has to go first, because the prefix test looks at the first two characters.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) negative = s[0] == '-', s.erase(0, 1);
  // OR with 0x20 lowercases an ASCII letter, so 0X matches as well as 0x. The length test demands
  // something after the prefix, so a lone "0x" is not treated as one.
  const auto prefixed = [&](char p) { return s.size() > 2 && s[0] == '0' && (s[1] | 0x20) == p; };
  // Base 0 lets the prefix decide: "0b101" is read in base 2 as 5, and text without a prefix is
  // read in base 10.
  if (base == 0) base = prefixed('x') ? 16 : prefixed('o') ? 8 : prefixed('b') ? 2 : 10;
  if ((base == 16 && prefixed('x')) || (base == 8 && prefixed('o')) || (base == 2 && prefixed('b'))) s.erase(0, 2);
  s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
  std::int64_t value = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), value, static_cast<int>(base));
  // from_chars stops at the first character that is no digit in the base, so the end pointer must
  // be checked as well: "12" in base 2 stops after the 1 and is rejected.
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) {
    value_error("invalid literal for int() with base " + std::to_string(base) + ": " + util::py_repr_str(text));
  }
  return negative ? -value : value;
}

Value py_int(Call& c) {
  c.arity(0, 2, true);
  std::optional<Value> base = c.keyword("base");
  c.no_more_keywords();
  if (c.args.size() == 2) base = c.args[1];
  if (c.args.empty()) return std::int64_t{0};
  const Value& x = c.args[0];
  if (base) {
    if (!x.is_str()) type_error("int() can't convert non-string with explicit base");
    const std::int64_t b = index_value(*base, "int() base");
    if (b != 0 && (b < 2 || b > 36)) value_error("int() base must be >= 2 and <= 36, or 0");
    // An explicit base of 10 falls through to the parser used when no base is given.
    if (b != 10) return parse_int_base(x.as_str(), b);
  }
  if (x.is_str()) {
    const std::optional<std::int64_t> i = util::parse_py_int(x.as_str());
    if (!i) value_error("invalid literal for int() with base 10: " + util::py_repr_str(x.as_str()));
    return *i;
  }
  // Truncates toward zero, so -2.7 gives -2.
  if (x.kind() == Value::Kind::Float) return float_to_int(x.as_float());
  if (x.is_integral()) return x.as_int();
  type_error("int() argument must be a string or a real number, not '" + type_name(x) + "'");
}

Value py_len(Call& c) {
  c.arity(1, 1);
  return length(c.args[0]);
}

Value py_list(Call& c) {
  c.arity(0, 1);
  // Without an argument the list is empty; otherwise it is a new list of the argument's items, so
  // the argument is not shared.
  return Value::list(c.args.empty() ? Items{} : iterate(c.args[0], c.eval.budget()));
}

Value py_tuple(Call& c) {
  c.arity(0, 1);
  return Value::tuple(c.args.empty() ? Items{} : iterate(c.args[0], c.eval.budget()));
}

Value py_map(Call& c) {
  if (c.args.size() < 2) type_error("map() must have at least two arguments.");
  // Using the actual count as the upper limit leaves the number of iterables open.
  c.arity(2, c.args.size());
  std::vector<Items> sources;
  // Starts at the largest value and shrinks to the shortest source: three items and two items give
  // two calls. The sources are expanded in full before the first call is made.
  std::size_t n = std::numeric_limits<std::size_t>::max();
  for (std::size_t i = 1; i < c.args.size(); ++i) {
    sources.push_back(iterate(c.args[i], c.eval.budget()));
    n = std::min(n, sources.back().size());
  }
  Items out;
  for (std::size_t k = 0; k < n; ++k) {
    std::vector<Value> args;
    for (const Items& s : sources) args.push_back(s[k]);
    out.push_back(c.eval.call(c.args[0], std::move(args)));
  }
  return Value::list(std::move(out));
}

// With one argument the candidates are its items; with several they are the arguments themselves.
Value extreme(Call& c, bool want_max) {
  if (c.args.empty()) type_error(c.name + " expected at least 1 argument, got 0");
  std::optional<Value> key = c.keyword("key");
  std::optional<Value> fallback = c.keyword("default");
  c.no_more_keywords();
  // Declared out here because items may refer to it until the function returns.
  Items storage;
  const Items& items = c.args.size() == 1 ? items_or(c.args[0], storage, c.eval.budget()) : c.args;
  if (items.empty()) {
    // The default applies only to an empty input and is returned as it is, without passing through
    // the key function.
    if (fallback) return *fallback;
    value_error(c.name + "() arg is an empty sequence");
  }
  // A key of None counts as no key, and the item is then compared directly.
  const auto key_of = [&](const Value& v) { return key && !key->is_none() ? c.eval.call(*key, {v}) : v; };
  std::size_t best = 0;
  Value best_key = key_of(items[0]);
  for (std::size_t i = 1; i < items.size(); ++i) {
    Value k = key_of(items[i]);
    // The comparison is strict, so the first of several equal items wins: max of 3 and -3 by
    // absolute value gives 3. Keeping best_key means the key function runs once per item.
    if (want_max ? less(best_key, k) : less(k, best_key)) best = i, best_key = std::move(k);
  }
  return items[best];
}
Value py_max(Call& c) { return extreme(c, true); }
Value py_min(Call& c) { return extreme(c, false); }

Value py_pow(Call& c) {
  c.arity(2, 2);
  return binary_op(BinaryOp::Pow, c.args[0], c.args[1], c.eval.budget());
}

Value py_range(Call& c) {
  c.arity(1, 3);
  std::int64_t start = 0;
  std::int64_t stop = 0;
  std::int64_t step = 1;
  // A single argument is the stop value, with start left at 0 and step at 1.
  if (c.args.size() == 1) {
    stop = index_value(c.args[0], "range() arguments");
  } else {
    start = index_value(c.args[0], "range() arguments");
    stop = index_value(c.args[1], "range() arguments");
    if (c.args.size() == 3) step = index_value(c.args[2], "range() arguments");
  }
  if (step == 0) value_error("range() arg 3 must not be zero");
  // Subtracting in long double avoids signed overflow when start and stop lie far apart. For
  // range(0, 10, 3) the span is 10 and the count ceil(10/3) = 4, giving 0, 3, 6, 9; for range(5,
  // 0, -2) the count is ceil(5/2) = 3, giving 5, 3, 1.
  const long double span = step > 0 ? static_cast<long double>(stop) - start : static_cast<long double>(start) - stop;
  const long double count = span <= 0 ? 0 : std::ceil(span / std::fabs(static_cast<long double>(step)));
  // The budget must be consulted before reserve, or a huge range would claim the memory first. A
  // count above 1e18 is passed as the largest size, which avoids a cast that could be out of
  // range.
  c.eval.budget().check_items(count > 1e18L ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(count));
  Items out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0, v = start; i < static_cast<std::int64_t>(count); ++i, v += step) out.emplace_back(v);
  return Value::list(std::move(out));
}

Value py_repr(Call& c) {
  c.arity(1, 1);
  return to_repr(c.args[0]);
}

Value py_reversed(Call& c) {
  c.arity(1, 1);
  if (c.args[0].kind() != Value::Kind::Dict && !c.args[0].is_sequence() && !c.args[0].is_str()) {
    type_error("'" + type_name(c.args[0]) + "' object is not reversible");
  }
  // The reversal works on a separate list of items, so the argument keeps its order.
  Items items = iterate(c.args[0], c.eval.budget());
  std::reverse(items.begin(), items.end());
  return Value::list(std::move(items));
}

// Rounds halves to the even neighbour, as Python does. Integers take a path of pure integer
// arithmetic, so large values do not lose digits by passing through a double.
Value py_round(Call& c) {
  c.arity(1, 2, true);
  std::optional<Value> digits = c.keyword("ndigits");
  c.no_more_keywords();
  if (c.args.size() == 2) digits = c.args[1];
  const Value& x = c.args[0];
  if (!x.is_number()) type_error("type " + type_name(x) + " doesn't define __round__ method");
  const bool no_digits = !digits || digits->is_none();
  if (x.is_integral()) {
    if (no_digits) return x.as_int();
    const std::int64_t n = index_value(*digits, "round() ndigits");
    // An integer has no decimals to round, so zero or more digits leave it unchanged.
    if (n >= 0) return x.as_int();
    if (n < -18) return std::int64_t{0};
    std::int64_t scale = 1;
    // Runs at most 18 times, and 10^18 is the largest power of ten that fits 64 bits.
    for (std::int64_t k = 0; k < -n; ++k) scale *= 10;
    const std::int64_t v = x.as_int();
    std::int64_t q = v / scale;
    std::int64_t r = v % scale;
    // C++ division truncates toward zero; this turns it into floor division with a remainder from
    // 0 to scale - 1. For -1250 and scale 100, q = -12 and r = -50 become q = -13 and r = 50.
    if (r < 0) r += scale, --q;
    // On a tie only an odd q moves up: 1250 to hundreds has q = 12 and gives 1200, 1350 has q = 13
    // and gives 1400, and -1250 goes from -13 to -12, giving -1200.
    if (2 * r > scale || (2 * r == scale && (q & 1))) ++q;
    // Rounding up can leave the 64-bit range: 9223372036854775807 rounded to tens would be
    // 9223372036854775810, hence the checked multiplication.
    return checked_mul(q, scale);
  }
  const double f = x.as_float();
  if (no_digits) {
    // Infinity and NaN have no integer form; float_to_int raises the error that fits each.
    if (!std::isfinite(f)) return float_to_int(f);
    // nearbyint follows the current rounding mode, by default to even: 2.5 gives 2 and 3.5 gives
    // 4.
    return float_to_int(std::nearbyint(f));
  }
  const std::int64_t n = index_value(*digits, "round() ndigits");
  try {
    // The clamp makes the narrowing to int well defined. It does not change the outcome, because
    // 400 digits either way is already beyond the decimal range of a double.
    return util::py_round(f, static_cast<int>(std::clamp<std::int64_t>(n, -400, 400)));
  } catch (const std::overflow_error& e) {
    // Rethrown as the evaluator's own error type, like the other overflow errors here.
    throw EvalError("OverflowError", e.what());
  }
}

Value py_sorted(Call& c) {
  c.arity(1, 1, true);
  std::optional<Value> key = c.keyword("key");
  const std::optional<Value> reverse = c.keyword("reverse");
  c.no_more_keywords();
  Items items = iterate(c.args[0], c.eval.budget());
  // Each key is computed once and stored with the item's position, so the sort moves keys and
  // positions and the items are collected afterwards.
  std::vector<std::pair<Value, std::size_t>> keyed;
  for (std::size_t i = 0; i < items.size(); ++i) {
    keyed.emplace_back(key && !key->is_none() ? c.eval.call(*key, {items[i]}) : items[i], i);
  }
  const bool descending = reverse && truthy(*reverse);
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    // Descending order swaps the operands instead of reversing the result, so with the stable sort
    // items with equal keys keep their original order in both directions.
    return descending ? less(b.first, a.first) : less(a.first, b.first);
  });
  Items out;
  for (const auto& [k, i] : keyed) out.push_back(items[i]);
  return Value::list(std::move(out));
}

Value py_str(Call& c) {
  c.arity(0, 1);
  return c.args.empty() ? std::string() : to_str(c.args[0]);
}

Value py_sum(Call& c) {
  c.arity(1, 2, true);
  std::optional<Value> start = c.keyword("start");
  c.no_more_keywords();
  if (c.args.size() == 2) start = c.args[1];
  Value acc = start ? *start : Value(std::int64_t{0});
  // Only the start value is tested here, before any item is read.
  if (acc.is_str()) type_error("sum() can't sum strings [use ''.join(seq) instead]");
  // Adding goes through the general operator, so the items need not be numbers if the start value
  // suits them.
  for (const Value& item : iterate(c.args[0], c.eval.budget())) acc = binary_op(BinaryOp::Add, acc, item, c.eval.budget());
  return acc;
}

Value py_zip(Call& c) {
  c.arity(0, c.args.size());
  std::vector<Items> sources;
  // Without arguments the limit must be 0, since no source would bring it down from the maximum
  // and the row loop would run practically without end.
  std::size_t n = c.args.empty() ? 0 : std::numeric_limits<std::size_t>::max();
  for (const Value& a : c.args) {
    sources.push_back(iterate(a, c.eval.budget()));
    n = std::min(n, sources.back().size());
  }
  Items out;
  for (std::size_t k = 0; k < n; ++k) {
    Items row;
    for (const Items& s : sources) row.push_back(s[k]);
    out.push_back(Value::tuple(std::move(row)));
  }
  return Value::list(std::move(out));
}

// --- math ---

Value unary_math(Call& c, double (*f)(double), bool (*domain)(double)) {
  // The domain check comes first, so sqrt(-1) is a domain error. An infinite result from a finite
  // input is an overflow, as with exp(1000), while an infinite input may give an infinite result,
  // so exp(inf) is inf.
  c.arity(1, 1);
  const double x = real(c.args[0]);
  if (domain != nullptr && domain(x)) math_domain();
  const double r = f(x);
  if (std::isinf(r) && std::isfinite(x)) math_range();
  return r;
}

// Expands to one function per name. The lambdas capture nothing, so they convert to the plain
// function pointers that unary_math takes.
#define VANTOREL_MATH1(name, expr, domain)                                                         \
  Value math_##name(Call& c) {                                                                     \
    return unary_math(c, [](double x) { return expr; }, domain);                                   \
  }
// A typed null pointer, for functions that accept every input.
constexpr bool (*kNoDomain)(double) = nullptr;
// A domain test returns true for inputs to refuse. NaN fails these comparisons, so it passes
// through to the function. The bounds differ on purpose: asin accepts 1, but atanh must refuse it
// because it is infinite there.
VANTOREL_MATH1(sqrt, std::sqrt(x), [](double x) { return x < 0; })
VANTOREL_MATH1(exp, std::exp(x), kNoDomain)
VANTOREL_MATH1(log10, std::log10(x), [](double x) { return x <= 0; })
VANTOREL_MATH1(log2, std::log2(x), [](double x) { return x <= 0; })
VANTOREL_MATH1(sin, std::sin(x), [](double x) { return std::isinf(x); })
VANTOREL_MATH1(cos, std::cos(x), [](double x) { return std::isinf(x); })
VANTOREL_MATH1(tan, std::tan(x), [](double x) { return std::isinf(x); })
VANTOREL_MATH1(asin, std::asin(x), [](double x) { return std::fabs(x) > 1; })
VANTOREL_MATH1(acos, std::acos(x), [](double x) { return std::fabs(x) > 1; })
VANTOREL_MATH1(atan, std::atan(x), kNoDomain)
VANTOREL_MATH1(sinh, std::sinh(x), kNoDomain)
VANTOREL_MATH1(cosh, std::cosh(x), kNoDomain)
VANTOREL_MATH1(tanh, std::tanh(x), kNoDomain)
VANTOREL_MATH1(asinh, std::asinh(x), kNoDomain)
VANTOREL_MATH1(acosh, std::acosh(x), [](double x) { return x < 1; })
VANTOREL_MATH1(atanh, std::atanh(x), [](double x) { return std::fabs(x) >= 1; })
VANTOREL_MATH1(fabs, std::fabs(x), kNoDomain)
VANTOREL_MATH1(degrees, x * (180.0 / std::numbers::pi), kNoDomain)
VANTOREL_MATH1(radians, x * (std::numbers::pi / 180.0), kNoDomain)
#undef VANTOREL_MATH1

Value math_log(Call& c) {
  c.arity(1, 2);
  const double x = real(c.args[0]);
  // Zero is refused together with negatives, since its logarithm would be minus infinity.
  if (x <= 0) math_domain();
  if (c.args.size() == 1) return std::log(x);
  const double base = real(c.args[1]);
  if (base <= 0) math_domain();
  // The logarithm of 1 is 0, so the division below would have a zero divisor.
  if (base == 1) throw EvalError("ZeroDivisionError", "float division by zero");
  return std::log(x) / std::log(base);
}

Value rounding(Call& c, double (*f)(double)) {
  c.arity(1, 1);
  // Integers are returned as they are; going through a double would lose digits above 2^53.
  if (c.args[0].is_integral()) return c.args[0].as_int();
  return float_to_int(f(real(c.args[0])));
}
Value math_floor(Call& c) { return rounding(c, [](double x) { return std::floor(x); }); }
Value math_ceil(Call& c) { return rounding(c, [](double x) { return std::ceil(x); }); }
Value math_trunc(Call& c) { return rounding(c, [](double x) { return std::trunc(x); }); }

Value math_atan2(Call& c) {
  c.arity(2, 2);
  return std::atan2(real(c.args[0]), real(c.args[1]));
}

Value math_pow(Call& c) {
  c.arity(2, 2);
  const double x = real(c.args[0]);
  const double y = real(c.args[1]);
  // Refuses zero to a negative power, and a negative base with a fractional exponent, which has no
  // real result: (-8) to 0.5 fails while (-2) to 3 gives -8. Infinite exponents are left to
  // std::pow.
  if ((x == 0 && y < 0) || (x < 0 && std::isfinite(y) && y != std::floor(y))) math_domain();
  const double r = std::pow(x, y);
  // Only finite operands make an infinite result an overflow.
  if (std::isinf(r) && std::isfinite(x) && std::isfinite(y)) math_range();
  return r;
}

// Dividing by the largest magnitude keeps the squares from overflowing. For 3e200 and 4e200 the
// sum is 0.5625 + 1 = 1.5625, its root 1.25, and the result 5e200, although 4e200 squared does not
// fit a double.
Value math_hypot(Call& c) {
  double sum = 0.0;
  double largest = 0.0;
  for (const Value& v : c.args) largest = std::max(largest, std::fabs(real(v)));
  // Dividing by zero or infinity would give NaN in the sum. This line also covers a call without
  // arguments, which gives 0.
  if (largest == 0.0 || std::isinf(largest)) return largest;
  for (const Value& v : c.args) sum += (real(v) / largest) * (real(v) / largest);
  return largest * std::sqrt(sum);
}

Value math_fmod(Call& c) {
  c.arity(2, 2);
  const double x = real(c.args[0]);
  const double y = real(c.args[1]);
  if (y == 0 || std::isinf(x)) math_domain();
  // The result takes the sign of x, so fmod(-7, 3) is -1, whereas Python's % gives 2.
  return std::fmod(x, y);
}

Value math_copysign(Call& c) {
  c.arity(2, 2);
  return std::copysign(real(c.args[0]), real(c.args[1]));
}

Value math_isclose(Call& c) {
  c.arity(2, 2, true);
  const std::optional<Value> rel = c.keyword("rel_tol");
  const std::optional<Value> abs_tol = c.keyword("abs_tol");
  c.no_more_keywords();
  const double a = real(c.args[0]);
  const double b = real(c.args[1]);
  const double rt = rel ? real(*rel) : 1e-9;
  const double at = abs_tol ? real(*abs_tol) : 0.0;
  if (rt < 0 || at < 0) value_error("tolerances must be non-negative");
  // Comes before the infinity test so that two equal infinities count as close.
  if (a == b) return true;
  // Without this, an infinite difference would be compared with an infinite tolerance and pass.
  if (std::isinf(a) || std::isinf(b)) return false;
  const double diff = std::fabs(b - a);
  // The relative tolerance may be met against either operand, so swapping them does not change the
  // answer. With rel_tol 0.01, 100 and 100.5 differ by 0.5, within the 1.005 allowed.
  return diff <= std::fabs(rt * b) || diff <= std::fabs(rt * a) || diff <= at;
}

Value predicate(Call& c, bool (*f)(double)) {
  c.arity(1, 1);
  return f(real(c.args[0]));
}
Value math_isnan(Call& c) { return predicate(c, [](double x) { return std::isnan(x); }); }
Value math_isinf(Call& c) { return predicate(c, [](double x) { return std::isinf(x); }); }
Value math_isfinite(Call& c) { return predicate(c, [](double x) { return std::isfinite(x); }); }

// --- xacro ---

Value xacro_load_yaml(Call& c) {
  c.arity(1, 1);
  if (!c.args[0].is_str()) type_error("load_yaml() expects a file name, not " + type_name(c.args[0]));
  // The context does the loading; this function only makes sure that it is handed a string.
  return c.eval.context().load_yaml(c.args[0].as_str());
}

Value xacro_abs_filename(Call& c) {
  c.arity(1, 1);
  if (!c.args[0].is_str()) type_error("abs_filename() expects a file name, not " + type_name(c.args[0]));
  return c.eval.context().abs_filename(c.args[0].as_str());
}

Value xacro_arg(Call& c) {
  c.arity(1, 1);
  if (!c.args[0].is_str()) type_error("arg() expects an argument name, not " + type_name(c.args[0]));
  return c.eval.context().arg(c.args[0].as_str());
}

Value xacro_dotify(Call& c) {
  c.arity(1, 1);
  if (c.args[0].kind() != Value::Kind::Dict) type_error("dotify() expects a dict, not " + type_name(c.args[0]));
  return dotted(c.args[0]);
}

Value fn(const char* name, Native f) { return Value::function(name, f); }

// A module is an ordinary dict value with the dotted flag set, the same flag that dotted() puts on
// dicts.
Value module(const std::vector<std::pair<std::string, Value>>& members) {
  Dict d;
  d.dotted = true;
  for (const auto& [k, v] : members) d.set(Value(k), v);
  return Value::dict(std::move(d));
}

// Makes a fresh list on each call, since the table needs the members twice: as top-level names and
// inside the math module.
std::vector<std::pair<std::string, Value>> math_members() {
  return {{"pi", std::numbers::pi},
          {"e", std::numbers::e},
          {"tau", 2 * std::numbers::pi},
          {"inf", std::numeric_limits<double>::infinity()},
          {"nan", std::numeric_limits<double>::quiet_NaN()},
          {"sqrt", fn("sqrt", math_sqrt)},
          {"exp", fn("exp", math_exp)},
          {"log", fn("log", math_log)},
          {"log10", fn("log10", math_log10)},
          {"log2", fn("log2", math_log2)},
          {"sin", fn("sin", math_sin)},
          {"cos", fn("cos", math_cos)},
          {"tan", fn("tan", math_tan)},
          {"asin", fn("asin", math_asin)},
          {"acos", fn("acos", math_acos)},
          {"atan", fn("atan", math_atan)},
          {"atan2", fn("atan2", math_atan2)},
          {"sinh", fn("sinh", math_sinh)},
          {"cosh", fn("cosh", math_cosh)},
          {"tanh", fn("tanh", math_tanh)},
          {"asinh", fn("asinh", math_asinh)},
          {"acosh", fn("acosh", math_acosh)},
          {"atanh", fn("atanh", math_atanh)},
          {"fabs", fn("fabs", math_fabs)},
          {"floor", fn("floor", math_floor)},
          {"ceil", fn("ceil", math_ceil)},
          {"trunc", fn("trunc", math_trunc)},
          {"pow", fn("pow", math_pow)},
          {"hypot", fn("hypot", math_hypot)},
          {"fmod", fn("fmod", math_fmod)},
          {"copysign", fn("copysign", math_copysign)},
          {"degrees", fn("degrees", math_degrees)},
          {"radians", fn("radians", math_radians)},
          {"isclose", fn("isclose", math_isclose)},
          {"isnan", fn("isnan", math_isnan)},
          {"isinf", fn("isinf", math_isinf)},
          {"isfinite", fn("isfinite", math_isfinite)}};
}

const std::map<std::string, Value, std::less<>>& table() {
  // Filled once, on first use. Assignments with [] overwrite earlier entries, so the order of the
  // steps decides which function owns a name. Top-level pow ends up as py_pow, while the math
  // module keeps its own floating-point pow.
  static const std::map<std::string, Value, std::less<>> names = [] {
    std::map<std::string, Value, std::less<>> map;
    auto* t = &map;
    // The math names directly, as xacro has always offered them; the
    // builtins below win where both have a name (pow).
    for (auto& [k, v] : math_members()) (*t)[k] = v;
    (*t)["math"] = module(math_members());
    const std::pair<const char*, Native> builtins[] = {
        {"abs", py_abs},       {"all", py_all},         {"any", py_any},     {"bool", py_bool},
        {"chr", py_chr},       {"dict", py_dict},       {"divmod", py_divmod}, {"enumerate", py_enumerate},
        {"filter", py_filter}, {"float", py_float},     {"format", py_format}, {"int", py_int},
        {"len", py_len},       {"list", py_list},       {"map", py_map},     {"max", py_max},
        {"min", py_min},       {"ord", py_ord},         {"pow", py_pow},     {"range", py_range},
        {"repr", py_repr},     {"reversed", py_reversed}, {"round", py_round}, {"sorted", py_sorted},
        {"str", py_str},       {"sum", py_sum},         {"tuple", py_tuple}, {"zip", py_zip}};
    for (const auto& [name, f] : builtins) (*t)[name] = fn(name, f);
    (*t)["load_yaml"] = fn("load_yaml", xacro_load_yaml);
    (*t)["xacro"] = module({{"load_yaml", fn("load_yaml", xacro_load_yaml)},
                            {"abs_filename", fn("abs_filename", xacro_abs_filename)},
                            {"arg", fn("arg", xacro_arg)},
                            {"dotify", fn("dotify", xacro_dotify)}});
    return map;
  }();
  return names;
}

}  // namespace

// Names must match exactly. The caller gets its own Value, and nullopt tells it that the name is
// no builtin.
std::optional<Value> builtin(const std::string& name) {
  const auto& t = table();
  const auto it = t.find(name);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

// Builds a copy in which dicts at every level reached through dict values and lists are flagged,
// leaving the input as it was. Other values, tuples included, are returned as they are, so a dict
// inside a tuple is not converted. The recursion goes as deep as the data is nested.
Value dotted(const Value& value) {
  if (value.kind() == Value::Kind::Dict) {
    Dict d;
    d.dotted = true;
    for (const auto& [k, v] : value.as_dict().items) d.set(k, dotted(v));
    return Value::dict(std::move(d));
  }
  if (value.kind() == Value::Kind::List) {
    Items items;
    for (const Value& v : value.items()) items.push_back(dotted(v));
    return Value::list(std::move(items));
  }
  return value;
}

}  // namespace vantorel::xacro
