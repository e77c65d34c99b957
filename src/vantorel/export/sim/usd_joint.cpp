// The physics joints of the USD stage and their position drives.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "vantorel/assemble/chains.h"
#include "vantorel/assemble/frames.h"
#include "vantorel/export/sim/usd.h"
#include "vantorel/export/sim/usd_prims.h"

namespace vantorel::exporters::usd_detail {

using models::JointKind;
using models::Vec3;

namespace {

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;  // 57.29577951308232

// Drive gains that hold the as-modelled pose (stiff) or let a passive joint
// swing with some damping; load-and-stand values, not tuned control gains.
struct DriveGains {
  double stiffness;
  double damping;
  bool target;
};

DriveGains drive_gains(bool linear, const std::optional<bool>& actuated) {
  if (actuated == false) return {0.0, linear ? 1.0 : 0.5, false};
  return {linear ? 2000.0 : 1000.0, linear ? 200.0 : 100.0, true};
}

const char* schema_of(JointKind kind) {
  switch (kind) {
    case JointKind::PRISMATIC: return "PhysicsPrismaticJoint";
    case JointKind::SPHERICAL: return "PhysicsSphericalJoint";
    case JointKind::FIXED: return "PhysicsFixedJoint";
    case JointKind::REVOLUTE:
    case JointKind::CONTINUOUS:
    case JointKind::SCREW:
    case JointKind::PLANAR: break;
  }
  return "PhysicsRevoluteJoint";
}

// The turn (radians) of a screw over its travel: its range is the travel
// of its nut (m), one lead per turn, as the URDF's chain couples them. A
// lead that couples nothing leaves the URDF's bound of the turn.
std::pair<double, double> screw_turn(const models::JointPrediction& joint) {
  const double lead = joint.screw_lead.value_or(assemble::kDefaultScrewLead);
  if (!std::isfinite(lead) || lead == 0.0) return assemble::kScrewRotLimits;
  const auto [lo, hi] = joint.limits.value_or(assemble::kScrewLimits);
  const double per_metre = 2.0 * std::numbers::pi / lead;
  const double a = lo * per_metre;
  const double b = hi * per_metre;
  return {std::min(a, b), std::max(a, b)};
}

// The range written for an axial joint, in the joint's own unit: the one
// the URDF of the same joints carries, so that a joint of no known range is
// bounded alike in every format. A planar joint's turn about its normal is
// written, which the URDF leaves a whole turn: its own range bounds its
// slides. A screw's turn is written, over its travel. A continuous joint
// has none.
std::optional<std::pair<double, double>> written_limits(const models::JointPrediction& joint) {
  switch (joint.kind) {
    case JointKind::REVOLUTE: return joint.limits.value_or(assemble::kRevoluteLimits);
    case JointKind::PRISMATIC: return joint.limits.value_or(assemble::kPrismaticLimits);
    case JointKind::PLANAR: return assemble::kRevoluteLimits;
    case JointKind::SCREW: return screw_turn(joint);
    case JointKind::CONTINUOUS: return std::nullopt;
    case JointKind::SPHERICAL:
    case JointKind::FIXED: break;
  }
  return joint.limits;
}

}  // namespace

std::optional<Eigen::Quaterniond> token_rotation(const Vec3& axis, std::string_view token) {
  const double length = axis.norm();
  if (!(length > 0.0) || !std::isfinite(length)) return std::nullopt;
  const int index = token == "X" ? 0 : token == "Y" ? 1 : 2;
  const Vec3 e = Vec3::Unit(index);
  const Vec3 a = axis / length;
  if ((a - e).cwiseAbs().maxCoeff() <= 1e-12) return std::nullopt;
  if ((a + e).cwiseAbs().maxCoeff() <= 1e-12) {
    const Vec3 about = Vec3::Unit((index + 1) % 3);
    return Eigen::Quaterniond(0.0, about.x(), about.y(), about.z());
  }
  Eigen::Quaterniond q = Eigen::Quaterniond::FromTwoVectors(e, a);
  q.normalize();
  if (q.w() < 0.0) q.coeffs() = -q.coeffs();
  return q;
}

void write_joint(usda::Writer& w, std::string_view prim_name, const models::JointPrediction& joint,
                 const std::string& body0, const std::string& body1, const Vec3& fo0, const Vec3& fo1) {
  const JointKind kind = joint.kind;
  const bool axial = kind != JointKind::FIXED && kind != JointKind::SPHERICAL && joint.axis.has_value();
  const bool linear = kind == JointKind::PRISMATIC;
  const std::string drive = linear ? "linear" : "angular";
  std::vector<std::string> schemas;
  if (axial) schemas.push_back("PhysicsDriveAPI:" + drive);
  w.begin_prim(schema_of(kind), prim_name, schemas);
  w.relationship("physics:body0", body0);
  w.relationship("physics:body1", body1);
  w.property("point3f physics:localPos0", usda::float_tuple(Vec3(joint.origin_xyz - fo0)));
  w.property("point3f physics:localPos1", usda::float_tuple(Vec3(joint.origin_xyz - fo1)));
  if (axial) {
    const std::string token = axis_token(*joint.axis);
    if (const auto rotation = token_rotation(*joint.axis, token)) {
      // Both bodies are world-aligned, so both joint frames turn alike.
      w.property("quatf physics:localRot0", usda::quat_text(*rotation));
      w.property("quatf physics:localRot1", usda::quat_text(*rotation));
    }
    w.property("uniform token physics:axis", usda::string_text(token));
    if (const auto limits = written_limits(joint)) {
      const double scale = linear ? 1.0 : kDegreesPerRadian;
      w.property("float physics:lowerLimit", usda::float_text(limits->first * scale));
      w.property("float physics:upperLimit", usda::float_text(limits->second * scale));
    }
    const DriveGains gains = drive_gains(linear, joint.actuated);
    const std::string prefix = "drive:" + drive + ":physics:";
    w.property("uniform token " + prefix + "type", "\"force\"");
    w.property("float " + prefix + "stiffness", usda::float_text(gains.stiffness));
    w.property("float " + prefix + "damping", usda::float_text(gains.damping));
    if (gains.target) w.property("float " + prefix + "targetPosition", usda::float_text(0.0));
  }
  w.end_prim();
}

}  // namespace vantorel::exporters::usd_detail
