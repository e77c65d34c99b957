/*
 * Carries out the expression language's operators on Value objects. binary_op sends two numbers to
 * int_op or float_op, then tries the text and sequence forms of +, * and %, and whatever matches
 * nothing ends in unsupported. Failures leave as exceptions that carry a Python error name and
 * message, so no error value has to be tested by callers. The 64-bit helpers refuse results that
 * do not fit instead of wrapping. Subscripts, slices and iteration over a str go through
 * characters, so positions count code points and not bytes.
 */
#include "vantorel/xacro/operators.h"

#include <cmath>
#include <limits>

#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"
#include "vantorel/xacro/errors.h"
#include "vantorel/xacro/text_format.h"

namespace vantorel::xacro {
namespace {

[[noreturn]] void zero_division(const std::string& message) { throw EvalError("ZeroDivisionError", message); }
[[noreturn]] void overflow(const std::string& message) { throw EvalError("OverflowError", message); }

const char* symbol(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::FloorDiv: return "//";
    case BinaryOp::Mod: return "%";
    case BinaryOp::Pow: return "** or pow()";
    case BinaryOp::LShift: return "<<";
    case BinaryOp::RShift: return ">>";
    case BinaryOp::BitAnd: return "&";
    case BinaryOp::BitOr: return "|";
    case BinaryOp::BitXor: return "^";
  }
  return "?";
}

[[noreturn]] void unsupported(BinaryOp op, const Value& a, const Value& b) {
  type_error(std::string("unsupported operand type(s) for ") + symbol(op) + ": '" + type_name(a) + "' and '" +
             type_name(b) + "'");
}

// Python's float divmod: the floored quotient and a remainder with the
// divisor's sign.
std::pair<double, double> float_divmod(double x, double y) {
  // Callers rule out y == 0 first. fmod gives the remainder the sign of x, so a mismatch with y
  // moves one divisor over: for -7.5 and 2.0, mod is -1.5 and div is -3, which become 0.5 and -4.
  double mod = std::fmod(x, y);
  double div = (x - mod) / y;
  if (mod != 0.0) {
    if ((y < 0) != (mod < 0)) {
      mod += y;
      div -= 1.0;
    }
  } else {
    // A zero remainder from fmod carries the sign of x, and this gives it the divisor's sign
    // instead.
    mod = std::copysign(0.0, y);
  }
  double floor_div = 0.0;
  if (div != 0.0) {
    floor_div = std::floor(div);
    // div should be a whole number but may sit slightly below it after rounding. A div of
    // 2.9999999 floors to 2, the gap is over 0.5, and the quotient goes back up to 3.
    if (div - floor_div > 0.5) floor_div += 1.0;
  } else {
    // A zero quotient still keeps the sign of the true quotient, so 0.0 floor-divided by -2.0 is
    // -0.0.
    floor_div = std::copysign(0.0, x / y);
  }
  return {floor_div, mod};
}

// std::pow reports these cases through infinity or NaN and does not throw, so the bad operands are
// caught before the call. An infinite result counts as overflow only when both operands were
// finite, as an infinite operand may rightly give infinity.
double float_pow(double x, double y) {
  if (x == 0.0 && y < 0.0) zero_division("0.0 cannot be raised to a negative power");
  if (x < 0.0 && std::isfinite(y) && y != std::floor(y)) {
    value_error("negative number cannot be raised to a fractional power");
  }
  const double r = std::pow(x, y);
  if (std::isinf(r) && std::isfinite(x) && std::isfinite(y)) overflow("(34, 'Numerical result out of range')");
  return r;
}

// Squares the base once per exponent bit and multiplies it in where the bit is set. For 3 ** 5
// (binary 101) result becomes 3, base goes to 9 and then 81, and result ends as 243. The exponent
// must not be negative: the loop would be skipped and 1 returned, so int_op sends those to
// float_pow.
std::int64_t int_pow(std::int64_t base, std::int64_t exponent) {
  std::int64_t result = 1;
  while (exponent > 0) {
    if (exponent & 1) result = checked_mul(result, base);
    exponent >>= 1;
    // The squaring after the last bit is skipped because nobody uses it and it could overflow by
    // itself: 2 ** 40 fits, but its base would go from 2 ** 32 to 2 ** 64.
    if (exponent > 0) base = checked_mul(base, base);
  }
  return result;
}

// Has no case for shifts and bitwise operators, since binary_op refuses them for floats before
// calling.
Value float_op(BinaryOp op, double x, double y) {
  switch (op) {
    case BinaryOp::Add: return x + y;
    case BinaryOp::Sub: return x - y;
    case BinaryOp::Mul: return x * y;
    case BinaryOp::Div:
      if (y == 0.0) zero_division("float division by zero");
      return x / y;
    case BinaryOp::FloorDiv:
      if (y == 0.0) zero_division("float floor division by zero");
      return float_divmod(x, y).first;
    case BinaryOp::Mod:
      if (y == 0.0) zero_division("float modulo by zero");
      return float_divmod(x, y).second;
    case BinaryOp::Pow: return float_pow(x, y);
    default: return {};
  }
}

// both_bool matters only to &, | and ^, which give a bool for two bools. The other operators treat
// bools as ints, so True + True is 2 while True & False is False.
Value int_op(BinaryOp op, std::int64_t x, std::int64_t y, bool both_bool) {
  switch (op) {
    case BinaryOp::Add: return checked_add(x, y);
    case BinaryOp::Sub: {
      std::int64_t r = 0;
      if (__builtin_sub_overflow(x, y, &r)) overflow("int too large: the result does not fit 64 bits");
      return r;
    }
    case BinaryOp::Mul: return checked_mul(x, y);
    case BinaryOp::Div:
      if (y == 0) zero_division("division by zero");
      return static_cast<double>(x) / static_cast<double>(y);
    case BinaryOp::FloorDiv:
    case BinaryOp::Mod: {
      if (y == 0) zero_division("integer division or modulo by zero");
      // The quotient would be 2 ** 63, one past the largest value, and C++ leaves both / and %
      // undefined for this pair. The remainder is exactly 0, so Mod can still answer, and FloorDiv
      // reports overflow.
      if (x == std::numeric_limits<std::int64_t>::min() && y == -1) {
        if (op == BinaryOp::Mod) return std::int64_t{0};
        overflow("int too large: the result does not fit 64 bits");
      }
      std::int64_t q = x / y;
      std::int64_t r = x % y;
      // C++ division truncates towards zero, so a remainder whose sign differs from the divisor's
      // needs one step down. For -7 and 2, q = -3 and r = -1 become -4 and 1, and q * y + r is
      // still -7.
      if (r != 0 && ((r < 0) != (y < 0))) {
        --q;
        r += y;
      }
      return op == BinaryOp::FloorDiv ? Value(q) : Value(r);
    }
    case BinaryOp::Pow:
      // A negative exponent leaves the integers: 2 ** -1 is 0.5. A zero base is then refused by
      // float_pow as a zero division.
      if (y < 0) return float_pow(static_cast<double>(x), static_cast<double>(y));
      return int_pow(x, y);
    case BinaryOp::LShift:
      if (y < 0) value_error("negative shift count");
      // Compares x with the limit shifted right, so nothing overflows during the test itself. For
      // 3 << 62 the maximum shifted by 62 is 1, and 3 is above it. The y >= 63 test must come
      // first to keep the shifts behind it within the width of the type.
      if (x != 0 && (y >= 63 || (x > 0 ? x > (std::numeric_limits<std::int64_t>::max() >> y)
                                        : x < (std::numeric_limits<std::int64_t>::min() >> y)))) {
        overflow("int too large: the result does not fit 64 bits");
      }
      // Zero is answered without shifting because it passes the test above with any count, and a
      // shift by 64 or more is undefined.
      return x == 0 ? std::int64_t{0} : static_cast<std::int64_t>(static_cast<std::uint64_t>(x) << y);
    case BinaryOp::RShift:
      if (y < 0) value_error("negative shift count");
      // Counts of 64 and up are undefined for >>, so the value they tend to is given directly: -1
      // for negative numbers, 0 for the rest.
      return y >= 64 ? std::int64_t{x < 0 ? -1 : 0} : x >> y;
    case BinaryOp::BitAnd: return both_bool ? Value((x & y) != 0) : Value(x & y);
    case BinaryOp::BitOr: return both_bool ? Value((x | y) != 0) : Value(x | y);
    case BinaryOp::BitXor: return both_bool ? Value((x ^ y) != 0) : Value(x ^ y);
  }
  return {};
}

// Serves str, list and tuple, and the result has the kind of the input. A negative count acts as
// zero and gives an empty result.
Value repeat(const Value& sequence, std::int64_t times, const Budget& budget) {
  if (times < 0) times = 0;
  const auto n = static_cast<std::size_t>(times);
  if (sequence.is_str()) {
    const std::string& s = sequence.as_str();
    // Dividing the limit avoids computing size * n, which could wrap round and look small. With
    // 4096 bytes allowed, 'x' * 5000 has n = 5000 above 4096 / 1, so check_text is handed a size
    // one past the limit. The empty test prevents a division by zero.
    if (!s.empty() && n > budget.max_bytes / s.size()) budget.check_text(budget.max_bytes + 1);
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  }
  const Items& items = sequence.items();
  if (!items.empty() && n > budget.max_items / items.size()) budget.check_items(budget.max_items + 1);
  Items out;
  out.reserve(items.size() * n);
  for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), items.begin(), items.end());
  return sequence.kind() == Value::Kind::List ? Value::list(std::move(out)) : Value::tuple(std::move(out));
}

