/*
 * Reads numbers from attribute text and names the principal axis nearest to a vector. floats and
 * fopt both rely on read_number, so one number syntax holds for lists and single values; they
 * differ in whether bad text becomes a fallback or is absent.
 */
#include "vantorel/corpus/values.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::corpus {
namespace {

// Python's sum() of floats: Neumaier's compensated summation, the
// compensation added only when it is non-zero and finite.
double neumaier_sum(std::span<const double> terms) {
  double sum = 0.0;
  double c = 0.0;
  for (const double x : terms) {
    const double t = sum + x;
    // The rounding error is taken from the larger operand: for 1e16 + 1, t is 1e16 and c gains the
    // lost 1.
    if (std::fabs(sum) >= std::fabs(x)) {
      c += (sum - t) + x;
    } else {
      c += (x - t) + sum;
    }
    sum = t;
  }
  // An infinite term makes c NaN through inf - inf; adding it would turn the infinite sum into
  // NaN.
  if (c != 0.0 && std::isfinite(c)) sum += c;
  return sum;
}

}  // namespace

std::optional<double> read_number(std::string_view text) { return util::parse_py_float(text); }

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
    // A strict comparison keeps the first axis on a tie. NaN products never win, so best stays -2,
    // is clamped to -1 and gives 180 degrees.
    if (dot > best) {
      best = dot;
      best_name = name;
    }
  }
  // Rounding can push the product slightly past 1, where acos returns NaN.
  best = std::max(std::min(best, 1.0), -1.0);
  const double deviation = std::acos(best) * (180.0 / std::numbers::pi);
  if (deviation <= 5.0) return {best_name, deviation};
  return {"other", deviation};
}

}  // namespace vantorel::corpus
