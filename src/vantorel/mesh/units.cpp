/*
 * Measures the diagonal of the box around all parts and picks the file unit that brings such a
 * diagonal nearest to a plausible size.
 */
#include "vantorel/mesh/units.h"

#include <cmath>
#include <limits>

#include <Eigen/Core>

#include "vantorel/mesh/measures.h"

namespace vantorel::mesh {

std::pair<double, std::string> infer_scale_factor(double diagonal) {
  if (!std::isfinite(diagonal) || diagonal <= 0.0) return {1.0, "m"};
  if (KEEP_AS_IS.first <= diagonal && diagonal <= KEEP_AS_IS.second) return {1.0, "m"};
  const double target = std::sqrt(PLAUSIBLE_SIZE_M.first * PLAUSIBLE_SIZE_M.second);
  std::string_view best_unit = "m";
  double best_factor = 1.0;
  double best_error = std::numeric_limits<double>::infinity();
  for (const auto& [unit, factor] : UNIT_FACTORS) {
    // Logs make the error a ratio: for a diagonal of 500 the target 0.5 is missed 1000-fold in m,
    // 10-fold in cm and not at all in mm, so mm wins.
    const double error = std::abs(std::log(diagonal * factor) - std::log(target));
    // Strictly less, so on a tie the earlier unit stays.
    if (error < best_error) {
      best_unit = unit;
      best_factor = factor;
      best_error = error;
    }
  }
  return {best_factor, std::string(best_unit)};
}

double combined_diagonal(const std::vector<models::AssemblyPart>& parts) {
  bool any = false;
  Eigen::RowVector3d lo = Eigen::RowVector3d::Constant(std::numeric_limits<double>::infinity());
  Eigen::RowVector3d hi = -lo;
  for (const auto& part : parts) {
    // One pass per part; a NaN coordinate shows as NaN in its axis' bounds.
    const auto box = mesh::vertex_bounds(part.mesh.vertices);
    if (!box) continue;
    // The box of a NaN is NaN.
    if (box->min.hasNaN() || box->max.hasNaN()) return std::numeric_limits<double>::quiet_NaN();
    lo = lo.cwiseMin(box->min.transpose());
    hi = hi.cwiseMax(box->max.transpose());
    any = true;
  }
  // With no box found, lo and hi are still infinite and the norm would be infinity.
  return any ? (hi - lo).norm() : 0.0;
}

}  // namespace vantorel::mesh