// Python's adjusted slice indices over a sequence of `size` items.
std::vector<std::size_t> slice_indices(std::size_t size, std::optional<std::int64_t> lower,
                                       std::optional<std::int64_t> upper, std::optional<std::int64_t> step_in) {
  const std::int64_t step = step_in.value_or(1);
  if (step == 0) value_error("slice step cannot be zero");
  const auto len = static_cast<std::int64_t>(size);
  // A negative bound counts from the end, and bounds that are still outside are clamped, not
  // refused. Forward slices keep within 0..len, backward ones within -1..len - 1, where -1 means
  // just before the first item. With five items, [-2:] gives start 3 and stop 5.
  const auto adjust = [&](std::optional<std::int64_t> v, std::int64_t fallback) {
    if (!v) return fallback;
    std::int64_t i = *v;
    if (i < 0) {
      i += len;
      if (i < 0) i = step < 0 ? -1 : 0;
    } else if (i >= len) {
      i = step < 0 ? len - 1 : len;
    }
    return i;
  };
  const std::int64_t start = adjust(lower, step < 0 ? len - 1 : 0);
  // The fallback of -1 is returned as it stands. Passed in as a bound it would be read as the last
  // item, and [::-1] over five items would yield nothing instead of 4, 3, 2, 1, 0.
  const std::int64_t stop = adjust(upper, step < 0 ? -1 : len);
  std::vector<std::size_t> out;
  for (std::int64_t i = start; step > 0 ? i < stop : i > stop; i += step) out.push_back(static_cast<std::size_t>(i));
  return out;
}

