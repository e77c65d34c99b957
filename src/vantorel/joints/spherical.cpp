/*
 * Each joint is tested on two kinds of evidence, sphere faces on its two parts and ball-joint
 * wording in their names, and rewritten in place when either suffices. A sphere on the child
 * decides whether the joint can be moved to a measured centre.
 */
#include "vantorel/joints/spherical.h"

#include <algorithm>

#include "vantorel/joints/mechanism_common.h"
#include "vantorel/util/regex.h"

namespace vantorel::joints {

bool is_ball_name(const std::optional<std::string>& name) {
  // The lookarounds bar a letter on either side, so "heim3" matches but "hemispherical" does not.
  static const util::Regex rx(
      "(?<![a-z])(ball[_ ]?joint|ball[_ ]?stud|rod[_ ]?end|uni[_ ]?ball|spherical|heim|sphere[_ ]?joint)(?![a-z])",
      util::Regex::kIgnoreCase);
  return name && !name->empty() && rx.contains(*name);
}

bool spheres_match(const models::SphereFeature& a, const models::SphereFeature& b) {
  // Scaling by the larger radius makes the result independent of argument order; the floor keeps
  // the tolerances above zero for tiny radii.
  const double r = std::max({a.radius, b.radius, 1e-6});
  if ((a.center - b.center).norm() > BALL_CENTER_TOL_FRAC * r) return false;
  return std::abs(a.radius - b.radius) <= BALL_RADIUS_TOL_FRAC * r;
}

JointsAndCount detect_spherical(const Parts& parts, Joints joints) {
  const mechanism::PartLookup lookup(parts);
  int promoted = 0;
  for (auto& j : joints) {
    if (j.kind == models::JointKind::SPHERICAL || mechanism::is_declared_source(j.source)) continue;
    const auto* parent = lookup.find(j.parent);
    const auto* child = lookup.find(j.child);
    if (child == nullptr) continue;
    const bool named = is_ball_name(child->mesh.name) || (parent != nullptr && is_ball_name(parent->mesh.name));
    const auto ball = mechanism::dominant_sphere(*child);
    bool confident = false;
    if (ball) {
      const auto socket = parent ? mechanism::dominant_sphere(*parent) : std::nullopt;
      // A name can stand in for a missing or mismatched socket, but only once the child has a
      // sphere.
      confident = (socket && spheres_match(*ball, *socket)) || named;
    }
    if (!confident && !named) continue;
    j.kind = models::JointKind::SPHERICAL;
    j.axis = std::nullopt;
    j.limits = std::nullopt;
    // Being confident implies that the child's sphere exists, so this dereference is valid.
    if (confident) j.origin_xyz = ball->center;
    j.confidence = std::max(j.confidence, confident ? 0.9 : 0.6);
    j.source = confident ? "brep:spherical" : "name:spherical";
    ++promoted;
  }
  return {std::move(joints), promoted};
}

}  // namespace vantorel::joints
