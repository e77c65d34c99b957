// Bounds, centroids, areas, volume and mass properties (declared in
// measures.h). Topology lives in topology.cpp.

#include "vantorel/mesh/measures.h"

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include "vantorel/mesh/cleanup.h"

namespace vantorel::mesh {

namespace {

// Below this |volume| the integrals give no centre of mass.
constexpr double kZeroVolume = 1e-13;

// Indices are not checked here: the loops below run check_face_indices first, and face_normal
// leaves that to its caller.
inline Vec3 corner(MeshRef mesh, Index f, int k) { return mesh.vertices.row(mesh.faces(f, k)).transpose(); }

// Not normalized: the length is twice the face's area, so the area code halves it, and the
// direction follows the right-hand rule. Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1), an area
// of 0.5.
inline Vec3 face_cross(MeshRef mesh, Index f) {
  const Vec3 a = corner(mesh, f, 0);
  return (corner(mesh, f, 1) - a).cross(corner(mesh, f, 2) - a);
}

// The ten surface integrals of 1, x, y, z, x^2, y^2, z^2, xy, yz, zx over the
// enclosed volume (Eberly, "Polyhedral Mass Properties"), already scaled.
std::array<double, 10> volume_integrals(MeshRef mesh) {
  std::array<double, 10> sum{};
  for (Index f = 0; f < mesh.num_faces(); ++f) {
    const Vec3 p0 = corner(mesh, f, 0);
    const Vec3 p1 = corner(mesh, f, 1);
    const Vec3 p2 = corner(mesh, f, 2);
    // Left unnormalized, so it carries both the area weight and the side the face looks to;
    // reversing a face negates all its contributions.
    const Vec3 n = (p1 - p0).cross(p2 - p0);
    const Eigen::Array3d a0 = p0.array();
    const Eigen::Array3d a1 = p1.array();
    const Eigen::Array3d a2 = p2.array();
    // f1, f2 and f3 are the sums of all products of degree 1, 2 and 3 of the three corner
    // coordinates, axis by axis, each built from the one before. Coordinates 0, 1, 2 give 3, 7 and
    // 15, and then g0, g1, g2 are 7, 11 and 17.
    const Eigen::Array3d f1 = a0 + a1 + a2;
    const Eigen::Array3d f2 = a0 * a0 + a1 * a1 + a0 * a1 + a2 * f1;
    const Eigen::Array3d f3 = a0 * a0 * a0 + a0 * a0 * a1 + a0 * a1 * a1 + a1 * a1 * a1 + a2 * f2;
    const Eigen::Array3d g0 = f2 + (a0 + f1) * a0;
    const Eigen::Array3d g1 = f2 + (a1 + f1) * a1;
    const Eigen::Array3d g2 = f2 + (a2 + f1) * a2;
    sum[0] += n.x() * f1.x();
    for (int i = 0; i < 3; ++i) {
      sum[1 + i] += n(i) * f2(i);
      sum[4 + i] += n(i) * f3(i);
      // The next axis in cyclic order, so slots 7, 8 and 9 hold xy, yz and zx; integrate relies on
      // that order.
      const int j = (i + 1) % 3;
      sum[7 + i] += n(i) * (a0(j) * g0(i) + a1(j) * g1(i) + a2(j) * g2(i));
    }
  }
  // For the cube from 0 to 1, only the two triangles at x = 1 add to the x terms: 6/6 gives volume
  // 1, 12/24 gives 1/2 for x, and 20/60 gives 1/3 for x^2.
  constexpr std::array<double, 10> kScale = {1.0 / 6,   1.0 / 24,  1.0 / 24,  1.0 / 24,  1.0 / 60,
                                             1.0 / 60,  1.0 / 60,  1.0 / 120, 1.0 / 120, 1.0 / 120};
  for (int i = 0; i < 10; ++i) sum[i] *= kScale[i];
  return sum;
}

// Shared by the strict and lenient forms. It judges nothing, so volume and mass come out negative
// for a mesh wound inward.
MassProperties integrate(MeshRef mesh, double density) {
  check_face_indices(mesh);
  const std::array<double, 10> in = volume_integrals(mesh);
  MassProperties out;
  out.volume = in[0];
  out.mass = density * out.volume;
  const double v = out.volume;
  // The absolute value lets an inward mesh keep its true centre, since the signs of integral and
  // volume cancel in the division.
  const Vec3 c = std::abs(v) < kZeroVolume ? area_centroid(mesh) : Vec3(in[1] / v, in[2] / v, in[3] / v);
  out.center_mass = c;
  Eigen::Matrix3d& t = out.inertia;
  // The integrals are taken about the origin; subtracting v times the squared distances moves them
  // to the centre. For the cube from 0 to 1 this is 1/3 + 1/3 - (1/4 + 1/4) = 1/6.
  t(0, 0) = in[5] + in[6] - v * (c.y() * c.y() + c.z() * c.z());
  t(1, 1) = in[4] + in[6] - v * (c.x() * c.x() + c.z() * c.z());
  t(2, 2) = in[4] + in[5] - v * (c.x() * c.x() + c.y() * c.y());
  t(0, 1) = t(1, 0) = -(in[7] - v * c.x() * c.y());
  t(1, 2) = t(2, 1) = -(in[8] - v * c.y() * c.z());
  t(0, 2) = t(2, 0) = -(in[9] - v * c.x() * c.z());
  // Density comes last because the terms above are weighted by volume, not mass.
  t *= density;
  return out;
}

}  // namespace

std::optional<Bounds> bounds(MeshRef mesh) {
  check_face_indices(mesh);
  if (mesh.num_faces() == 0) return std::nullopt;
  // An inside-out box, so the first corner replaces both ends.
  Bounds b{Vec3::Constant(std::numeric_limits<double>::infinity()),
           Vec3::Constant(-std::numeric_limits<double>::infinity())};
  const Index* f = mesh.faces.data();
  for (Index i = 0; i < mesh.faces.size(); ++i) {
    const auto row = mesh.vertices.row(f[i]).transpose();
    // NaN propagates like a plain min/max over the array would.
    for (int k = 0; k < 3; ++k) {
      // A stored NaN stays, because every comparison with it is false.
      if (std::isnan(row(k)) || row(k) < b.min(k)) b.min(k) = row(k);
      if (std::isnan(row(k)) || row(k) > b.max(k)) b.max(k) = row(k);
    }
  }
  return b;
}

std::optional<Bounds> vertex_bounds(const Vertices& vertices) {
  if (vertices.rows() == 0) return std::nullopt;
  // Without NaN, `x < m ? x : m` is what the loop below does, and it needs no
  // branch (ties keep the earlier value, as there, so -0 and 0 come out the
  // same); NaN is looked for on the way and sends the work to that loop.
  const double* x = vertices.data();
  // Both ends start from the first row, so the loop begins at element 3. It steps through packed
  // x, y, z triples and so depends on row-major storage.
  double lo0 = x[0], lo1 = x[1], lo2 = x[2];
  double hi0 = x[0], hi1 = x[1], hi2 = x[2];
  bool nan = x[0] != x[0] || x[1] != x[1] || x[2] != x[2];
  for (Index i = 3; i < vertices.size(); i += 3) {
    const double a = x[i];
    const double b = x[i + 1];
    const double c = x[i + 2];
    lo0 = a < lo0 ? a : lo0;
    lo1 = b < lo1 ? b : lo1;
    lo2 = c < lo2 ? c : lo2;
    hi0 = a > hi0 ? a : hi0;
    hi1 = b > hi1 ? b : hi1;
    hi2 = c > hi2 ? c : hi2;
    // Bitwise operators evaluate all three tests without short-circuit branches.
    nan |= (a != a) | (b != b) | (c != c);
  }
  if (!nan) return Bounds{Vec3(lo0, lo1, lo2), Vec3(hi0, hi1, hi2)};
  // Starts over from the first row: the fast pass drops a later NaN, as `a < lo0` is false for it.
  Bounds b{vertices.row(0).transpose(), vertices.row(0).transpose()};
  for (Index i = 1; i < vertices.rows(); ++i) {
    for (int k = 0; k < 3; ++k) {
      const double x = vertices(i, k);
      if (std::isnan(x) || x < b.min(k)) b.min(k) = x;
      if (std::isnan(x) || x > b.max(k)) b.max(k) = x;
    }
  }
  return b;
}

Vec3 vertex_centroid(const Vertices& vertices) {
  if (vertices.rows() == 0) return Vec3::Zero();
  return vertices.colwise().mean().transpose();
}

Vec3 area_centroid(MeshRef mesh) {
  check_face_indices(mesh);
  Vec3 weighted = Vec3::Zero();
  double total = 0.0;
  for (Index f = 0; f < mesh.num_faces(); ++f) {
    const double a = 0.5 * face_cross(mesh, f).norm();
    weighted += a * (corner(mesh, f, 0) + corner(mesh, f, 1) + corner(mesh, f, 2)) / 3.0;
    total += a;
  }
  // Written as a negation so that a NaN total also takes the fallback, which averages unused
  // vertices too.
  if (!(total > 0.0)) return vertex_centroid(mesh.vertices);
  return weighted / total;
}

double area(MeshRef mesh) { return face_areas(mesh).sum(); }

Eigen::VectorXd face_areas(MeshRef mesh) {
  check_face_indices(mesh);
  Eigen::VectorXd out(mesh.num_faces());
  for (Index f = 0; f < mesh.num_faces(); ++f) out(f) = 0.5 * face_cross(mesh, f).norm();
  return out;
}

Vertices face_centroids(MeshRef mesh) {
  check_face_indices(mesh);
  Vertices out(mesh.num_faces(), 3);
  for (Index f = 0; f < mesh.num_faces(); ++f) {
    out.row(f) = ((corner(mesh, f, 0) + corner(mesh, f, 1) + corner(mesh, f, 2)) / 3.0).transpose();
  }
  return out;
}

Vec3 face_normal(MeshRef mesh, Index f) {
  if (f < 0) return Vec3::Zero();
  const Vec3 n = face_cross(mesh, f);
  const double len = n.norm();
  // A zero, infinite or NaN length gives the zero vector instead of a division that spreads NaN.
  return len > 0.0 && std::isfinite(len) ? Vec3(n / len) : Vec3::Zero();
}

Vertices face_normals(MeshRef mesh) {
  check_face_indices(mesh);
  Vertices out(mesh.num_faces(), 3);
  for (Index f = 0; f < mesh.num_faces(); ++f) out.row(f) = face_normal(mesh, f).transpose();
  return out;
}

double signed_volume(MeshRef mesh) {
  check_face_indices(mesh);
  double sum = 0.0;
  for (Index f = 0; f < mesh.num_faces(); ++f) {
    // A face's flux is half the cross product's x times the mean corner x, hence the final
    // division by 2 * 3 = 6. On a unit cube about the origin, each of the four triangles facing
    // along x adds 1.5, and 6 / 6 = 1.
    const double xs = mesh.vertices(mesh.faces(f, 0), 0) + mesh.vertices(mesh.faces(f, 1), 0) +
                      mesh.vertices(mesh.faces(f, 2), 0);
    sum += face_cross(mesh, f).x() * xs;
  }
  return sum / 6.0;
}

MassProperties mass_properties(MeshRef mesh, double density) {
  if (!is_watertight(mesh)) {
    throw MeshError("mass properties need a watertight mesh (" + std::to_string(mesh.num_faces()) + " faces)");
  }
  MassProperties out = integrate(mesh, density);
  // A closed mesh wound inward passes the watertight test and is stopped here, as is a NaN volume.
  if (!(out.volume > 0.0)) {
    throw MeshError("mesh encloses no positive volume (volume " + std::to_string(out.volume) + ")");
  }
  return out;
}

MassProperties mass_properties_lenient(MeshRef mesh, double density) { return integrate(mesh, density); }

PrincipalAxes principal_axes(const Eigen::Matrix3d& inertia) {
  // Eigen's solver reads only the lower triangle and returns the eigenvalues in increasing order.
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(inertia);
  PrincipalAxes out;
  out.moments = solver.eigenvalues();
  out.axes = solver.eigenvectors();
  for (int c = 0; c < 3; ++c) {
    Eigen::Index largest = 0;
    out.axes.col(c).cwiseAbs().maxCoeff(&largest);
    // An eigenvector's sign is arbitrary: (0.6, -0.8, 0) becomes (-0.6, 0.8, 0). Columns are
    // flipped one by one, so the three need not form a right-handed frame.
    if (out.axes(largest, c) < 0.0) out.axes.col(c) *= -1.0;
  }
  return out;
}

}  // namespace vantorel::mesh
