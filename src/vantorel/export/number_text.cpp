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

std::string general9_beside(double x, double scale) {
  return x != 0.0 && std::abs(x) < 5e-10 * scale ? std::string("0") : general9(x);
}

std::string vector_text(std::span<const double> values, double unit) {
  // Nine digits of the largest component (or of the unit the components are
  // in, when all are smaller): one that rounds to nothing beside it (the
  // 2e-17 that turns leave on a unit axis) is a zero.
  double scale = unit;
  for (const double v : values) scale = std::max(scale, std::abs(v));
  return joined(values, [&](double v) { return v == 0.0 ? std::string("0") : general9_beside(v, scale); });
}

std::string vector_text(const models::Vec3& v, double unit) {
  return vector_text(std::span<const double>(v.data(), 3), unit);
}

std::string pose_text(const models::Vec3& xyz, const models::Vec3& rpy) {
  return vector_text(xyz, 1.0) + " " + vector_text(rpy, 1.0);
}

std::string general4(double x) { return util::format_general(x, 4); }

std::string general6_text(std::span<const double> values) {
  return joined(values, [](double v) { return util::format_general(v, 6); });
}

std::string general6_text(const models::Vec3& v) { return general6_text(std::span<const double>(v.data(), 3)); }

std::string shortest_float(double x) { return shortest(static_cast<float>(x)); }

std::string shortest_double(double x) { return shortest(x); }

}  // namespace vantorel::exporters
