/*
 * Turns attribute text into doubles and doubles into text. read_number checks the whole text
 * against its own grammar before from_chars computes the value, and leading_exponent settles the
 * texts from_chars reports as out of range. number_or_zero builds on read_number, so its callers
 * cannot tell a malformed value from a real zero. c_reader_value shares none of this: it goes
 * through strtod_l and ignores whatever follows the leading number.
 */
#include "vantorel/ros2/doctor/number.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <limits>
#include <string>
#include <system_error>

#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::doctor {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal exponent of the leading significant digit of a well-formed
// number text without sign, for telling an overflow from an underflow.
long leading_exponent(std::string_view body) {
  long exponent = 0;
  const std::size_t e = body.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view digits = body.substr(e + 1);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    // The cap keeps a long run of exponent digits from overflowing the long.
    for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 100000L);
    if (negative) exponent = -exponent;
    body = body.substr(0, e);
  }
  const std::size_t point = body.find('.');
  const std::string_view whole = body.substr(0, point);
  const std::size_t first = whole.find_first_not_of('0');
  // Leading zeros do not count: "0012.5e3" has two significant whole digits, so 3 + (4 - 2) - 1 =
  // 4, as in 1.25e4.
  if (first != std::string_view::npos) return exponent + static_cast<long>(whole.size() - first) - 1;
  if (point == std::string_view::npos) return exponent;
  const std::string_view fraction = body.substr(point + 1);
  const std::size_t nonzero = fraction.find_first_not_of('0');
  // Zeros after the point push the exponent down: ".005" gives 0 - 2 - 1 = -3.
  return exponent - static_cast<long>(nonzero == std::string_view::npos ? 0 : nonzero) - 1;
}

}  // namespace

std::optional<double> read_number(std::string_view text) {
  std::string_view s = util::py_strip(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const std::string word = util::ascii_lower(s);
  if (word == "inf" || word == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] or . digits, then an optional exponent.
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
  }
  // Needed before from_chars, which takes a minus of its own: with one sign already removed, "--1"
  // would otherwise read as a number.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == start) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports both ends of the range with the same error and leaves value untouched.
    // "1e999" has exponent 999 and becomes infinity, "1e-999" has -999 and becomes zero.
    value = leading_exponent(s) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  // The sign goes on last, so overflow gives "-1e999" as minus infinity and "-0" stays a negative
  // zero.
  return negative ? -value : value;
}

std::optional<double> c_reader_value(std::string_view text) {
  // The process's own locale can read "1,5" as a number; the engines read
  // descriptions in the "C" one.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  // strtod_l needs a terminating null, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double value = ::strtod_l(copy.c_str(), &end, c_locale);
  // An end that has not moved means no number was read; the value alone, 0.0, would look like a
  // real zero.
  if (end == copy.c_str()) return std::nullopt;
  return value;
}

double number_or_zero(std::string_view text) { return read_number(text).value_or(0.0); }

std::string number_text(double x) { return util::float_repr(x); }

std::string g6(double x) { return util::format_general(x, 6); }

std::string g4(double x) { return util::format_general(x, 4); }

}  // namespace vantorel::ros2::doctor
