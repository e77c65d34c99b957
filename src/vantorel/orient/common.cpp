/*
 * Reduces the vertices of many parts to one array, one bounding box or a 3x3 covariance, keeping
 * no state between calls.
 */
#include "vantorel/orient/common.h"

#include <algorithm>
#include <cmath>

namespace vantorel::orient {
namespace detail {

models::Vertices stack_vertices(const std::vector<models::AssemblyPart>& parts) {
  Eigen::Index rows = 0;
  for (const auto& p : parts) rows += p.mesh.vertices.rows();
  models::Vertices out(rows, 3);
  Eigen::Index at = 0;
  for (const auto& p : parts) {
    const auto& v = p.mesh.vertices;
    if (v.rows() == 0) continue;
    // Row counts of 3, 0 and 2 allocate five rows and fill blocks at 0 and 3.
    out.middleRows(at, v.rows()) = v;
    at += v.rows();
  }
  return out;
}

std::optional<Box> vertex_box(const std::vector<models::AssemblyPart>& parts) {
  // A NaN coordinate makes its side of the box NaN rather than vanish.
  const auto nan_min = [](double a, double b) { return std::isnan(a) || std::isnan(b) ? NAN : std::min(a, b); };
  const auto nan_max = [](double a, double b) { return std::isnan(a) || std::isnan(b) ? NAN : std::max(a, b); };
  std::optional<Box> box;
  for (const auto& p : parts) {
    const auto& v = p.mesh.vertices;
    if (v.rows() == 0) continue;
    // Starting from a real vertex avoids an artificial starting bound and leaves the box empty
    // until one is found.
    if (!box) box = Box{v.row(0), v.row(0)};
    for (int k = 0; k < 3; ++k) {
      // Eigen's default reduction leaves the result unspecified when NaN is present, so
      // propagation is requested explicitly.
      box->min[k] = nan_min(box->min[k], v.col(k).minCoeff<Eigen::PropagateNaN>());
      box->max[k] = nan_max(box->max[k], v.col(k).maxCoeff<Eigen::PropagateNaN>());
    }
  }
  return box;
}

Eigen::Matrix3d covariance(const models::Vertices& v) {
  const Eigen::RowVector3d mean = v.colwise().mean();
  const Eigen::Matrix<double, Eigen::Dynamic, 3> centred = v.rowwise() - mean;
  // For x values 0 and 2 the centred values are -1 and 1, giving a variance of 2 / 1 = 2. A single
  // row would divide zero by zero.
  return (centred.transpose() * centred) / static_cast<double>(v.rows() - 1);
}

}  // namespace detail

}  // namespace vantorel::orient
