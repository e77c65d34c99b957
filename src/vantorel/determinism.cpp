/*
 * Turns the text of the seed variable into a 64-bit number and hands out generators started from
 * it. The first request for the seed parses the variable and stores either the number or the error
 * message for the rest of the process. Later requests, including those for a generator, reuse that
 * stored outcome.
 */
#include "vantorel/determinism.h"

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "vantorel/util/env.h"
#include "vantorel/util/pytext.h"

namespace vantorel::determinism {

std::int64_t parse_base10_int(std::string_view text) {
  const std::string quoted = "invalid literal for int() with base 10: '" + std::string(text) + "'";
  std::string_view s = util::py_strip(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Runs after the sign is removed, so "+" and "+_1" both stop here.
  if (s.empty() || s.front() == '_' || s.back() == '_') throw std::invalid_argument(quoted);
  // Accumulate as a negative number so that INT64_MIN fits.
  std::int64_t value = 0;
  char previous = '\0';
  for (char c : s) {
    if (c == '_') {
      if (previous == '_') throw std::invalid_argument(quoted);
    } else if (c >= '0' && c <= '9') {
      const int digit = c - '0';
      // Checked before multiplying, because signed overflow is undefined. Division truncates
      // toward zero: at -922337203685477580 a digit 8 still fits and gives INT64_MIN, but 9
      // throws.
      if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
        throw std::out_of_range("integer '" + std::string(text) + "' does not fit 64 bits");
      }
      value = value * 10 - digit;
    } else {
      throw std::invalid_argument(quoted);
    }
    previous = c;
  }
  if (!negative) {
    if (value == std::numeric_limits<std::int64_t>::min()) {
      throw std::out_of_range("integer '" + std::string(text) + "' does not fit 64 bits");
    }
    value = -value;
  }
  return value;
}

std::int64_t sample_seed() {
  // Read once; a bad value is remembered so that every call fails alike.
  static const std::variant<std::int64_t, std::string> seed = []() -> std::variant<std::int64_t, std::string> {
    const std::string text = util::get_env_or(kSeedVariable, "0");
    try {
      return parse_base10_int(text);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  }();
  // Only the message was stored, so an out_of_range from parsing also surfaces as
  // invalid_argument.
  if (const auto* error = std::get_if<std::string>(&seed)) throw std::invalid_argument(*error);
  return std::get<std::int64_t>(seed);
}

// A negative seed wraps modulo 2^64: -1 becomes 18446744073709551615.
util::Rng sample_rng() { return util::Rng(static_cast<std::uint64_t>(sample_seed())); }

}  // namespace vantorel::determinism
