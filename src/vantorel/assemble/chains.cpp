/*
 * Expands one ball, planar or screw record into a run of simple joints, adding links from the
 * parent towards the child. The three builders choose names, axes and limits, and add_step turns
 * each choice into a committed link. A null geometry pointer marks an intermediate link; the last
 * step passes the caller's callback, so the part's body lands on the child link.
 */
#include "vantorel/assemble/chains.h"

#include <Eigen/Geometry>
#include <cmath>
#include <numbers>
#include <string>

namespace vantorel::assemble {

namespace {

// Filled by position in the builders below, so the field order matters: link and parent are both
// strings, and swapping them would still compile.
struct ChainStep {
  std::string link;
  std::string parent;
  bool revolute;  // else prismatic
  Vec3 axis;
  std::pair<double, double> limits;
  Vec3 xyz;
  std::string joint;
};

// One link of a chain: intermediate links get the tiny inertial, the last
// (the child) the part's body; then its joint, then commit.
void add_step(engine::RobotBuilder& builder, const ChainStep& step, const AddGeometry* add_geometry,
              const std::optional<std::pair<std::string, double>>& mimic = std::nullopt) {
  LinkBuilder lb = builder.link(step.link, step.parent);
  if (add_geometry) {
    (*add_geometry)(lb);
  } else {
    add_tiny_inertial(lb);
  }
  if (step.revolute) {
    lb.revolute({.axis = step.axis, .limits = step.limits, .xyz = step.xyz, .name = step.joint});
  } else {
    lb.prismatic({.axis = step.axis, .limits = step.limits, .xyz = step.xyz, .name = step.joint});
  }
  if (mimic) lb.mimic(mimic->first, mimic->second);
  lb.commit();
}

}  // namespace

const engine::InertiaTensor& tiny_inertia() {
  // Built on first use and kept for the life of the program, so the returned reference stays
  // valid.
  static const engine::InertiaTensor tensor({.ixx = 1e-9, .iyy = 1e-9, .izz = 1e-9});
  return tensor;
}

void add_tiny_inertial(LinkBuilder& lb) { lb.mass(kTinyMass, {.origin_xyz = Vec3::Zero(), .inertia = tiny_inertia()}); }

std::array<Vec3, 3> orthonormal_basis(const std::optional<Vec3>& axis) {
  Vec3 n = axis.value_or(Vec3::UnitZ());
  const double mag = n.norm();
  // Dividing by 1 when the length is zero keeps a zero axis at zero where a plain division would
  // give NaN.
  n /= mag == 0.0 ? 1.0 : mag;
  // The seed must not be nearly parallel to n, or the cross product would shrink towards zero. For
  // n = (0, 0, 1) the seed is X, u is (0, -1, 0) and v is (1, 0, 0).
  const Vec3 seed = std::abs(n.x()) < 0.9 ? Vec3::UnitX() : Vec3::UnitY();
  Vec3 u = seed.cross(n);
  const double um = u.norm();
  u /= um == 0.0 ? 1.0 : um;
  const Vec3 v = n.cross(u);
  return {u, v, n};
}

// The record's axis and limits are not read: a ball turns about X, Y and Z with the revolute
// limits.
void build_spherical_chain(engine::RobotBuilder& builder, const models::JointPrediction& joint,
                           const Vec3& local_origin, const AddGeometry& add_geometry) {
  const std::string& c = joint.child;
  const std::string j = joint_name(c);
  const std::string rx = c + "__ball_rx", ry = c + "__ball_ry";
  add_step(builder, {rx, joint.parent, true, Vec3::UnitX(), kRevoluteLimits, local_origin, j + "_rx"}, nullptr);
  add_step(builder, {ry, rx, true, Vec3::UnitY(), kRevoluteLimits, Vec3::Zero(), j + "_ry"}, nullptr);
  add_step(builder, {c, ry, true, Vec3::UnitZ(), kRevoluteLimits, Vec3::Zero(), j}, &add_geometry);
}

void build_planar_chain(engine::RobotBuilder& builder, const models::JointPrediction& joint, const Vec3& local_origin,
                        const AddGeometry& add_geometry) {
  const std::string& c = joint.child;
  const std::string j = joint_name(c);
  const auto [u, v, n] = orthonormal_basis(joint.axis);
  // One pair bounds both slides; the final rotation about n keeps the revolute limits.
  const auto limits = joint.limits.value_or(kPlanarLimits);
  const std::string px = c + "__planar_x", py = c + "__planar_y";
  add_step(builder, {px, joint.parent, false, u, limits, local_origin, j + "_px"}, nullptr);
  add_step(builder, {py, px, false, v, limits, Vec3::Zero(), j + "_py"}, nullptr);
  add_step(builder, {c, py, true, n, kRevoluteLimits, Vec3::Zero(), j}, &add_geometry);
}

void build_screw_chain(engine::RobotBuilder& builder, const models::JointPrediction& joint, const Vec3& local_origin,
                       const AddGeometry& add_geometry) {
  const std::string& c = joint.child;
  const std::string j = joint_name(c);
  const Vec3 axis = joint.axis.value_or(kDefaultAxis);
  // Metres of travel per radian: the default lead of 0.008 gives about 0.00127.
  const double ratio = joint.screw_lead.value_or(kDefaultScrewLead) / (2.0 * std::numbers::pi);
  const std::string rot = c + "__screw_rot";
  add_step(builder, {rot, joint.parent, true, axis, kScrewRotLimits, local_origin, j + "_rot"}, nullptr);
  // The record's limits bound the slide, not the rotation. The mimic refers to the rotation by
  // joint name, so this string must match the one in the step above.
  add_step(builder, {c, rot, false, axis, joint.limits.value_or(kScrewLimits), Vec3::Zero(), j}, &add_geometry,
           std::pair<std::string, double>{j + "_rot", ratio});
}

}  // namespace vantorel::assemble
