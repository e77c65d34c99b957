// Prismatic joints from mating planar walls: each child face lying against a
// parent face blocks translation along its normal; when the mating normals
// span exactly two directions, the third is the free slide.

#include <cmath>
#include <numbers>

#include <Eigen/SVD>

#include "vantorel/joints/brep_axis.h"
#include "vantorel/joints/limits.h"
#include "vantorel/parts/principal_axes.h"

namespace vantorel::joints {

using models::PlaneFeature;
using models::Vec3;

const double kParallelCos = std::cos(5.0 * std::numbers::pi / 180.0);

namespace detail {

PlaneArrays plane_arrays(const std::vector<PlaneFeature>& planes) {
  const auto k = static_cast<Eigen::Index>(planes.size());
  PlaneArrays out{models::Vertices(k, 3), models::Vertices(k, 3)};
  for (Eigen::Index i = 0; i < k; ++i) {
    const Vec3& n = planes[static_cast<std::size_t>(i)].normal;
    const double norm = n.norm();
    out.normals.row(i) = (norm > 1e-12 ? Vec3(n / norm) : n).transpose();
    out.points.row(i) = planes[static_cast<std::size_t>(i)].point.transpose();
  }
  return out;
}

models::Vertices mating_child_planes(const std::vector<PlaneFeature>& child_planes,
                                     const std::vector<PlaneFeature>& parent_planes) {
  const PlaneArrays child = plane_arrays(child_planes);
  const PlaneArrays parent = plane_arrays(parent_planes);
  // Parent plane offsets along their own normals, once per parent face.
  const Eigen::VectorXd parent_offset = (parent.points.cwiseProduct(parent.normals)).rowwise().sum();
  const double near_sq = kNearTol * kNearTol;
  std::vector<Eigen::Index> mates;
  for (Eigen::Index i = 0; i < child.normals.rows(); ++i) {
    const Vec3 nc = child.normals.row(i).transpose();
    const Vec3 pc = child.points.row(i).transpose();
    for (Eigen::Index j = 0; j < parent.normals.rows(); ++j) {
      const Vec3 np = parent.normals.row(j).transpose();
      // NaN anywhere makes these comparisons false: such a face never mates.
      const bool parallel = std::abs(nc.dot(np)) >= kParallelCos;
      const bool coincident = std::abs(pc.dot(np) - parent_offset[j]) <= kCoincidentTol;
      const bool near = (pc - parent.points.row(j).transpose()).squaredNorm() <= near_sq;
      if (parallel && coincident && near) {
        mates.push_back(i);
        break;  // one row per child face, however many parent faces it meets
      }
    }
  }
  models::Vertices out(static_cast<Eigen::Index>(mates.size()), 3);
  for (std::size_t r = 0; r < mates.size(); ++r) out.row(static_cast<Eigen::Index>(r)) = child.normals.row(mates[r]);
  return out;
}

std::optional<models::JointPrediction> classify_prismatic(const models::AssemblyPart& parent_part,
                                                          const models::AssemblyPart& child_part,
                                                          const Vec3& interface) {
  const auto& child = child_part.mesh.brep;
  const auto& parent = parent_part.mesh.brep;
  if (!child || !parent || child->planes.empty() || parent->planes.empty()) return std::nullopt;
  const models::Vertices mating = mating_child_planes(child->planes, parent->planes);
  if (mating.rows() < 2) return std::nullopt;

  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(Eigen::MatrixXd(mating), Eigen::ComputeFullV);
  Vec3 s_full = Vec3::Zero();
  const Eigen::VectorXd& s = svd.singularValues();
  for (Eigen::Index i = 0; i < s.size() && i < 3; ++i) s_full[i] = s[i];
  const double s0 = s_full[0] == 0.0 ? 1.0 : s_full[0];
  // Some direction must be free (the normals hardly reach a third one) and
  // only one (they clearly reach a second).
  if (!(s_full[2] / s0 < 0.15 && s_full[1] / s0 > 0.3)) return std::nullopt;

  Vec3 axis = svd.matrixV().col(2);
  const double norm = axis.norm();
  axis = parts::detail::canonical_sign(axis / (norm == 0.0 ? 1.0 : norm));

  models::JointPrediction pred;
  pred.parent = parent_part.mesh.name;
  pred.child = child_part.mesh.name;
  pred.kind = models::JointKind::PRISMATIC;
  pred.axis = axis;
  pred.origin_xyz = interface;
  pred.limits = estimate_prismatic_limits(child_part.mesh.vertices, axis);
  pred.confidence = 0.85;
  pred.source = "brep:prismatic-walls";
  return pred;
}

}  // namespace detail
}  // namespace vantorel::joints
