#include "vantorel/joints/fixed_accessories.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "vantorel/features/wheelish.h"
#include "vantorel/joints/demote.h"
#include "vantorel/joints/gate_cutoffs.h"
#include "vantorel/joints/geometric_screw.h"
#include "vantorel/joints/wheel_detection.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/parts/fasteners.h"
#include "vantorel/review/gate.h"

namespace vantorel::joints {

using models::JointKind;
using models::Vec3;

namespace {

// A part's middle by its surface, not by its vertices: a finely meshed
// feature (a pilot, a fillet) would pull the vertex mean its way.
Vec3 middle_of(const models::AssemblyPart& part) {
  const auto& faces = part.mesh.faces;
  if (!faces || faces->rows() == 0) return mesh::vertex_centroid(part.mesh.vertices);
  return mesh::area_centroid(mesh::MeshRef(part.mesh.vertices, *faces));
}

// How far `p` lies from the line along the unit `a` through `centre`.
double off_line(const Vec3& p, const Vec3& a, const Vec3& centre) {
  const Vec3 d = p - centre;
  return (d - d.dot(a) * a).norm();
}

// The farthest any vertex lies from that line.
double reach_about(const models::Vertices& v, const Vec3& a, const Vec3& centre) {
  double reach = 0.0;
  for (Eigen::Index i = 0; i < v.rows(); ++i) reach = std::max(reach, off_line(v.row(i).transpose(), a, centre));
  return reach;
}

}  // namespace

bool on_own_axis(const models::AssemblyPart& part, const Vec3& axis, const Vec3& point) {
  const double length = axis.norm();
  if (part.mesh.vertices.rows() == 0 || !(length > 0.0) || !axis.allFinite() || !point.allFinite()) return false;
  const Vec3 a = axis / length;
  const Vec3 centroid = middle_of(part);
  const double radius = reach_about(part.mesh.vertices, a, centroid);
  return radius > 0.0 && off_line(point, a, centroid) <= kOwnAxisOffset * radius;
}

bool round_about_line(const models::AssemblyPart& part, const Vec3& axis, const Vec3& point) {
  return on_own_axis(part, axis, point) && features::is_round_about(part, axis);
}

double width_about(const models::AssemblyPart& part, const Vec3& axis) {
  const double length = axis.norm();
  if (part.mesh.vertices.rows() == 0 || !(length > 0.0) || !axis.allFinite()) return 0.0;
  const double radius = reach_about(part.mesh.vertices, axis / length, middle_of(part));
  return std::isfinite(radius) ? 2.0 * radius : 0.0;
}

bool small_on_large(const models::AssemblyPart& parent, const models::AssemblyPart& child, const Vec3& axis) {
  const double a = width_about(parent, axis);
  const double b = width_about(child, axis);
  if (!(a > 0.0) || !(b > 0.0)) return false;
  return std::min(a, b) < kSmallOnLargeShare * std::max(a, b);
}

namespace {

// A wheel the detector proved (standing on the floor, no guess before it)
// has its own evidence for turning, which the fitted wheel cutoff measures;
// a guess it renamed has none.
bool proven_wheel(std::string_view source) {
  return (is_wheel_source(source) || is_caster_swivel_source(source)) && !review::is_guess(source);
}

}  // namespace

JointsAndCount fix_small_turns(const Parts& parts, Joints joints) {
  std::map<std::string, const models::AssemblyPart*> by_name;
  for (const auto& part : parts) by_name.emplace(part.mesh.name, &part);
  int fixed = 0;
  for (auto& j : joints) {
    const bool turns = j.kind == JointKind::REVOLUTE || j.kind == JointKind::CONTINUOUS;
    if (j.source != SCREW_SOURCE || !turns || !j.axis) continue;
    if (parts::is_sensor_name(j.child) || parts::is_mount_name(j.child)) continue;
    const auto part = by_name.find(j.child);
    const auto parent = by_name.find(j.parent);
    if (part == by_name.end() || parent == by_name.end()) continue;
    if (!small_on_large(*parent->second, *part->second, *j.axis)) continue;
    demote_to_fixed(j, SMALL_ON_LARGE_SOURCE, 0.0);
    j.confidence = SMALL_ON_LARGE_CONFIDENCE;
    ++fixed;
  }
  return {std::move(joints), fixed};
}

std::map<std::string, std::string> fixed_accessories(const Parts& parts, const Joints& joints) {
  std::set<std::string> carrying;
  std::set<std::string> holding;  // parents of any joint
  for (const auto& j : joints) {
    if (j.kind != JointKind::FIXED) carrying.insert(j.parent);
    holding.insert(j.parent);
  }
  std::map<std::string, const models::AssemblyPart*> by_name;
  for (const auto& part : parts) by_name.emplace(part.mesh.name, &part);
  std::map<std::string, std::string> out;
  for (const auto& j : joints) {
    // A small part's turn written fixed is a question for a person still.
    if (j.kind == JointKind::FIXED && j.source == SMALL_ON_LARGE_SOURCE) {
      out[j.child] = std::string(review::SMALL_ON_LARGE_REASON);
      continue;
    }
    // A joint the input or a person declared states what the part does: it
    // is not an inference to hold back.
    if (j.kind == JointKind::FIXED || is_declared_source(j.source)) continue;
    const bool turns = j.kind == JointKind::REVOLUTE || j.kind == JointKind::CONTINUOUS;
    const auto part = by_name.find(j.child);
    const auto parent = by_name.find(j.parent);
    const bool measured_turn = turns && j.axis && !proven_wheel(j.source) && part != by_name.end();
    // Its own axis matters only for a child that carries no moving part.
    const bool own_axis =
        measured_turn && !carrying.contains(j.child) && on_own_axis(*part->second, *j.axis, j.origin_xyz);
    if (own_axis && features::is_round_about(*part->second, *j.axis)) {
      out[j.child] = std::string(review::ROUND_LEAF_REASON);
    } else if (parts::is_sensor_name(j.child) || parts::is_mount_name(j.child)) {
      out[j.child] = std::string(review::SENSOR_OR_MOUNT_REASON);
    } else if (measured_turn && parent != by_name.end() && small_on_large(*parent->second, *part->second, *j.axis)) {
      out[j.child] = std::string(review::SMALL_ON_LARGE_REASON);
    } else if (own_axis && !holding.contains(j.child)) {
      // Nothing at all hangs from it: a link whose next joint was written
      // fixed still carries the chain beyond, and turns as the arm's roll.
      out[j.child] = std::string(review::OWN_AXIS_LEAF_REASON);
    }
  }
  return out;
}

}  // namespace vantorel::joints
