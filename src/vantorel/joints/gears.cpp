/*
 * Couples rotary joints in one greedy pass over the joint list, so joint order decides who leads
 * and which match wins. Each free joint in turn scans the later candidates, and mesh_ratio judges
 * the two child cylinders and yields the signed multiplier. A match rewrites the follower in place
 * and records both child names, which keeps them out of later pairs.
 */
#include "vantorel/joints/gears.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vantorel/features/brep.h"
#include "vantorel/joints/mechanism_common.h"
#include "vantorel/parts/axis_fit.h"

namespace vantorel::joints {
namespace {

using models::CylinderFeature;

// A child that is not among the parts, or has no B-Rep, gives nullopt, which the caller treats as
// "cannot couple".
std::optional<CylinderFeature> cylinder_of(const mechanism::PartLookup& lookup, const std::string& name) {
  const auto* part = lookup.find(name);
  if (part == nullptr || !part->mesh.brep) return std::nullopt;
  return features::dominant_cylinder_axis(*part->mesh.brep);
}

// The absolute dot product lets opposite directions count as parallel.
bool parallel(const models::Vec3& a, const models::Vec3& b) {
  static const double cos_tol = std::cos(GEAR_PARALLEL_TOL_DEG * std::numbers::pi / 180.0);
  return std::abs(parts::unit(a, 0.0).dot(parts::unit(b, 0.0))) >= cos_tol;
}

bool rotary(const models::JointPrediction& j) {
  return j.kind == models::JointKind::REVOLUTE || j.kind == models::JointKind::CONTINUOUS;
}

// The multiplier of the follower, or nullopt when the two do not mesh.
std::optional<double> mesh_ratio(const CylinderFeature& ca, const CylinderFeature& cb) {
  if (!parallel(ca.axis_dir, cb.axis_dir)) return std::nullopt;
  const double r1 = ca.radius;
  const double r2 = cb.radius;
  const models::Vec3 da = parts::unit(ca.axis_dir, 0.0);
  const models::Vec3 delta = cb.axis_origin - ca.axis_origin;
  // Splits the offset between the origins into a part along the leader's axis and the rest, whose
  // length is the centre distance.
  const double along = delta.dot(da);
  if (std::abs(along) > GEAR_MAX_AXIAL_SEPARATION_FACTOR * std::max(r1, r2)) return std::nullopt;
  const double d = (delta - along * da).norm();
  const bool external = std::abs(d - (r1 + r2)) <= GEAR_MESH_DIST_TOL * (r1 + r2);
  // Without r1 != r2, two coaxial cylinders of one radius would pass, since distance and radius
  // difference are both zero.
  const bool internal = std::abs(d - std::abs(r1 - r2)) <= GEAR_MESH_DIST_TOL * std::max(r1, r2) && r1 != r2;
  if (!external && !internal) return std::nullopt;
  // A zero follower radius gives no ratio at all.
  if (r2 == 0.0) return std::nullopt;
  return external ? -(r1 / r2) : r1 / r2;
}

}  // namespace

JointsAndCount detect_gear_mimics(const Parts& parts, Joints joints) {
  const mechanism::PartLookup lookup(parts);
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    if (rotary(joints[i])) candidates.push_back(i);
  }
  std::set<std::string> used;
  int coupled = 0;
  for (std::size_t a = 0; a < candidates.size(); ++a) {
    const auto& ja = joints[candidates[a]];
    if (used.count(ja.child) || ja.mimic) continue;
    const auto ca = cylinder_of(lookup, ja.child);
    if (!ca) continue;
    for (std::size_t b = a + 1; b < candidates.size(); ++b) {
      auto& jb = joints[candidates[b]];
      // Only the follower is tested for a declared source, so a declared joint may still lead.
      if (used.count(jb.child) || jb.mimic || mechanism::is_declared_source(jb.source)) continue;
      const auto cb = cylinder_of(lookup, jb.child);
      if (!cb) continue;
      const auto ratio = mesh_ratio(*ca, *cb);
      if (!ratio) continue;
      jb.mimic = std::make_pair(ja.child, *ratio);
      jb.source = "gear:mimic";
      used.insert(ja.child);
      used.insert(jb.child);
      ++coupled;
      break;
    }
  }
  return {std::move(joints), coupled};
}

}  // namespace vantorel::joints
