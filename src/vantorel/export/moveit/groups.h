#pragma once
// The MoveIt planning groups of a robot, from its joint tree alone (no
// geometry, no robot class): the catch-all "all_joints", one group per limb
// (moveit/chains.h) and a best-effort gripper group per limb found by link
// names. The SRDF, the kinematics, planner, limit and controller files all
// take this one list, so every name and order decided here reaches them. The
// same joint list always gives the same groups.

#include <optional>
#include <string>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::exporters {

// One planning group. Joint names are the URDF's ("j_" + child link).
struct PlanningGroup {
  std::string name;
  std::vector<std::string> joints = {};
  // The child link of a limb's last movable joint; none for "all_joints" and
  // gripper groups. An empty text counts as none wherever it is read.
  std::optional<std::string> end_effector_link = std::nullopt;
  bool operator==(const PlanningGroup&) const = default;
};

// {"name", "joints", "endEffectorLink" (only when set)}. from_json needs
// "name" (nlohmann::json::out_of_range without it); missing "joints" is an
// empty list, missing or null "endEffectorLink" none.
void to_json(Json& j, const PlanningGroup& group);
void from_json(const Json& j, PlanningGroup& group);

// The groups, in this order: "all_joints" (every movable joint in list
// order), one group per limb in limb order, then one gripper group per limb
// that has a gripper branch. Empty exactly when no joint is movable.
//
// A single limb is "arm" whatever its links are called, and its gripper
// group "gripper" (searched from the base too). With several limbs each is
// named by limb_name, else "chain_<position from 1>", a repeated name taking
// "_2", "_3", ... in limb order (left_leg, left_leg_2); its gripper group is
// "<limb group>_gripper", searched below the limb's own joints only, so a
// sibling's gripper is never attributed to it. A limb group's end-effector
// link is the child of its last joint. Movable joints of a second, separate
// tree are in "all_joints" only.
std::vector<PlanningGroup> build_planning_groups(const std::vector<models::JointPrediction>& joints);

}  // namespace vantorel::exporters
