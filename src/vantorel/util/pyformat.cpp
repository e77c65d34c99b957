/*
 * Spells JSON-shaped values and doubles the way Python prints them, and reads Python number text
 * back into 64-bit integers and doubles. On the way out, py_str hands anything but a top-level
 * string to py_repr, which recurses through containers and passes strings to py_repr_str and
 * floats to float_repr. On the way in, ascii_number_text first reduces the text to plain ASCII;
 * parse_py_int and parse_py_float then take the sign, check the grammar and leave the conversion
 * to std::from_chars. The only state kept between calls is two function-local regexes, each built
 * on first need.
 */
#include "vantorel/util/pyformat.h"

#include <stdexcept>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"
#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"

namespace vantorel::util {

// Works by stored type. Both zeros of a double are false, while NaN is true because it compares
// unequal to 0.0. Arrays, objects and binary values share the default branch, where emptiness
// decides.
bool py_truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    default:
      return !value.empty();
  }
}
namespace {

std::string one_code_point(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

// str.isprintable() of one character: not in the "Other" or "Separator"
// categories, the ASCII blank excepted.
bool is_printable(char32_t cp) {
  // ASCII is settled by comparison, so ordinary text never reaches the regex. U+007F is left to
  // the regex, which rejects it as a control character.
  if (cp == U' ') return true;
  if (cp < 0x7F) return cp >= 0x20;
  static const Regex kUnprintable(R"(^[\p{C}\p{Z}]$)");
  return !kUnprintable.contains(one_code_point(cp));
}

// Writes the highest of `digits` nibbles first: 0xe9 with two digits gives 'e' at shift 4, then
// '9' at shift 0. Higher bits are dropped silently, so the caller must pick a width that holds the
// value.
void append_hex(std::string& out, char32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void append_escaped_cp(std::string& out, char32_t cp) {
  if (cp < 0x100) {
    out += "\\x";
    append_hex(out, cp, 2);
  } else if (cp < 0x10000) {
    out += "\\u";
    append_hex(out, cp, 4);
  } else {
    out += "\\U";
    append_hex(out, cp, 8);
  }
}

bool is_decimal_digit(char32_t cp) {
  if (cp < 0x80) return cp >= U'0' && cp <= U'9';
  static const Regex kDigit(R"(^\p{Nd}$)");
  return kDigit.contains(one_code_point(cp));
}

// The value of a decimal digit of any script: every script's digits are ten
// consecutive code points starting at its zero, so the digit's distance from
// the start of its run of digits gives it.
int digit_value(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp - U'0');
  char32_t first = cp;
  while (first > 0 && is_decimal_digit(first - 1)) --first;
  // Several sets of digits can adjoin and form one longer run, hence the remainder. The
  // mathematical digits start at U+1D7CE, so U+1D7D8 lies 10 past the start and 10 % 10 gives 0.
  // The argument must already be known to be a decimal digit.
  return static_cast<int>((cp - first) % 10);
}

// Python's number text made ASCII: whitespace stripped, digits of any script
// mapped to 0-9, underscores checked (only single ones between two digits) and
// dropped. nullopt for invalid UTF-8 or a misplaced underscore.
std::optional<std::string> ascii_number_text(std::string_view text) {
  // Only the ends are stripped. An ASCII blank inside the text, as in "- 1", is copied through and
  // fails the caller's digit check.
  text = py_strip(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  bool previous_digit = false;
  bool pending_underscore = false;
  while (pos < text.size()) {
    char32_t cp = 0;
    if (!next_code_point(text, pos, cp)) return std::nullopt;
    if (cp == U'_') {
      // The `continue` below leaves previous_digit true after an underscore, so a doubled one is
      // caught by pending_underscore instead: "1__0" stops at its second underscore, "_1" at its
      // first.
      if (!previous_digit || pending_underscore) return std::nullopt;
      pending_underscore = true;
      continue;
    }
    const bool digit = is_decimal_digit(cp);
    if (pending_underscore && !digit) return std::nullopt;
    pending_underscore = false;
    previous_digit = digit;
    if (digit) {
      out += static_cast<char>('0' + digit_value(cp));
    } else if (cp < 0x80) {
      // Other ASCII characters pass unjudged, letters included, since the point, exponent, sign
      // and "inf" are for the callers to check.
      out += static_cast<char>(cp);
    } else {
      return std::nullopt;
    }
  }
  // An underscore at the very end, as in "1_", never meets the digit that would clear the flag.
  if (pending_underscore) return std::nullopt;
  return out;
}

// Removes a leading "+" or "-"; true for "-".
bool take_sign(std::string_view& s) {
  // Takes one sign at most: "--1" leaves "-1", which the digit checks then refuse. Empty text
  // counts as not negative.
  if (s.empty() || (s.front() != '+' && s.front() != '-')) return false;
  const bool negative = s.front() == '-';
  s.remove_prefix(1);
  return negative;
}

bool all_digits(std::string_view s) {
  // Refusing empty text here is what rejects "", a bare sign and an exponent without digits such
  // as "1e".
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The grammar of float(): digits with an optional point (at least one digit
// on either side) and an optional exponent.
bool is_decimal_float(std::string_view s) {
  // Splits at the first "e", so a second one, or a point after it, lands in the exponent and fails
  // all_digits. Without an exponent, find_first_of gives npos and substr keeps the whole text.
  const std::size_t e = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, e);
  if (e != std::string_view::npos) {
    std::string_view exponent = s.substr(e + 1);
    if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) exponent.remove_prefix(1);
    if (!all_digits(exponent)) return false;
  }
  const std::size_t point = mantissa.find('.');
  if (point == std::string_view::npos) return all_digits(mantissa);
  const std::string_view whole = mantissa.substr(0, point);
  // A second point stays in the fraction: "1.5.2" leaves "5.2", which is not all digits.
  const std::string_view fraction = mantissa.substr(point + 1);
  if (whole.empty() && fraction.empty()) return false;
  return (whole.empty() || all_digits(whole)) && (fraction.empty() || all_digits(fraction));
}

// True when a decimal number text of float()'s grammar (no sign) is below one
// in size: its first significant digit's power of ten, shifted by the
// exponent, is negative. Exponents too long to matter are capped.
bool below_one(std::string_view s) {
  const std::size_t e = s.find_first_of("eE");
  const std::string_view mantissa = s.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = s.substr(e + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // Capping at every step keeps the product within long long however many exponent digits
    // follow; once reached, the cap holds.
    for (const char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  // With no point, find gives npos and the minimum places the point just after the last digit.
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return true;
  // Power of ten of the first non-zero digit: "12.5" has point 2 and first 0, giving 1; "0.05" has
  // point 1 and first 3, giving -2. The point itself takes one index, which is why only the first
  // case subtracts one.
  const long long power = first < point ? static_cast<long long>(point - first) - 1
                                        : -static_cast<long long>(first - point);
  return power + exponent < 0;
}

std::string lower_ascii(std::string_view s) { return ascii_lower(s); }

std::string padding(std::string_view text, std::size_t width) {
  const std::size_t length = py_len(text);
  // The comparison comes first because width - length is unsigned and would wrap for text longer
  // than the width.
  return length >= width ? std::string() : std::string(width - length, ' ');
}

}  // namespace

std::string py_repr_str(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    char32_t cp = 0;
    if (!next_code_point(text, pos, cp)) {
      // Python decodes such a byte to a lone surrogate U+DC80..U+DCFF.
      out += "\\udc";
      append_hex(out, static_cast<unsigned char>(text[start]), 2);
      // Steps over exactly one byte after a failed decode, so the next byte gets a fresh start and
      // the loop always advances.
      pos = start + 1;
      continue;
    }
    // Only the quote chosen as delimiter is escaped; the other kind is printable and is copied as
    // it is.
    if (cp == U'\\' || cp == static_cast<char32_t>(quote)) {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == U'\n') {
      out += "\\n";
    } else if (cp == U'\r') {
      out += "\\r";
    } else if (cp == U'\t') {
      out += "\\t";
    } else if (is_printable(cp)) {
      out += text.substr(start, pos - start);
    } else {
      append_escaped_cp(out, cp);
    }
  }
  out += quote;
  return out;
}

std::string py_repr(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "None";
    case Json::value_t::boolean:
      return py_bool(value.get<bool>());
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return float_repr(value.get<double>());
    case Json::value_t::string:
      return py_repr_str(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) out += (i == 0 ? "" : ", ") + py_repr(value[i]);
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        out += (first ? "" : ", ") + py_repr_str(it.key()) + ": " + py_repr(it.value());
        first = false;
      }
      return out + "}";
    }
    // Binary values leave the switch and get the JSON library's own dump() text.
    case Json::value_t::binary:
      break;
  }
  return value.dump();
}

