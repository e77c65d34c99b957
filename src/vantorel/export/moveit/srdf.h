#pragma once
// The semantic robot description (SRDF) of the MoveIt package and what
// shapes it: two named poses per planning group ("home" and "ready", so
// that planning from one to the other gives a visible sweep instead of an
// empty trajectory from the current pose), an end effector per limb group,
// and a disabled collision check for the two links of every joint (they
// touch at their joint by construction). Pure text; nothing is read from or
// written to files.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/export/moveit/groups.h"
#include "vantorel/models.h"
#include "vantorel/xml/element_tree.h"
#include "vantorel/util/json.h"

namespace vantorel::exporters {

// One named pose of a planning group: the position of each of the group's
// joints (rad, or m for a prismatic joint), in the group's joint order, at
// full precision.
struct GroupState {
  std::string name;
  std::string group;
  std::vector<std::pair<std::string, double>> values = {};
  bool operator==(const GroupState&) const = default;
};

// {"name", "group", "values": {joint: position, ...}}; from_json needs
// "name" and "group" (nlohmann::json::out_of_range without them), missing
// "values" is none.
void to_json(Json& j, const GroupState& state);
void from_json(const Json& j, GroupState& state);

// The poses "home" then "ready" of every group with joints, groups in order.
// A joint's range is its movable record's limits (the last record of that
// joint name wins), else (-3.14159, 3.14159); swapped when reversed. Home is
// 0 clamped into the range; ready is half the limit farther from zero (the
// upper on a tie) clamped into the range. A range beside zero has home at
// its nearer end, and ready may equal it. Neither sets a mimic follower
// (mimic_followers) or a joint held passive
// (joints::held_passive): nothing of MoveIt's puts either where a pose says.
std::vector<GroupState> build_group_states(const std::vector<PlanningGroup>& groups,
                                           const std::vector<models::JointPrediction>& joints);

// (parent link, child link) of every joint, fixed ones included, in list
// order, when both names are non-empty; duplicates kept.
std::vector<std::pair<std::string, std::string>> disabled_collision_pairs(
    const std::vector<models::JointPrediction>& joints);

// The `name` attribute of the URDF text's root element exactly as written
// (MoveIt refuses a URDF and SRDF whose robot names differ by one byte,
// letter case included); nullopt when the root has none or the text is not
// well-formed XML.
std::optional<std::string> urdf_robot_name(std::string_view urdf_text);
// The same of a URDF already parsed (its root element).
std::optional<std::string> urdf_robot_name(const xml::Element& root);

// The SRDF text: header, every group with its joints, every group state
// (positions with four decimals), an end effector "<group>_eef" for every
// group with an end-effector link, an empty line, the exclusion comment
// (also with no pairs), one exclusion per pair, a <passive_joint> per name of
// `passive_joints` (joints MoveIt plans and commands none of, whose state it
// still reads), "</robot>"; lines joined by
// line feeds, none after the last. Names are XML-escaped attribute values, so
// an ordinary name stands as it is and no name can add elements.
std::string generate_srdf(std::string_view robot_name, const std::vector<PlanningGroup>& groups,
                          const std::vector<std::pair<std::string, std::string>>& disabled_pairs,
                          const std::vector<GroupState>& group_states = {},
                          const std::vector<std::string>& passive_joints = {});

}  // namespace vantorel::exporters