// Unlike slice bounds, a single index is never clamped. With size 3, -1 becomes 2, while -4
// becomes -1 and raises IndexError.
std::size_t normalised_index(std::int64_t index, std::size_t size, const char* what) {
  const std::int64_t i = index < 0 ? index + static_cast<std::int64_t>(size) : index;
  if (i < 0 || i >= static_cast<std::int64_t>(size)) throw EvalError("IndexError", std::string(what) + " index out of range");
  return static_cast<std::size_t>(i);
}

}  // namespace

std::int64_t checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // Signed overflow is undefined in C++, so the builtin does the sum and reports whether it
  // fitted, where a test on the finished sum would come too late.
  if (__builtin_add_overflow(a, b, &r)) overflow("int too large: the result does not fit 64 bits");
  return r;
}

std::int64_t checked_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) overflow("int too large: the result does not fit 64 bits");
  return r;
}

std::int64_t index_value(const Value& v, const char* what) {
  if (!v.is_integral()) type_error(std::string(what) + " must be integers, not " + type_name(v));
  return v.as_int();
}

Value binary_op(BinaryOp op, const Value& a, const Value& b, const Budget& budget) {
  if (a.is_number() && b.is_number()) {
    if (a.is_integral() && b.is_integral()) {
      return int_op(op, a.as_int(), b.as_int(), a.kind() == Value::Kind::Bool && b.kind() == Value::Kind::Bool);
    }
    // Depends on the declaration order of BinaryOp: every operator from LShift onwards is refused
    // once an operand is a float, so a new arithmetic operator must be placed before it.
    if (op >= BinaryOp::LShift) unsupported(op, a, b);
    return float_op(op, a.as_float(), b.as_float());
  }
  if (op == BinaryOp::Add) {
    if (a.is_str() && b.is_str()) {
      budget.check_text(a.as_str().size() + b.as_str().size());
      return a.as_str() + b.as_str();
    }
    // Both sides must be of the same kind, so a list plus a tuple falls through to unsupported.
    if (a.kind() == b.kind() && a.is_sequence()) {
      budget.check_items(a.items().size() + b.items().size());
      Items out = a.items();
      out.insert(out.end(), b.items().begin(), b.items().end());
      return a.kind() == Value::Kind::List ? Value::list(std::move(out)) : Value::tuple(std::move(out));
    }
  }
  if (op == BinaryOp::Mul) {
    // The count may stand on either side: 'ab' * 3 and 3 * 'ab' both give 'ababab'. A float count
    // matches neither line and is unsupported.
    if ((a.is_str() || a.is_sequence()) && b.is_integral()) return repeat(a, b.as_int(), budget);
    if ((b.is_str() || b.is_sequence()) && a.is_integral()) return repeat(b, a.as_int(), budget);
  }
  // Two numbers have returned above, so % here means formatting. Any right operand goes to
  // percent_format, while 5 % 'x' ends in unsupported.
  if (op == BinaryOp::Mod && a.is_str()) {
    std::string out = percent_format(a.as_str(), b);
    budget.check_text(out.size());
    return out;
  }
  unsupported(op, a, b);
}