std::string py_str(const Json& value) {
  return value.is_string() ? value.get<std::string>() : py_repr(value);
}

std::string format_fixed(double x, int decimals, bool plus_sign) {
  std::string out;
  // NaN is caught before to_chars so that its sign bit cannot show up in the text.
  if (std::isnan(x)) {
    out = "nan";
  } else if (std::isinf(x)) {
    out = x < 0 ? "-inf" : "inf";
  } else {
    // The largest double has 309 integer digits; with sign and point that takes 311 characters and
    // leaves room for 89 decimals.
    std::array<char, 400> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, std::chars_format::fixed, decimals);
    out.assign(buffer.data(), result.ptr);
  }
  // Looks at the finished text rather than at x, so a negative value rounded to zero keeps "-0.00"
  // and NaN becomes "+nan".
  if (plus_sign && out.front() != '-') out.insert(0, "+");
  return out;
}

std::string format_general(double x, int significant) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, std::chars_format::general,
                                    std::clamp(significant, 1, 17));
  return std::string(buffer.data(), result.ptr);
}

std::string ljust(std::string_view text, std::size_t width) { return std::string(text) + padding(text, width); }

std::string rjust(std::string_view text, std::size_t width) { return padding(text, width) + std::string(text); }

std::optional<std::int64_t> parse_py_int(std::string_view text) {
  const auto ascii = ascii_number_text(text);
  if (!ascii) return std::nullopt;
  std::string_view s = *ascii;
  const bool negative = take_sign(s);
  if (!all_digits(s)) return std::nullopt;
  // Parsed with its sign so that the most negative value fits.
  const std::string signed_text = (negative ? "-" : "") + std::string(s);
  std::int64_t value = 0;
  const auto result = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  // Digits beyond 64 bits end here as nullopt rather than being clamped to a limit.
  if (result.ec != std::errc() || result.ptr != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_py_float(std::string_view text) {
  const auto ascii = ascii_number_text(text);
  if (!ascii) return std::nullopt;
  std::string_view s = *ascii;
  const bool negative = take_sign(s);
  const std::string word = lower_ascii(s);
  double value = 0.0;
  if (word == "inf" || word == "infinity") {
    value = INFINITY;
  } else if (word == "nan") {
    value = NAN;
  } else {
    // This check must precede from_chars, which by itself would accept forms such as "nan(1)".
    if (!is_decimal_float(s)) return std::nullopt;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
      // from_chars leaves the value alone; Python gives inf for overflow and
      // zero for underflow, whichever the digits or the exponent caused.
      value = below_one(s) ? 0.0 : INFINITY;
    } else if (result.ec != std::errc() || result.ptr != s.data() + s.size()) {
      return std::nullopt;
    }
  }
  // The sign goes on last, so an underflowing "-1e-400" yields -0.0 and "-inf" needs no case of
  // its own.
  return negative ? -value : value;
}

double py_float(std::string_view text) {
  const std::optional<double> value = parse_py_float(text);
  // Quotes the caller's text as given, with its whitespace and underscores, not the ASCII form
  // that was parsed.
  if (!value) throw std::invalid_argument("could not convert string to float: " + py_repr_str(text));
  return *value;
}

bool looks_like_negative_number(std::string_view word) {
  // The size check is needed because the lambda below accepts an empty part, which would let a
  // lone "-" through. That same leniency is what admits "-.5", whose part before the point is
  // empty.
  if (word.size() < 2 || word[0] != '-') return false;
  const std::string_view body = word.substr(1);
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::size_t point = body.find('.');
  if (point == std::string_view::npos) return digits(body);
  const std::string_view after = body.substr(point + 1);
  return !after.empty() && digits(body.substr(0, point)) && digits(after);
}

}  // namespace vantorel::util
