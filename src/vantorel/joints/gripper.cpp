/*
 * Sorts eligible joints into groups by index, then in each group picks one leader and makes the
 * rest mimic it. Grouping only reads the joints. The second pass edits them in place, so their
 * order and number stay as they came in.
 */
#include "vantorel/joints/gripper.h"

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/joints/mechanism_common.h"
#include "vantorel/parts/axis_fit.h"
#include "vantorel/util/unicase.h"

namespace vantorel::joints {
namespace {

bool is_gripper_joint(const models::JointPrediction& j) {
  // The spaces keep a token from matching across two fields. A parent such as "base_link" contains
  // "link", so it qualifies all its children.
  const std::string text = util::py_lower(j.parent + " " + j.child + " " + j.source);
  for (const char* token : GRIPPER_TOKENS) {
    if (text.find(token) != std::string::npos) return true;
  }
  return false;
}

using parts::unit;

bool parallel(const models::JointPrediction& a, const models::JointPrediction& b) {
  static const double cos_tol = std::cos(GRIPPER_ANGLE_TOL_DEG * std::numbers::pi / 180.0);
  if (!a.axis || !b.axis) return false;
  // The absolute value lets opposite axes pass; the sign is settled when the multiplier is chosen.
  return std::abs(unit(*a.axis).dot(unit(*b.axis))) >= cos_tol;
}

bool near(const models::JointPrediction& a, const models::JointPrediction& b) {
  return (a.origin_xyz - b.origin_xyz).norm() <= GRIPPER_ORIGIN_CLUSTER_TOL;
}

std::pair<int, double> leader_key(const models::JointPrediction& j) {
  const bool servo = util::py_lower(j.source).find("servo") != std::string::npos ||
                     util::py_lower(j.child).find("horn") != std::string::npos;
  // Pairs compare left to right, so a servo at 0.2 beats a plain joint at 0.99.
  return {servo ? 1 : 0, j.confidence};
}

}  // namespace

JointsAndCount couple_gripper_mimics(Joints joints) {
  using models::JointKind;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const auto& j = joints[i];
    if (j.kind != JointKind::REVOLUTE && j.kind != JointKind::CONTINUOUS) continue;
    if (!j.axis || !is_gripper_joint(j) || mechanism::is_declared_source(j.source)) continue;
    bool placed = false;
    for (auto& group : groups) {
      // Only the first member is compared, so groups cannot creep: with origins at 0, 30 and 60
      // mm, the third starts its own group.
      const auto& reference = joints[group.front()];
      if (reference.parent == j.parent && parallel(reference, j) && near(reference, j)) {
        group.push_back(i);
        placed = true;
        break;
      }
    }
    if (!placed) groups.push_back({i});
  }
  int coupled = 0;
  for (const auto& group : groups) {
    // A member that already follows another joint (a gear pair) turns with
    // its own leader at its own ratio: it neither leads nor follows here, or
    // its ratio would be lost and its gear leader hung on it at plus or minus one.
    std::vector<std::size_t> free;
    for (const auto i : group) {
      if (!joints[i].mimic) free.push_back(i);
    }
    if (free.size() < 2) continue;
    std::size_t leader_index = free.front();
    for (const auto i : free) {
      // Strictly greater, so a tie keeps the earlier joint.
      if (leader_key(joints[i]) > leader_key(joints[leader_index])) leader_index = i;
    }
    auto& leader = joints[leader_index];
    // Tests for a missing value, so an explicit false stays false.
    if (!leader.actuated) leader.actuated = true;
    const models::Vec3 leader_axis = unit(*leader.axis);
    for (const auto i : free) {
      auto& follower = joints[i];
      if (i == leader_index) continue;
      // Both axes lie within 8 degrees of the first member's line, hence within 16 of each other,
      // so the dot product is never near zero and its sign is reliable.
      const double multiplier = leader_axis.dot(unit(*follower.axis)) >= 0.0 ? 1.0 : -1.0;
      follower.mimic = std::make_pair(leader.child, multiplier);
      follower.actuated = false;
      if (follower.source.find("mimic") == std::string::npos) follower.source += "+mimic";
      ++coupled;
    }
  }
  return {std::move(joints), coupled};
}

}  // namespace vantorel::joints
