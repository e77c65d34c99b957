#include "robotmodel/mesh_inertia.h"

#include <array>
#include <cmath>

#include <Eigen/Geometry>

#include "robotmodel/errors.h"
#include "robotmodel/text.h"

namespace robotmodel {

namespace {

// A closed surface whose volume is below this fraction of its bounding cube
// encloses nothing measurable: the signed sum is rounding noise.
constexpr double kMinVolumeFraction = 1e-12;

// Checks indices and vertices and returns the centre of the bounding box of
// the referenced vertices together with its largest side.
std::pair<Eigen::Vector3d, double> reference_frame(const Eigen::Ref<const VertexArray>& vertices,
                                                   const Eigen::Ref<const FaceArray>& faces) {
  if (faces.rows() == 0) throw RobotModelError("mesh inertia needs at least one triangle");
  const std::int64_t count = vertices.rows();
  Eigen::Vector3d lo = Eigen::Vector3d::Constant(INFINITY);
  Eigen::Vector3d hi = Eigen::Vector3d::Constant(-INFINITY);
  for (Eigen::Index f = 0; f < faces.rows(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const std::int64_t index = faces(f, k);
      if (index < 0 || index >= count) {
        throw RobotModelError("triangle " + std::to_string(f) + " refers to vertex " + std::to_string(index) +
                              " of a mesh with " + std::to_string(count) + " vertices");
      }
      const Eigen::Vector3d p = vertices.row(index).transpose();
      if (!all_finite(p)) {
        throw RobotModelError("vertex " + std::to_string(index) + " (" + format_vec3(p) + ") is not finite");
      }
      lo = lo.cwiseMin(p);
      hi = hi.cwiseMax(p);
    }
  }
  return {0.5 * (lo + hi), (hi - lo).maxCoeff()};
}

// The ten polynomial subexpressions of one triangle's edge coordinates
// (w0, w1, w2): f1 = sum w, f2 = sum w^2 terms, f3 = cubic terms, g = the
// mixed-product helpers, as in Eberly's "Polyhedral Mass Properties".
struct Terms {
  double f1, f2, f3, g0, g1, g2;
};

Terms terms(double w0, double w1, double w2) {
  const double t0 = w0 + w1;
  const double f1 = t0 + w2;
  const double t1 = w0 * w0;
  const double t2 = t1 + w1 * t0;
  const double f2 = t2 + w2 * f1;
  const double f3 = w0 * t1 + w1 * t2 + w2 * f2;
  return {f1, f2, f3, f2 + w0 * (f1 + w0), f2 + w1 * (f1 + w1), f2 + w2 * (f1 + w2)};
}

}  // namespace

InertiaTensor calculate_mesh_inertia_from_triangles(const Eigen::Ref<const VertexArray>& vertices,
                                                    const Eigen::Ref<const FaceArray>& faces, double mass) {
  if (!(mass >= 0.0) || !std::isfinite(mass)) {
    throw RobotPhysicsError("mass must be finite and not negative; got " + format_number(mass));
  }
  // Integrating about a point inside the mesh keeps the moments small and
  // avoids the cancellation of a far-away origin.
  const auto [centre, extent] = reference_frame(vertices, faces);

  // Integrals of 1, x, y, z, x^2, y^2, z^2, xy, yz, zx over the volume.
  std::array<double, 10> in{};
  for (Eigen::Index f = 0; f < faces.rows(); ++f) {
    const Eigen::Vector3d p0 = vertices.row(faces(f, 0)).transpose() - centre;
    const Eigen::Vector3d p1 = vertices.row(faces(f, 1)).transpose() - centre;
    const Eigen::Vector3d p2 = vertices.row(faces(f, 2)).transpose() - centre;
    const Eigen::Vector3d d = (p1 - p0).cross(p2 - p0);
    const Terms x = terms(p0.x(), p1.x(), p2.x());
    const Terms y = terms(p0.y(), p1.y(), p2.y());
    const Terms z = terms(p0.z(), p1.z(), p2.z());
    in[0] += d.x() * x.f1;
    in[1] += d.x() * x.f2;
    in[2] += d.y() * y.f2;
    in[3] += d.z() * z.f2;
    in[4] += d.x() * x.f3;
    in[5] += d.y() * y.f3;
    in[6] += d.z() * z.f3;
    in[7] += d.x() * (p0.y() * x.g0 + p1.y() * x.g1 + p2.y() * x.g2);
    in[8] += d.y() * (p0.z() * y.g0 + p1.z() * y.g1 + p2.z() * y.g2);
    in[9] += d.z() * (p0.x() * z.g0 + p1.x() * z.g1 + p2.x() * z.g2);
  }
  constexpr std::array<double, 10> scale = {1.0 / 6,  1.0 / 24, 1.0 / 24,  1.0 / 24,  1.0 / 60,
                                            1.0 / 60, 1.0 / 60, 1.0 / 120, 1.0 / 120, 1.0 / 120};
  for (std::size_t i = 0; i < in.size(); ++i) in[i] *= scale[i];

  const double volume = in[0];  // signed: negative for a surface wound inside out
  if (!std::isfinite(volume) || std::abs(volume) <= kMinVolumeFraction * extent * extent * extent) {
    throw RobotPhysicsError("the triangles enclose no volume (signed volume " + format_number(volume) +
                            " m^3); the mesh is flat or open");
  }
  // Dividing by the signed volume makes an inside-out surface come out right.
  const double density = mass / volume;
  const Eigen::Vector3d com(in[1] / volume, in[2] / volume, in[3] / volume);
  const double xx = in[4] - volume * com.x() * com.x();
  const double yy = in[5] - volume * com.y() * com.y();
  const double zz = in[6] - volume * com.z() * com.z();
  const double xy = in[7] - volume * com.x() * com.y();
  const double yz = in[8] - volume * com.y() * com.z();
  const double zx = in[9] - volume * com.z() * com.x();
  return InertiaTensor({.ixx = density * (yy + zz),
                        .iyy = density * (xx + zz),
                        .izz = density * (xx + yy),
                        .ixy = -density * xy,
                        .ixz = -density * zx,
                        .iyz = -density * yz});
}

}  // namespace robotmodel
