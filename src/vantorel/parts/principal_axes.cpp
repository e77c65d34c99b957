// Principal axes of a part and the snap of a fitted axis onto them.

#include "vantorel/parts/principal_axes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include <Eigen/Eigenvalues>

#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measure_cache.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/parts/axis_fit.h"

namespace vantorel::parts {

using models::Vec3;

namespace {

// The inertial axes of the closed mesh (or of the hull of an open one);
// fewer than three entries when inertia gives no usable axes. Throws when
// the mesh library cannot build the hull.
std::vector<Vec3> inertial_axes(const models::PartMesh& part_mesh) {
  const auto n = part_mesh.vertices.rows();
  // Out-of-range indices would read outside the vertex array: such faces
  // make the mesh unusable, as a refused array would.
  if (part_mesh.faces && part_mesh.faces->size() > 0 &&
      (part_mesh.faces->minCoeff() < 0 || part_mesh.faces->maxCoeff() >= n)) {
    return {};
  }
  mesh::TriMesh tri = mesh::part_trimesh(part_mesh);
  if (!mesh::is_watertight(tri)) tri = *mesh::shared_convex_hull(part_mesh.vertices);
  const mesh::MassProperties props = mesh::shared_mass_properties_lenient(tri);
  // An inside-out closed mesh integrates to a negated tensor; turning it
  // back keeps the ascending order of the moments meaningful.
  const Eigen::Matrix3d inertia = props.volume < 0.0 ? Eigen::Matrix3d(-props.inertia) : props.inertia;
  if (!inertia.allFinite()) return {};
  const mesh::PrincipalAxes principal = mesh::principal_axes(inertia);
  std::vector<Vec3> axes;
  for (int i = 0; i < 3; ++i) {
    const Vec3 v = principal.axes.col(i);
    if (v.allFinite() && v.norm() > 1e-09) axes.push_back(unit(v));
  }
  return axes;
}

}  // namespace

namespace detail {

Vec3 canonical_sign(const Vec3& v) {
  Eigen::Index largest = 0;
  for (Eigen::Index i = 1; i < 3; ++i) {
    if (std::abs(v[i]) > std::abs(v[largest])) largest = i;
  }
  return v[largest] < 0.0 ? Vec3(-v) : v;
}

std::vector<Vec3> vertex_pca_axes(const models::Vertices& vertices) {
  // Non-finite coordinates are where a singular value decomposition fails
  // to converge: no axes.
  if (vertices.rows() < 3 || !vertices.allFinite()) return {};
  const Eigen::RowVector3d mean = vertices.colwise().mean();
  const auto centred = vertices.rowwise() - mean;
  // The right singular vectors of the centred points are the eigenvectors of
  // their 3 x 3 scatter, which costs one pass instead of an N x 3 SVD.
  const Eigen::Matrix3d scatter = centred.transpose() * centred;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(scatter);
  if (solver.info() != Eigen::Success) return {};
  std::vector<Vec3> axes;
  for (int i = 2; i >= 0; --i) axes.push_back(unit(canonical_sign(solver.eigenvectors().col(i))));
  return axes;
}

Vec3 snap_to_principal(const Vec3& axis, const models::PartMesh& part_mesh) {
  return nearest_principal_axis(axis, part_mesh, kPrincipalSnapDeg).value_or(axis);
}

}  // namespace detail

std::optional<Vec3> nearest_principal_axis(const Vec3& axis, const models::PartMesh& part_mesh, double max_deg) {
  const double length = axis.norm();
  if (!(length >= 1e-9)) return std::nullopt;
  const Vec3 direction = axis / length;
  std::optional<Vec3> best;
  double best_dot = -1.0;
  for (const Vec3& c : principal_axes(part_mesh)) {
    const double dot = direction.dot(c);
    const double d = std::abs(dot);
    if (d > best_dot) {
      best_dot = d;
      best = dot >= 0.0 ? c : Vec3(-c);
    }
  }
  if (!best) return std::nullopt;
  const double angle = std::acos(std::clamp(best_dot, -1.0, 1.0)) * 180.0 / std::numbers::pi;
  if (angle <= max_deg) return best;
  return std::nullopt;
}

std::vector<Vec3> principal_axes(const models::PartMesh& part_mesh) {
  try {
    std::vector<Vec3> axes = inertial_axes(part_mesh);
    if (axes.size() == 3) return axes;
  } catch (const std::exception&) {
    // The inertial path gives no signal (a hull that cannot be built from
    // flat or too few points, a failed integral): fall back to the vertices.
  }
  return detail::vertex_pca_axes(part_mesh.vertices);
}

}  // namespace vantorel::parts
