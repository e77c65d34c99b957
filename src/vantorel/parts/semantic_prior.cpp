/*
 * Finds a motion axis from a part's geometry and recognises joint limits that were never measured.
 * The axis comes from the cylinder faces when they give a finite one; with no such faces, a failed
 * fit or an unusable result, control passes to the principal axes, of which the thinnest direction
 * wins. No state is kept between calls.
 */
#include "vantorel/parts/semantic_prior.h"

#include <cmath>
#include <limits>

#include "vantorel/parts/axis_fit.h"
#include "vantorel/parts/principal_axes.h"

namespace vantorel::parts {
namespace {

std::optional<models::Vec3> cylinder_axis(const models::BRepFeatures& brep) {
  const models::CylinderFeature* seed = nullptr;
  for (const auto& c : brep.cylinders) {
    // The strict comparison keeps the first of equally large faces, and that face sets the sign of
    // the result.
    if (seed == nullptr || c.area > seed->area) seed = &c;
  }
  if (seed == nullptr) return std::nullopt;
  const models::Vec3 axis = unit(average_axis(brep.cylinders, *seed).axis);
  if (axis.allFinite() && axis.norm() > 1e-9) return axis;
  return std::nullopt;
}

std::optional<models::Vec3> thinnest_principal_axis(const models::PartMesh& pm) {
  if (pm.vertices.rows() < 4) return std::nullopt;
  const std::vector<models::Vec3> axes = principal_axes(pm);
  std::optional<models::Vec3> best;
  double best_spread = std::numeric_limits<double>::infinity();
  for (const auto& a : axes) {
    // Projecting the vertices on the axis gives the extent along it: a disc 0.2 across and 0.01
    // thick yields its axle.
    const Eigen::VectorXd t = pm.vertices * a;
    const double spread = t.maxCoeff() - t.minCoeff();
    if (!best || spread < best_spread) {
      best = a;
      best_spread = spread;
    }
  }
  return best;
}

}  // namespace

std::optional<models::Vec3> derive_axis(const models::AssemblyPart& part) {
  const models::PartMesh& pm = part.mesh;
  if (pm.brep && !pm.brep->cylinders.empty()) {
    try {
      if (auto axis = cylinder_axis(*pm.brep)) return axis;
    } catch (const std::exception&) {
      // A failed fit falls through to the inertial path.
    }
  }
  try {
    return thinnest_principal_axis(pm);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool is_placeholder_limits(const models::JointPrediction& joint) {
  if (!joint.limits) return true;
  // A continuous joint that does carry limits is never a placeholder.
  if (joint.kind != models::JointKind::REVOLUTE && joint.kind != models::JointKind::PRISMATIC) return false;
  const auto [lower, upper] = *joint.limits;
  return std::abs(lower - REVOLUTE_PLACEHOLDER.first) < PLACEHOLDER_TOLERANCE &&
         std::abs(upper - REVOLUTE_PLACEHOLDER.second) < PLACEHOLDER_TOLERANCE;
}

}  // namespace vantorel::parts
