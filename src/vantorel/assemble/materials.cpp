#include "vantorel/assemble/materials.h"

#include <array>
#include <cmath>

namespace vantorel::assemble {

namespace {

// min then max, in this order, as the name promises: a NaN compares false
// and so comes out of the upper clamp as 1.0.
double clamp_unit(double value) {
  const double upper = value < 1.0 ? value : 1.0;
  return 0.0 > upper ? 0.0 : upper;
}

}  // namespace

std::optional<engine::Material> material_for(const std::string& /*label*/, const std::optional<models::Rgba>& color) {
  if (!color) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<double, 4> c{};
  std::string name = "mat_";
  for (std::size_t i = 0; i < 4; ++i) {
    c[i] = clamp_unit((*color)[i]);
    // nearbyint rounds half to even under the default rounding mode.
    const auto byte = static_cast<unsigned>(std::nearbyint(c[i] * 255.0));
    name += kHex[byte >> 4];
    name += kHex[byte & 0xF];
  }
  return engine::Material{std::move(name), engine::Color(c[0], c[1], c[2], c[3])};
}

}  // namespace vantorel::assemble
