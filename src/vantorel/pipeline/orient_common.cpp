/*
 * Pools the geometry of a whole part list into one vertex matrix, one bounding box or one
 * covariance, reading its input without changing it.
 */
#include "vantorel/pipeline/orient_common.h"

namespace vantorel::pipeline {
namespace detail {

models::Vertices stack_vertices(const std::vector<models::AssemblyPart>& parts) {
  Eigen::Index rows = 0;
  for (const auto& p : parts) rows += p.mesh.vertices.rows();
  // Rows are counted first, so the matrix is allocated once; parts keep their list order.
  models::Vertices out(rows, 3);
  Eigen::Index at = 0;
  for (const auto& p : parts) {
    const auto& v = p.mesh.vertices;
    if (v.rows() == 0) continue;
    out.middleRows(at, v.rows()) = v;
    at += v.rows();
  }
  return out;
}

std::optional<Box> vertex_box(const std::vector<models::AssemblyPart>& parts) {
  std::optional<Box> box;
  for (const auto& p : parts) {
    const auto& v = p.mesh.vertices;
    // An empty matrix has no minimum; if every part is empty, the box stays nullopt.
    if (v.rows() == 0) continue;
    const Eigen::RowVector3d lo = v.colwise().minCoeff();
    const Eigen::RowVector3d hi = v.colwise().maxCoeff();
    if (!box) {
      box = Box{lo, hi};
    } else {
      box->min = box->min.cwiseMin(lo);
      box->max = box->max.cwiseMax(hi);
    }
  }
  return box;
}

// Needs at least two rows: a single row divides zero by zero and gives NaN.
Eigen::Matrix3d covariance(const models::Vertices& v) {
  const Eigen::RowVector3d mean = v.colwise().mean();
  const Eigen::Matrix<double, Eigen::Dynamic, 3> centred = v.rowwise() - mean;
  return (centred.transpose() * centred) / static_cast<double>(v.rows() - 1);
}

}  // namespace detail

}  // namespace vantorel::pipeline
