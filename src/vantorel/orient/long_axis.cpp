/*
 * Measures the shape of an assembly from its vertices alone and snaps directions to world axes.
 * principal_long_axis draws a sample with all_vertices and passes it to sample_long_axis, so a
 * caller already holding a sample can skip the first step. assembly_axis_aligned reads the full
 * vertex set instead, and snap_up_if_axis_aligned rests on its answer. Tolerances in degrees are
 * turned into cosines, so a larger dot product means a closer axis.
 */
#include "vantorel/orient/long_axis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "vantorel/mesh/measures.h"
#include "vantorel/orient/common.h"

namespace vantorel::orient {

namespace {

double cos_deg(double deg) { return std::cos(deg * std::numbers::pi / 180.0); }

}  // namespace

std::optional<models::Vertices> all_vertices(const std::vector<models::AssemblyPart>& parts, Eigen::Index cap) {
  Eigen::Index m = 0;
  for (const auto& p : parts) m += p.mesh.vertices.rows();
  if (m == 0) return std::nullopt;
  if (m <= cap) return detail::stack_vertices(parts);
  // Evenly spaced over [0, m - 1] of the parts' vertices stacked in part
  // order, both ends included, each truncated; read in place, since the
  // sample is a small share of the stack. The indices only grow, so the
  // part holding one is found by walking on.
  models::Vertices out(cap, 3);
  // With m = 40001 and cap = 40000 the step is just over 1: row 39998 reads index 39998, the last
  // row reads 40000, and only 39999 is skipped. A cap of 1 gives step 0 and so the first vertex.
  const double step = cap > 1 ? static_cast<double>(m - 1) / static_cast<double>(cap - 1) : 0.0;
  // `part` and `first` must advance together: passing a part adds its row count to `first`, and an
  // empty part adds 0 and is stepped over. Since idx is at most m - 1, the walk ends inside a part
  // that has vertices.
  std::size_t part = 0;
  Eigen::Index first = 0;  // the stacked row of parts[part]'s first vertex
  for (Eigen::Index i = 0; i < cap; ++i) {
    // The last index is set outright, since rounding in i * step could truncate it to m - 2.
    const Eigen::Index idx =
        (i == cap - 1 && cap > 1) ? m - 1 : static_cast<Eigen::Index>(static_cast<double>(i) * step);
    while (idx >= first + parts[part].mesh.vertices.rows()) first += parts[part++].mesh.vertices.rows();
    out.row(i) = parts[part].mesh.vertices.row(idx - first);
  }
  return out;
}

std::optional<LongAxis> principal_long_axis(const std::vector<models::AssemblyPart>& parts) {
  const auto sample = all_vertices(parts);
  if (!sample) return std::nullopt;
  return sample_long_axis(*sample);
}

std::optional<LongAxis> sample_long_axis(const models::Vertices& sample) {
  if (sample.rows() < 3) return std::nullopt;
  const Eigen::Matrix3d cov = detail::covariance(sample);
  if (!cov.allFinite()) return std::nullopt;
  // Ascending moments: the last is the largest spread.
  const auto pa = mesh::principal_axes(cov);
  const auto axis = detail::unit_if_usable(pa.axes.col(2));
  if (!axis) return std::nullopt;
  // Rounding can leave the moment of a flat direction slightly below zero, which would make the
  // square root NaN.
  const double longest = std::sqrt(std::max(pa.moments[2], 0.0));
  const double second = std::sqrt(std::max(pa.moments[1], 0.0));
  const double elongation = second > 1e-9 ? longest / second : std::numeric_limits<double>::infinity();
  return LongAxis{*axis, elongation};
}

models::Vec3 orient_long_axis_sign(const std::vector<models::AssemblyPart>& /*parts*/, const models::Vec3& axis) {
  Eigen::Index dominant = 0;
  for (Eigen::Index k = 1; k < 3; ++k) {
    if (std::abs(axis[k]) > std::abs(axis[dominant])) dominant = k;
  }
  return axis[dominant] < 0.0 ? models::Vec3(-axis) : axis;
}

bool assembly_axis_aligned(const std::vector<models::AssemblyPart>& parts, double tol_deg) {
  // Two passes over the parts' own arrays, without stacking a copy.
  Eigen::Index count = 0;
  Eigen::RowVector3d sum = Eigen::RowVector3d::Zero();
  for (const auto& p : parts) {
    count += p.mesh.vertices.rows();
    sum += p.mesh.vertices.colwise().sum();
  }
  if (count < 3) return false;
  const Eigen::RowVector3d mean = sum / static_cast<double>(count);
  Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
  for (const auto& p : parts) {
    if (p.mesh.vertices.rows() == 0) continue;
    // Each part is centred on the mean of all vertices, not its own, so the distances between
    // parts count toward the spread.
    const models::Vertices centred = p.mesh.vertices.rowwise() - mean;
    cov.noalias() += centred.transpose() * centred;
  }
  cov /= static_cast<double>(count - 1);
  // A covariance that cannot be decomposed answers false.
  if (!cov.allFinite()) return false;
  const auto pa = mesh::principal_axes(cov);
  const double threshold = cos_deg(tol_deg);
  for (int c = 0; c < 3; ++c) {
    const auto v = detail::unit_if_usable(pa.axes.col(c));
    if (!v) return false;
    // The largest absolute component is the cosine of the angle to the nearest world axis, so
    // either sign passes.
    if (v->cwiseAbs().maxCoeff() < threshold) return false;
  }
  return true;
}

models::Vec3 snap_up_if_axis_aligned(const models::Vec3& up, const std::vector<models::AssemblyPart>& parts) {
  if (!assembly_axis_aligned(parts)) return up;
  Eigen::Index k = 0;
  for (Eigen::Index i = 1; i < 3; ++i) {
    if (std::abs(up[i]) > std::abs(up[k])) k = i;
  }
  models::Vec3 snapped = models::Vec3::Zero();
  snapped[k] = up[k] >= 0.0 ? 1.0 : -1.0;
  // cos 15 degrees is about 0.966: an `up` 10 degrees off (0.985) snaps, one 20 degrees off
  // (0.940) is kept.
  return std::abs(up.dot(snapped)) > cos_deg(15.0) ? snapped : up;
}

models::Vec3 snap_to_canonical(const models::Vec3& up, double tol_deg) {
  const double n = up.norm();
  if (n < 1e-9) return up;
  const models::Vec3 u = up / n;
  static const std::array<models::Vec3, 6> kCanonical = {models::Vec3(1, 0, 0),  models::Vec3(0, 1, 0),
                                                         models::Vec3(0, 0, 1),  models::Vec3(-1, 0, 0),
                                                         models::Vec3(0, -1, 0), models::Vec3(0, 0, -1)};
  const models::Vec3* best = nullptr;
  // Starting at the threshold lets one strict comparison do both jobs: an axis must lie inside the
  // tolerance and beat the earlier ones. At 18 degrees the bar is 0.951; (1, 1, 0) reaches only
  // 0.707, so it comes back normalised.
  double best_dot = cos_deg(tol_deg);
  for (const auto& axis : kCanonical) {
    const double d = u.dot(axis);
    if (d > best_dot) {
      best = &axis;
      best_dot = d;
    }
  }
  return best ? *best : u;
}

}  // namespace vantorel::orient
