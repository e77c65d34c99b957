#pragma once
// Internal to the mesh module: the grid key a vertex weld compares, shared by
// merge_vertices and the readers that weld while they read, so both round
// exactly alike.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "vantorel/mesh/index_table.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh::detail {

// Rounds like numpy's round() (half to even) then converts like astype(int64)
// on x86: values that do not fit, NaN included, become the lowest int64.
__attribute__((always_inline)) inline std::int64_t rounded_coordinate(double x, double scale) {
  double r = x * scale;
  // Adding and removing 1.5 * 2^52 (an even integer) rounds to an integer,
  // half to even, without a library call, wherever |r| < 2^51: the sum lies
  // in [2^52, 2^53), where doubles are exactly the integers.
  if (std::abs(r) < 0x1p51) return static_cast<std::int64_t>((r + 0x1.8p52) - 0x1.8p52);
  // The same with 2^52 of r's sign up to 2^52; from there on every double is
  // an integer already.
  if (std::abs(r) < 0x1p52) {
    const double big = std::copysign(0x1p52, r);
    r = (r + big) - big;
  }
  if (!(r > -9.2e18 && r < 9.2e18)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

__attribute__((always_inline)) inline Key3 rounded_key(const double* row, double scale) {
  return Key3{rounded_coordinate(row[0], scale), rounded_coordinate(row[1], scale),
              rounded_coordinate(row[2], scale)};
}

// The factor coordinates are multiplied by before rounding: ten to the
// number of decimal digits of `tolerance`. Throws MeshError for a tolerance
// that is not a positive number.
inline double weld_scale(double tolerance) {
  if (!(tolerance > 0.0) || !std::isfinite(tolerance)) {
    throw MeshError("merge tolerance must be a positive number, got " + std::to_string(tolerance));
  }
  return std::pow(10.0, static_cast<int>(std::abs(std::trunc(std::log10(tolerance)))));
}

}  // namespace vantorel::mesh::detail
