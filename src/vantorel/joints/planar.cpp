/*
 * Retypes joints as planar in a single pass over the list: a joint has to get through the kind,
 * source, name and child-part checks before its axis is worked out, and one that drops out at any
 * step keeps its place and its fields.
 */
#include "vantorel/joints/planar.h"

#include <algorithm>

#include "vantorel/joints/mechanism_common.h"
#include "vantorel/util/regex.h"

namespace vantorel::joints {

bool is_planar_name(const std::optional<std::string>& name) {
  // The look-arounds refuse only letters, so Puck_3 matches while pucks does not.
  static const util::Regex rx(
      "(?<![a-z])(planar|xy[_ ]?stage|x[_ ]?y[_ ]?stage|slider[_ ]?plate|sliding[_ ]?plate|puck|planar[_ ]?joint|"
      "floating[_ ]?plate)(?![a-z])",
      util::Regex::kIgnoreCase);
  return name && !name->empty() && rx.contains(*name);
}

JointsAndCount detect_planar(const Parts& parts, Joints joints) {
  using models::JointKind;
  const mechanism::PartLookup lookup(parts);
  int promoted = 0;
  for (auto& j : joints) {
    if (j.kind == JointKind::PLANAR || j.kind == JointKind::SPHERICAL || j.kind == JointKind::SCREW) continue;
    if (mechanism::is_declared_source(j.source)) continue;
    if (!is_planar_name(j.child) && !is_planar_name(j.parent)) continue;
    const auto* child = lookup.find(j.child);
    if (child == nullptr) continue;
    const auto face = mechanism::dominant_plane(*child);
    const models::Vec3 normal = face ? face->normal : j.axis.value_or(models::Vec3::UnitZ());
    const double length = normal.norm();
    // A face normal this short is not replaced by the joint's own axis; the joint is skipped
    // before any field is written.
    if (length < 1e-9) continue;
    j.kind = JointKind::PLANAR;
    j.axis = models::Vec3(normal / length);
    j.limits = std::nullopt;
    j.confidence = std::max(j.confidence, 0.6);
    j.source = face ? "brep:planar" : "name:planar";
    ++promoted;
  }
  return {std::move(joints), promoted};
}

}  // namespace vantorel::joints
