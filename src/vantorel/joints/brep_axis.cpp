// The B-Rep joint classifier's rule order, and the joint records it builds
// from a chosen cylinder face.

#include <algorithm>
#include <cmath>
#include <string>

#include "vantorel/features/brep.h"
#include "vantorel/joints/brep_axis.h"
#include "vantorel/joints/fits.h"
#include "vantorel/joints/limits.h"
#include "vantorel/parts/axis_fit.h"
#include "vantorel/parts/principal_axes.h"

namespace vantorel::joints {

using models::AssemblyPart;
using models::CylinderFeature;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;

namespace {

// A coaxial child/parent face pair, keyed by the child face's area.
struct PairSlot {
  // offer() sets both pointers together, so a test of child alone tells whether the slot is
  // filled. They point into the parts' own cylinder lists and own nothing, so a slot must not
  // outlive those parts.
  const CylinderFeature* child = nullptr;
  const CylinderFeature* parent = nullptr;
  // Strictly larger child faces replace the held pair, so ties keep the
  // earlier child face, then the earlier parent face.
  void offer(const CylinderFeature& c, const CylinderFeature& pc) {
    // The null test lets the first pair in whatever its area, even zero.
    if (child == nullptr || c.area > child->area) {
      child = &c;
      parent = &pc;
    }
  }
  explicit operator bool() const { return child != nullptr; }
};

// Each slot keeps its own largest child face, so the three can name different faces: a child with
// a big loose face and a small running one fills any with the first and running with the second.
struct CoaxialPairs {
  PairSlot any;      // any fit
  PairSlot running;  // running fit
  PairSlot press;    // press fit
};

CoaxialPairs find_coaxial_pairs(const models::BRepFeatures& child, const models::BRepFeatures& parent) {
  CoaxialPairs pairs;
  for (const auto& c : child.cylinders) {
    for (const auto& pc : parent.cylinders) {
      if (!features::axes_are_coaxial(c, pc)) continue;
      const FitResult fit = classify_fit(c, pc);
      // Offered before the fit kind is looked at, so a pair that is neither "revolute" nor "fixed"
      // is held here alone. The telescoping rule needs that for loose gaps.
      pairs.any.offer(c, pc);
      if (fit.kind == "revolute") {
        pairs.running.offer(c, pc);
      } else if (fit.kind == "fixed") {
        pairs.press.offer(c, pc);
      }
    }
  }
  return pairs;
}

// The child's faces on the pair's axis line, then the parent's.
std::vector<CylinderFeature> pair_family(const models::BRepFeatures& child, const models::BRepFeatures& parent,
                                         const PairSlot& slot) {
  // Each side is gathered around its own face of the pair. coaxial_family never returns an empty
  // list, so the result holds at least one face from each part.
  std::vector<CylinderFeature> family = detail::coaxial_family(&child, *slot.child);
  const std::vector<CylinderFeature> parent_family = detail::coaxial_family(&parent, *slot.parent);
  family.insert(family.end(), parent_family.begin(), parent_family.end());
  return family;
}

// Fills what all joint kinds share. Axis, origin and limits stay at their defaults until the
// caller sets them.
JointPrediction base_prediction(const AssemblyPart& parent_part, const AssemblyPart& child_part, JointKind kind,
                                double confidence, std::string_view source) {
  JointPrediction pred;
  pred.parent = parent_part.mesh.name;
  pred.child = child_part.mesh.name;
  pred.kind = kind;
  pred.confidence = confidence;
  pred.source = std::string(source);
  return pred;
}

// Rules on coaxial face pairs: telescoping, running fit, press fit.
std::optional<JointPrediction> classify_coaxial(const AssemblyPart& parent_part, const AssemblyPart& child_part,
                                                const Vec3& interface, std::optional<double> assembly_max_volume) {
  // Both are dereferenced unchecked: classify_brep calls this only when each part has features
  // with at least one cylinder.
  const models::BRepFeatures& child = *child_part.mesh.brep;
  const models::BRepFeatures& parent = *parent_part.mesh.brep;
  const CoaxialPairs pairs = find_coaxial_pairs(child, parent);

  // The largest pair of any fit: a rod sliding in a barrel, when a name
  // says linear motion, even when the gap is too loose for a running fit.
  if (pairs.any && name_may_telescope(child_part.mesh.name, parent_part.mesh.name) &&
      detail::is_telescoping(*pairs.any.child, *pairs.any.parent, child_part, parent_part)) {
    // This must come before the running fit. A child "Rod" in a parent "Cylinder" passes the name
    // gate through the parent, and with a running fit the next rule would make it revolute.
    return detail::prismatic_from_cylinder(parent_part, child_part, *pairs.any.child, interface, 0.88,
                                           "brep:telescoping");
  }
  // Only the child's name vetoes a running fit: a linear-named parent (a
  // rail carrying a turning wheel) does not.
  if (pairs.running && !name_is_linear(child_part.mesh.name)) {
    // The axis is fitted over faces of both parts. When the child's name vetoes this rule, the
    // search goes on to the press fit and then to the later rules.
    return detail::revolute_from_cylinder(parent_part, child_part, *pairs.running.child, interface, 0.9,
                                          "brep:coaxial-pair", pair_family(child, parent, pairs.running));
  }
  if (pairs.press) {
    // The servo test needs only names, so it works without an assembly volume, which the pivot
    // test below requires.
    if (detail::servo_drives_structural(parent_part, child_part)) {
      return detail::revolute_from_cylinder(parent_part, child_part, *pairs.press.child, interface, 0.9,
                                            "brep:servo-output", pair_family(child, parent, pairs.press));
    }
    if (detail::press_is_structural_pivot(parent_part, child_part, assembly_max_volume)) {
      return detail::revolute_from_cylinder(parent_part, child_part, *pairs.press.child, interface, 0.82,
                                            "brep:structural-pivot", pair_family(child, parent, pairs.press));
    }
    JointPrediction pred = base_prediction(parent_part, child_part, JointKind::FIXED, kPressFitConfidence,
                                           "brep:press-fit");
    // A rigid joint sits at the contact point itself, with no projection onto the cylinder's axis.
    pred.origin_xyz = interface;
    return pred;
  }
  return std::nullopt;
}

// A child cylinder whose surface passes through the contact point, mated by
// a parent cylinder: the bearing or boss at the joint.
std::optional<JointPrediction> classify_joint_cylinder(const AssemblyPart& parent_part,
                                                       const AssemblyPart& child_part, const Vec3& interface) {
  const models::BRepFeatures& child = *child_part.mesh.brep;
  const CylinderFeature* chosen = nullptr;
  for (const auto& c : child.cylinders) {
    // The bound is half the radius but at least 3 mm: a 4 mm radius gives 3 mm, a 20 mm radius
    // gives 10 mm.
    const double bound = std::max(0.003, 0.5 * c.radius);
    // Written as a negated <= so that a NaN residual skips the face; a plain > would let it
    // through.
    if (!(detail::on_surface_residual(interface, c) <= bound)) continue;
    if (chosen == nullptr || c.area > chosen->area) chosen = &c;
  }
  if (chosen == nullptr) return std::nullopt;
  const models::BRepFeatures* parent = parent_part.mesh.brep ? &*parent_part.mesh.brep : nullptr;
  // Only the chosen face is tried. If it has no mate the rule gives up, and smaller faces are not
  // tested. A parent without features arrives as null and also ends here.
  if (!detail::has_mating_shaft(parent, *chosen)) return std::nullopt;
  return detail::revolute_from_cylinder(parent_part, child_part, *chosen, interface, 0.8, "brep:joint-cylinder",
                                        detail::coaxial_family(&child, *chosen));
}

}  // namespace

std::optional<JointPrediction> classify_brep(const AssemblyPart& parent_part, const AssemblyPart& child_part,
                                             const Vec3& interface_xyz, std::optional<double> assembly_max_volume) {
  const auto& child = child_part.mesh.brep;
  if (!child) return std::nullopt;
  const auto& parent = parent_part.mesh.brep;
  // A parent without cylinders skips only the coaxial rules; the two rules below still run.
  if (!child->cylinders.empty() && parent && !parent->cylinders.empty()) {
    // A fixed press fit is an answer too, so it ends the search like the moving joints do.
    if (auto pred = classify_coaxial(parent_part, child_part, interface_xyz, assembly_max_volume)) return pred;
  }
  if (auto pred = detail::classify_prismatic(parent_part, child_part, interface_xyz)) return pred;
  return classify_joint_cylinder(parent_part, child_part, interface_xyz);
}

namespace detail {

JointPrediction revolute_from_cylinder(const AssemblyPart& parent_part, const AssemblyPart& child_part,
                                       const CylinderFeature& cyl, const Vec3& interface, double confidence,
                                       std::string_view source, const std::vector<CylinderFeature>& family) {
  // An empty family means cyl alone is fitted. In both cases cyl is the seed the other faces are
  // aligned to.
  const parts::AxisFit fit = family.empty() ? parts::average_axis({cyl}, cyl) : parts::average_axis(family, cyl);
  const Vec3 axis = parts::detail::snap_to_principal(fit.axis, child_part.mesh);
  // Drops the contact point onto the axis line, which takes a unit axis. With the fit origin at
  // zero and axis +Z, a contact at (0.01, 0, 0.05) gives a hinge at (0, 0, 0.05).
  const Vec3 hinge = fit.origin + (interface - fit.origin).dot(axis) * axis;
  JointPrediction pred = base_prediction(parent_part, child_part, JointKind::REVOLUTE, confidence, source);
  pred.axis = axis;
  pred.origin_xyz = hinge;
  pred.limits = kRevoluteDefaultLimits;
  return pred;
}

JointPrediction prismatic_from_cylinder(const AssemblyPart& parent_part, const AssemblyPart& child_part,
                                        const CylinderFeature& cyl, const Vec3& interface, double confidence,
                                        std::string_view source) {
  // The face's own direction is used, without the family fit or the snapping that a revolute axis
  // gets.
  const Vec3 axis = parts::unit(cyl.axis_dir);
  JointPrediction pred = base_prediction(parent_part, child_part, JointKind::PRISMATIC, confidence, source);
  pred.axis = axis;
  // Sliding is the same along any parallel line, so the contact point needs no projection here.
  pred.origin_xyz = interface;
  pred.limits = estimate_prismatic_limits(child_part.mesh.vertices, axis);
  return pred;
}

double perp_distance_to_axis(const Vec3& point, const CylinderFeature& cyl) {
  const double norm = cyl.axis_dir.norm();
  // Dividing a zero direction by 1 keeps it zero, so nothing is subtracted below and the full
  // distance to the axis origin comes back instead of NaN.
  const Vec3 d = cyl.axis_dir / (norm == 0.0 ? 1.0 : norm);
  const Vec3 delta = point - cyl.axis_origin;
  // For the Z axis through zero, the point (0.03, 0.04, 0.5) loses its 0.5 along the axis and
  // gives 0.05.
  return (delta - delta.dot(d) * d).norm();
}

double on_surface_residual(const Vec3& point, const CylinderFeature& cyl) {
  return std::abs(perp_distance_to_axis(point, cyl) - cyl.radius);
}

}  // namespace detail
}  // namespace vantorel::joints
