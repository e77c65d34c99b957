#include "vantorel/export/number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "vantorel/util/pyformat.h"

namespace vantorel::exporters {

namespace {

template <typename F>
std::string joined(std::span<const double> values, F&& text) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    out += text(values[i]);
  }
  return out;
}

template <typename T>
std::string shortest(T x) {
  if (std::isnan(x)) return "nan";
  std::array<char, 48> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace

std::string general9(double x) { return util::format_general(x, 9); }

std::string vector_text(std::span<const double> values) {
  // Nine digits of the largest component: one that rounds to nothing beside
  // it (the 2e-17 that turns leave on a unit axis) is a zero.
  double largest = 0.0;
  for (const double v : values) largest = std::max(largest, std::abs(v));
  const double residue = 5e-10 * largest;
  return joined(values, [&](double v) { return std::abs(v) < residue || v == 0.0 ? std::string("0") : general9(v); });
}

std::string vector_text(const models::Vec3& v) { return vector_text(std::span<const double>(v.data(), 3)); }

std::string pose_text(const models::Vec3& xyz, const models::Vec3& rpy) {
  return vector_text(xyz) + " " + vector_text(rpy);
}

std::string general4(double x) { return util::format_general(x, 4); }

std::string general6_text(std::span<const double> values) {
  return joined(values, [](double v) { return util::format_general(v, 6); });
}

std::string general6_text(const models::Vec3& v) { return general6_text(std::span<const double>(v.data(), 3)); }

std::string shortest_float(double x) { return shortest(static_cast<float>(x)); }

std::string shortest_double(double x) { return shortest(x); }

}  // namespace vantorel::exporters