Value unary_op(UnaryOp op, const Value& a) {
  switch (op) {
    case UnaryOp::Not: return !truthy(a);
    case UnaryOp::Pos:
      if (!a.is_number()) type_error("bad operand type for unary +: '" + type_name(a) + "'");
      // Unary plus turns a bool into an int, so +True is 1. Other numbers come back unchanged.
      return a.kind() == Value::Kind::Bool ? Value(a.as_int()) : a;
    case UnaryOp::Neg:
      if (!a.is_number()) type_error("bad operand type for unary -: '" + type_name(a) + "'");
      if (a.kind() == Value::Kind::Float) return -a.as_float();
      // The smallest 64-bit int has no positive counterpart, so negating it would overflow.
      if (a.as_int() == std::numeric_limits<std::int64_t>::min()) overflow("int too large: the result does not fit 64 bits");
      return -a.as_int();
    case UnaryOp::Invert:
      if (!a.is_integral()) type_error("bad operand type for unary ~: '" + type_name(a) + "'");
      // A bool is inverted as an int: ~True is -2.
      return ~a.as_int();
  }
  return {};
}

// Orderings rest on less and equals alone, with the operands swapped for > and >=. Membership
// swaps them too, because contains takes the container first.
bool compare_op(CompareOp op, const Value& a, const Value& b) {
  switch (op) {
    case CompareOp::Eq: return equals(a, b);
    case CompareOp::Ne: return !equals(a, b);
    case CompareOp::Lt: return less(a, b);
    case CompareOp::Gt: return less(b, a);
    case CompareOp::Le: return less(a, b) || equals(a, b);
    case CompareOp::Ge: return less(b, a) || equals(a, b);
    case CompareOp::In: return contains(b, a);
    case CompareOp::NotIn: return !contains(b, a);
    case CompareOp::Is:
    case CompareOp::IsNot: {
      // Identity is judged by kind and equality. The kind test makes `1 is True` false whatever
      // equals says about the pair, and two separate but equal lists count as the same.
      const bool same = a.kind() == b.kind() && equals(a, b);
      return op == CompareOp::Is ? same : !same;
    }
  }
  return false;
}

