// Rotational symmetry and circularity tests of the mesh-only classifier.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

#include <Eigen/Geometry>
#include <Eigen/SVD>

#include "vantorel/joints/brep_axis.h"
#include "vantorel/joints/geometric.h"
#include "vantorel/mesh/measure_cache.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/sample.h"
#include "vantorel/parts/principal_axes.h"

namespace vantorel::joints::detail {

using mesh::Index;
using mesh::Points;
using models::Vec3;

mesh::Points surface_sample(mesh::MeshRef mesh, Index n) { return mesh::sample_or_vertices(mesh, n); }

SurfaceTree::SurfaceTree(mesh::Points points) : points_(std::move(points)), tree_(points_) {}

Eigen::VectorXd SurfaceTree::nearest_distances(const Points& queries) const {
  // Only distances are needed, not which of equally near points is nearest:
  // the bounded search skips the tie-breaking (an empty tree gives +inf).
  const std::vector<mesh::Neighbor> nearest =
      tree_.nearest_batch(queries, std::numeric_limits<double>::infinity());
  Eigen::VectorXd out(queries.rows());
  for (Index i = 0; i < queries.rows(); ++i) out[i] = nearest[static_cast<std::size_t>(i)].distance;
  return out;
}

SurfaceTree surface_tree(mesh::MeshRef mesh, Index n) { return SurfaceTree(surface_sample(mesh, n)); }

double bounding_radius(mesh::MeshRef mesh) {
  // The box of the vertices the faces use; a mesh without faces is measured
  // by all of its vertices rather than refused.
  std::optional<mesh::Bounds> box = mesh::bounds(mesh);
  if (!box) box = mesh::vertex_bounds(mesh.vertices);
  if (!box) return 1.0;
  const double r = box->diagonal() / 2.0;
  return r == 0.0 ? 1.0 : r;
}

std::optional<Vec3> normalize(const Vec3& v) {
  const double n = v.norm();
  if (n < 1e-09) return std::nullopt;
  return Vec3(v / n);
}

double symmetry_residual(const SurfaceTree& tree, const Vec3& axis, const Vec3& center, const Points& points,
                         double radius, double stop_above) {
  if (radius <= 0.0 || points.rows() == 0) return std::numeric_limits<double>::infinity();
  const Vec3 a = axis.normalized();
  const Points centred = points.rowwise() - center.transpose();
  double worst = 0.0;
  for (double angle_deg : kSymmetryAnglesDeg) {
    const Eigen::Matrix3d r = Eigen::AngleAxisd(angle_deg * std::numbers::pi / 180.0, a).toRotationMatrix();
    const Points turned = (centred * r.transpose()).rowwise() + center.transpose();
    const double value = tree.nearest_distances(turned).mean() / radius;
    // Keeps `worst` on a NaN value, as taking the larger of the two does.
    if (value > worst) worst = value;
    // Past the caller's tolerance no later angle changes its answer.
    if (worst > stop_above) break;
  }
  return worst;
}

std::optional<WholePartCandidate> whole_part_axis_from_inertia(const Eigen::Matrix3d& inertia) {
  if (!inertia.allFinite()) return std::nullopt;
  const mesh::PrincipalAxes principal = mesh::principal_axes(inertia);
  const Vec3& l = principal.moments;
  double scale = l.cwiseAbs().maxCoeff();
  if (scale == 0.0) scale = 1.0;
  const Vec3 e = l / scale;
  // Each gap is keyed by the moment the pair leaves out, the candidate axis;
  // keys are tried in the order 2, 0, 1 and the first smallest wins. So a
  // disc (two small moments equal) or a sphere gives the largest-moment
  // axis, a rod (two large moments equal) the smallest-moment axis.
  const std::array<std::pair<int, double>, 3> gaps = {
      {{2, std::abs(e[0] - e[1])}, {0, std::abs(e[1] - e[2])}, {1, std::abs(e[0] - e[2])}}};
  auto best = gaps[0];
  for (const auto& g : gaps) {
    if (g.second < best.second) best = g;
  }
  if (best.second > kMomentEqualTol) return std::nullopt;
  const std::optional<Vec3> axis = normalize(principal.axes.col(best.first));
  if (!axis) return std::nullopt;
  return WholePartCandidate{*axis, 1.0 - best.second / kMomentEqualTol};
}

std::optional<WholePartCandidate> whole_part_axis(mesh::MeshRef mesh) {
  return whole_part_axis_from_inertia(mesh::shared_mass_properties_lenient(mesh).inertia);
}

namespace {

// The k sample rows nearest `interface`, nearest first (ties by row).
Points nearest_rows(const Points& sample, const Vec3& interface, Index k) {
  Eigen::VectorXd dist = (sample.rowwise() - interface.transpose()).rowwise().norm();
  // A NaN distance would break the ordering; such a point sorts last.
  for (Index i = 0; i < dist.size(); ++i) {
    if (std::isnan(dist[i])) dist[i] = std::numeric_limits<double>::infinity();
  }
  std::vector<Index> order(static_cast<std::size_t>(sample.rows()));
  std::iota(order.begin(), order.end(), Index{0});
  std::partial_sort(order.begin(), order.begin() + k, order.end(), [&](Index a, Index b) {
    return dist[a] < dist[b] || (dist[a] == dist[b] && a < b);
  });
  Points nbr(k, 3);
  for (Index i = 0; i < k; ++i) nbr.row(i) = sample.row(order[static_cast<std::size_t>(i)]);
  return nbr;
}

}  // namespace

namespace {

// The sample points nearest the contact a local axis is read from.
Points neighbourhood(const Points& sample, const Vec3& interface) {
  const Index k = std::max<Index>(12, static_cast<Index>(static_cast<double>(sample.rows()) * kNeighborhoodFraction));
  return nearest_rows(sample, interface, k);
}

// The principal direction about which `nbr` lies most nearly on a circle.
std::optional<LocalCandidate> most_circular_in(const Points& nbr) {
  const Vec3 center = nbr.colwise().mean().transpose();
  const Eigen::MatrixXd centred = nbr.rowwise() - center.transpose();
  // Non-finite coordinates are where the decomposition fails to converge.
  if (!centred.allFinite()) return std::nullopt;
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(centred, Eigen::ComputeThinV);

  std::optional<LocalCandidate> best;
  for (Index col = 0; col < svd.matrixV().cols(); ++col) {
    const std::optional<Vec3> axis = normalize(parts::detail::canonical_sign(svd.matrixV().col(col)));
    if (!axis) continue;
    const Eigen::VectorXd along = centred * *axis;
    const Eigen::VectorXd r = (centred - along * axis->transpose()).rowwise().norm();
    const double mean_r = r.mean();
    if (mean_r <= 1e-09) continue;
    const double cv = std::sqrt((r.array() - mean_r).square().mean()) / mean_r;
    if (!best || cv < best->cv) best = LocalCandidate{*axis, center, cv};
  }
  return best;
}

}  // namespace

std::optional<LocalCandidate> most_circular_direction(const Points& sample, const Vec3& interface) {
  if (sample.rows() < 16) return std::nullopt;
  return most_circular_in(neighbourhood(sample, interface));
}

std::optional<LocalCandidate> local_axis_from_sample(const Points& sample, const Vec3& interface,
                                                     const SurfaceTree& tree) {
  if (sample.rows() < 16) return std::nullopt;
  const Points nbr = neighbourhood(sample, interface);
  const std::optional<LocalCandidate> best = most_circular_in(nbr);
  if (!best || best->cv > kLocalCvTol) return best;
  // Confirm: the neighbourhood turned about the candidate axis through its
  // own centroid must land back on the part's surface.
  const Eigen::MatrixXd centred = nbr.rowwise() - best->center.transpose();
  const double best_radius = centred.rowwise().norm().maxCoeff();
  const double sym = symmetry_residual(tree, best->axis, best->center, nbr, best_radius, kLocalSymTol);
  if (sym > kLocalSymTol) return std::nullopt;
  return best;
}

std::optional<LocalCandidate> local_axis(mesh::MeshRef mesh, const Vec3& interface, const SurfaceTree& tree) {
  return local_axis_from_sample(surface_sample(mesh, kNSamples), interface, tree);
}

}  // namespace vantorel::joints::detail
