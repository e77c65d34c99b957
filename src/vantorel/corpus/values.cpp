#include "vantorel/corpus/values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>

#include "vantorel/util/pytext.h"

namespace vantorel::corpus {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between them, copied without the
// underscores; false when there is no digit or an underscore is misplaced.
bool take_digits(std::string_view text, std::size_t& pos, std::string& out) {
  if (pos >= text.size() || !is_digit(text[pos])) return false;
  while (pos < text.size()) {
    if (is_digit(text[pos])) {
      out += text[pos++];
    } else if (text[pos] == '_' && pos + 1 < text.size() && is_digit(text[pos + 1])) {
      ++pos;
    } else {
      break;
    }
  }
  return true;
}

bool equals_ignoring_case(std::string_view a, std::string_view lower) {
  return a.size() == lower.size() && util::ascii_lower(a) == lower;
}

// Python's sum() of floats: Neumaier's compensated summation, the
// compensation added only when it is non-zero and finite.
double neumaier_sum(std::span<const double> terms) {
  double sum = 0.0;
  double c = 0.0;
  for (const double x : terms) {
    const double t = sum + x;
    if (std::fabs(sum) >= std::fabs(x)) {
      c += (sum - t) + x;
    } else {
      c += (x - t) + sum;
    }
    sum = t;
  }
  if (c != 0.0 && std::isfinite(c)) sum += c;
  return sum;
}

}  // namespace

std::optional<double> read_number(std::string_view raw) {
  const std::string_view text = util::py_strip(raw);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  const std::string_view body = text.substr(pos);
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(body, "nan")) {
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  }
  std::string clean;
  std::string int_digits;
  std::string frac_digits;
  const bool has_int = take_digits(text, pos, int_digits);
  bool has_frac = false;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    has_frac = take_digits(text, pos, frac_digits);
  }
  if (!has_int && !has_frac) return std::nullopt;
  clean = (int_digits.empty() ? "0" : int_digits) + "." + (frac_digits.empty() ? "0" : frac_digits);
  long exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    std::string exp_text;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) exp_text += text[pos++];
    std::string exp_digits;
    if (!take_digits(text, pos, exp_digits)) return std::nullopt;
    clean += "e" + exp_text + exp_digits;
    // Only the sign of the magnitude matters for out-of-range results.
    exponent = exp_digits.size() > 6 ? 9999999 : std::stol(exp_digits);
    if (exp_text == "-") exponent = -exponent;
  }
  if (pos != text.size()) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range: Python gives infinity or zero.
    const std::size_t lead = int_digits.find_first_not_of('0');
    long magnitude = 0;
    if (lead != std::string::npos) {
      magnitude = static_cast<long>(int_digits.size() - lead);
    } else {
      const std::size_t first = frac_digits.find_first_not_of('0');
      magnitude = first == std::string::npos ? -9999999 : -static_cast<long>(first);
    }
    value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != clean.data() + clean.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::vector<double> floats(const std::string* text, std::size_t n, double fallback) {
  std::vector<double> out;
  out.reserve(n);
  if (text != nullptr && !text->empty()) {
    std::string spaced = *text;
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    for (const std::string_view token : util::py_split(spaced)) {
      if (out.size() == n) break;
      out.push_back(read_number(token).value_or(fallback));
    }
  }
  out.resize(n, fallback);
  return out;
}

std::optional<double> fopt(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  return read_number(*text);
}

std::pair<std::string, double> canon_axis(std::span<const double> axis) {
  static constexpr std::array<std::pair<const char*, std::array<double, 3>>, 6> kAxes = {{
      {"+X", {1.0, 0.0, 0.0}},
      {"-X", {-1.0, 0.0, 0.0}},
      {"+Y", {0.0, 1.0, 0.0}},
      {"-Y", {0.0, -1.0, 0.0}},
      {"+Z", {0.0, 0.0, 1.0}},
      {"-Z", {0.0, 0.0, -1.0}},
  }};
  std::vector<double> squares(axis.size());
  for (std::size_t i = 0; i < axis.size(); ++i) squares[i] = axis[i] * axis[i];
  const double norm = std::sqrt(neumaier_sum(squares));
  if (norm < 1e-9) return {"zero", 0.0};
  std::string best_name = "other";
  double best = -2.0;
  const std::size_t shared = std::min<std::size_t>(axis.size(), 3);
  for (const auto& [name, direction] : kAxes) {
    std::array<double, 3> terms{};
    for (std::size_t i = 0; i < shared; ++i) terms[i] = (axis[i] / norm) * direction[i];
    const double dot = neumaier_sum(std::span<const double>(terms.data(), shared));
    if (dot > best) {
      best = dot;
      best_name = name;
    }
  }
  best = std::max(std::min(best, 1.0), -1.0);
  const double deviation = std::acos(best) * (180.0 / std::numbers::pi);
  if (deviation <= 5.0) return {best_name, deviation};
  return {"other", deviation};
}

}  // namespace vantorel::corpus