bool contains(const Value& container, const Value& item) {
  switch (container.kind()) {
    case Value::Kind::Str:
      if (!item.is_str()) type_error("'in <string>' requires string as left operand, not " + type_name(item));
      // This is a substring search, so 'bc' is in 'abcd'. For lists and tuples below, the item
      // must equal a whole element.
      return container.as_str().find(item.as_str()) != std::string::npos;
    case Value::Kind::List:
    case Value::Kind::Tuple:
      for (const Value& x : container.items()) {
        if (equals(x, item)) return true;
      }
      return false;
    case Value::Kind::Dict:
      // Runs before the lookup, so an item it refuses raises an error instead of being reported as
      // not found.
      require_hashable(item);
      return container.as_dict().find(item) != nullptr;
    default: type_error("argument of type '" + type_name(container) + "' is not iterable");
  }
}

std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    char32_t cp = 0;
    // A byte that does not decode is stepped over and kept as an item of its own, so the loop
    // moves on and no input is dropped.
    if (!util::next_code_point(text, pos, cp)) ++pos;
    out.emplace_back(text.substr(start, pos - start));
  }
  return out;
}

Value subscript(const Value& v, const Value& index) {
  switch (v.kind()) {
    case Value::Kind::Str: {
      // The text is split on every call, which costs time in proportion to its length but makes
      // 'é' one position although it takes two bytes.
      const std::vector<std::string> chars = characters(v.as_str());
      return chars[normalised_index(index_value(index, "string indices"), chars.size(), "string")];
    }
    case Value::Kind::List:
      return v.items()[normalised_index(index_value(index, "list indices"), v.items().size(), "list")];
    case Value::Kind::Tuple:
      return v.items()[normalised_index(index_value(index, "tuple indices"), v.items().size(), "tuple")];
    case Value::Kind::Dict: {
      // Dict keys are not positions: an index of -1 is looked up as the key -1, and a missing key
      // raises KeyError.
      require_hashable(index);
      if (const Value* found = v.as_dict().find(index)) return *found;
      throw EvalError("KeyError", to_repr(index));
    }
    default: type_error("'" + type_name(v) + "' object is not subscriptable");
  }
}

Value slice(const Value& v, std::optional<std::int64_t> lower, std::optional<std::int64_t> upper,
            std::optional<std::int64_t> step) {
  if (v.is_str()) {
    const std::vector<std::string> chars = characters(v.as_str());
    std::string out;
    // slice_indices yields positions in step order, so a negative step builds the text backwards,
    // one whole character at a time.
    for (std::size_t i : slice_indices(chars.size(), lower, upper, step)) out += chars[i];
    return out;
  }
  if (!v.is_sequence()) type_error("'" + type_name(v) + "' object is not subscriptable");
  Items out;
  for (std::size_t i : slice_indices(v.items().size(), lower, upper, step)) out.push_back(v.items()[i]);
  return v.kind() == Value::Kind::List ? Value::list(std::move(out)) : Value::tuple(std::move(out));
}

Items iterate(const Value& v, const Budget& budget) {
  switch (v.kind()) {
    case Value::Kind::Str: {
      Items out;
      // The pieces belong to a temporary vector that lives until the loop ends, so each string can
      // be moved out instead of copied.
      for (std::string& c : characters(v.as_str())) out.emplace_back(std::move(c));
      return out;
    }
    case Value::Kind::List:
    case Value::Kind::Tuple: return v.items();
    case Value::Kind::Dict: {
      Items out;
      // Only keys are handed out, in the order the dict stores its pairs.
      for (const auto& kv : v.as_dict().items) out.push_back(kv.first);
      budget.check_items(out.size());
      return out;
    }
    default: type_error("'" + type_name(v) + "' object is not iterable");
  }
}

std::int64_t length(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Str: return static_cast<std::int64_t>(util::py_len(v.as_str()));
    case Value::Kind::List:
    case Value::Kind::Tuple: return static_cast<std::int64_t>(v.items().size());
    case Value::Kind::Dict: return static_cast<std::int64_t>(v.as_dict().items.size());
    default: type_error("object of type '" + type_name(v) + "' has no len()");
  }
}

}  // namespace vantorel::xacro
