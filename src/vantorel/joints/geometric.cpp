// The mesh-only joint classifier: which test confirms what, and the records
// it builds.

#include "vantorel/joints/geometric.h"

#include <algorithm>
#include <string>

#include "vantorel/joints/brep_axis.h"
#include "vantorel/joints/limits.h"
#include "vantorel/mesh/measure_cache.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::joints {

using models::JointKind;
using models::JointPrediction;
using models::Vec3;

namespace {

// Confidence is a flat 0.5, the same value as the floor of revolute_prediction.
JointPrediction fixed_prediction(std::string_view parent_name, std::string_view child_name, const Vec3& origin,
                                 std::string_view source) {
  JointPrediction pred;
  pred.parent = std::string(parent_name);
  pred.child = std::string(child_name);
  pred.kind = JointKind::FIXED;
  pred.origin_xyz = origin;
  pred.confidence = 0.5;
  pred.source = std::string(source);
  return pred;
}

}  // namespace

// Builds the shape for a single answer. To classify one child at several interfaces, keep a
// ChildShape and call its classify, which reuses the samples and the tree.
JointPrediction classify_joint(std::string_view parent_name, std::string_view child_name,
                               mesh::MeshRef child_mesh, const Vec3& interface_xyz,
                               std::optional<double> assembly_diag) {
  return ChildShape(child_name, child_mesh, assembly_diag).classify(parent_name, child_name, interface_xyz);
}

// Does the work that does not depend on the interface. A linear name leaves the sample, the tree
// and the whole-part result unset, so classify must check the name before it uses them.
ChildShape::ChildShape(std::string_view child_name, mesh::MeshRef child_mesh,
                       std::optional<double> assembly_diag)
    : linear_name_(name_is_linear(child_name)) {
  // A named linear body costs no geometry, however symmetric it is.
  if (linear_name_) return;
  const mesh::MassProperties props = mesh::shared_mass_properties_lenient(child_mesh);
  const Vec3 com = props.center_mass;
  full_sample_ = detail::surface_sample(child_mesh, kNSamples);
  const double full_radius = detail::bounding_radius(child_mesh);
  // One dense tree serves both tests.
  tree_.emplace(detail::surface_sample(child_mesh, detail::kSurfaceTreeSamples));

  // The whole part as a solid of revolution, hinged on the line through its
  // centre of mass; small shaft-like hardware is left to the local test.
  if (const auto whole = detail::whole_part_axis_from_inertia(props.inertia)) {
    // Tests the sample against the dense tree about the axis through the centre of mass, so both
    // must be built before this point.
    const double residual = detail::symmetry_residual(*tree_, whole->axis, com, full_sample_, full_radius, kWholeResidualTol);
    if (residual <= kWholeResidualTol && !detail::is_shaft_like(child_mesh, whole->axis, assembly_diag)) {
      // The confidence rises with the moment score: a score of 0.8 gives 0.6 + 0.28 = 0.88.
      whole_ = Whole{whole->axis, com, 0.6 + 0.35 * whole->moment_score};
    }
  }
}

// The order of the tests is the priority: linear name, whole-part symmetry, local circularity,
// then the fixed default. The interface selects the neighbourhood for the local test, but for a
// whole-part hinge it only moves the origin along the axis.
JointPrediction ChildShape::classify(std::string_view parent_name, std::string_view child_name,
                                     const Vec3& interface) const {
  if (linear_name_) return fixed_prediction(parent_name, child_name, interface, "geometric:fixed-linear-body");
  if (whole_) {
    return detail::revolute_prediction(parent_name, child_name, whole_->axis, whole_->com, interface,
                                       whole_->confidence, "geometric:whole-symmetry");
  }
  // The contact neighbourhood alone: the boss or collar of an irregular link.
  if (const auto local = detail::local_axis_from_sample(full_sample_, interface, *tree_)) {
    // The confidence falls linearly with the spread: 0.90 at cv 0, 0.725 at half the tolerance and
    // 0.55 at the tolerance itself.
    if (local->cv <= kLocalCvTol) {
      return detail::revolute_prediction(parent_name, child_name, local->axis, local->center, interface,
                                         0.55 + 0.35 * (1.0 - local->cv / kLocalCvTol),
                                         "geometric:local-circularity");
    }
  }
  return fixed_prediction(parent_name, child_name, interface, std::string(FIXED_DEFAULT_SOURCE));
}

namespace detail {

// Places the hinge at the point of the axis line nearest to the interface. With centre (0, 0, 0),
// axis Z and interface (0.05, 0, 0.2), the origin becomes (0, 0, 0.2). The axis must have unit
// length, or the projection is scaled by its squared length.
JointPrediction revolute_prediction(std::string_view parent_name, std::string_view child_name, const Vec3& axis,
                                    const Vec3& center, const Vec3& interface, double confidence,
                                    std::string_view source) {
  const Vec3 hinge = center + (interface - center).dot(axis) * axis;
  JointPrediction pred;
  pred.parent = std::string(parent_name);
  pred.child = std::string(child_name);
  pred.kind = JointKind::REVOLUTE;
  pred.axis = axis;
  pred.origin_xyz = hinge;
  pred.limits = kRevoluteDefaultLimits;
  pred.confidence = std::clamp(confidence, 0.5, 0.95);
  pred.source = std::string(source);
  return pred;
}

bool is_shaft_like(mesh::MeshRef mesh, const Vec3& axis, std::optional<double> assembly_diag) {
  // The negated comparison also catches a NaN diagonal. Without a usable assembly size nothing
  // counts as small, so the whole-part result stands.
  if (!assembly_diag || !(*assembly_diag > 0.0)) return false;
  const std::optional<Vec3> v = normalize(axis);
  if (!v) return false;
  const mesh::Vertices& c = mesh.vertices;
  if (c.rows() < 4) return false;
  // Any NaN coordinate fails every comparison below: never shaft-like.
  if (c.hasNaN()) return false;
  // The axis is taken through the mean of the vertices, not the centre of mass. This shift does
  // not change the axial length, but the diameter is measured from this line.
  const Eigen::RowVector3d mean = c.colwise().mean();
  const mesh::Vertices rel = c.rowwise() - mean;
  const Eigen::VectorXd along = rel * *v;
  const double axial_len = along.maxCoeff() - along.minCoeff();
  // Removes the axial part of each vertex offset; twice the largest remaining distance is the
  // diameter.
  const double diameter = 2.0 * (rel - along * v->transpose()).rowwise().norm().maxCoeff();
  // Keeps the aspect ratio below from dividing by zero when all vertices lie on the axis.
  if (diameter <= 1e-09) return false;
  const bool elongated = axial_len / diameter > kShaftAspectTol;
  const bool small = diameter < kShaftMaxDiameterFraction * *assembly_diag;
  // Both conditions are needed: a long part that is thick relative to the assembly keeps its
  // whole-part hinge, and so does a small but stubby one.
  return elongated && small;
}

}  // namespace detail
}  // namespace vantorel::joints
