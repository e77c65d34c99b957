#pragma once
// Which links and joints the SDF and USD outputs hold, and where each link's
// frame sits: the same frame rule as the URDF (assemble/frames.h), taken
// from the parts and tree joints directly.
//
// - A part's link name is its mesh name, but for a part named "world",
//   which takes the URDF's name for it (assemble::LinkNames), in its link,
//   its joints' ends and every name made from them. Of two parts with one
//   name the later in the list is used. Of two tree joints into one child
//   the later is used.
// - The root is the first part that no tree joint names as its child (the
//   first part when every part is some joint's child); it gets no joint.
// - Links reached from the root are ordered breadth first, children in the
//   order of the joint list. A branch the root does not reach is welded to
//   it by its top, after those, in part order: a fixed joint "j_<top>" from
//   the root, the top's frame at the root's, the joints below the top kept
//   (assemble::weld_unreached), as the URDF assembly does.
// - Loop-closing joints are written when both their links are; the first
//   into a child is named with "_loop", the next ones "_loop_2", "_loop_3",
//   so no two joints share a name.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/assemble/build_robot.h"
#include "vantorel/assemble/frames.h"
#include "vantorel/models.h"

namespace vantorel::exporters {

// How the robot stands in the world, as the conversion decided once for
// every format: welded to the world by a fixed joint "j_<root>" from the
// world at the root's frame, or free; where the root link's frame sits
// (world, m; the URDF's frames, so the formats agree); and the link pairs
// whose contacts are excluded (collision geometry that overlaps at rest).
// The effort (N m or N) and velocity (rad/s or m/s) bound of a joint and
// its damping and friction, as the URDF states them, by joint name; each
// absent where the URDF states none.
struct JointRate {
  std::optional<double> effort;
  std::optional<double> velocity;
  std::optional<double> damping = std::nullopt;
  std::optional<double> friction = std::nullopt;
  bool operator==(const JointRate&) const = default;
};
using JointRates = std::map<std::string, JointRate>;

struct RobotSetup {
  // none: as the caller's description has it (no joint to the world is
  // written, no free joint added).
  std::optional<bool> fixed_base = std::nullopt;
  models::Vec3 root_origin = models::Vec3::Zero();
  std::vector<std::pair<std::string, std::string>> excluded_contacts = {};
  // The URDF's bounds and dynamics of its joints, carried into a format
  // that states them per joint (the SDF), so the simulators drive the
  // joints within the description's limits and damp them as it does; a
  // joint without an entry states none.
  JointRates joint_rates = {};
  // The joints (URDF names) held passive (joints::held_passive):
  // a format that adds actuators of its own (the MJCF's motors) gives them
  // none.
  std::set<std::string> passive_joints = {};
};

struct LinkPlan {
  // Part name -> link name.
  assemble::LinkNames link_name;
  // Link name -> index of its part in the caller's list.
  std::map<std::string, std::size_t> part_index = {};
  // Child link name -> the joint that enters it (tree joints and welds), its
  // ends given as link names.
  std::map<std::string, models::JointPrediction> joint_by_child = {};
  std::string root_name = {};
  // Every written link's frame origin (world, m) and the build order: root
  // first, then breadth first, then the welded parts.
  assemble::FrameTable frame = {};
  std::vector<std::string> order = {};
  // Names of the parts welded to the root because no joint reaches them:
  // the tops of the branches the root does not reach.
  std::vector<std::string> welded = {};
};

// Throws std::invalid_argument for an empty part list ("<what> needs at
// least one part, got none"); a tree joint reached from the root whose child
// is no part's name fails the same way, naming the link.
LinkPlan plan_links(const std::vector<models::AssemblyPart>& parts, const std::vector<models::JointPrediction>& joints,
                    std::string_view what, const models::Vec3& root_origin = models::Vec3::Zero());

// One written loop-closing joint, its ends given as link names, and the
// suffix of its names.
struct NamedLoop {
  models::JointPrediction joint;
  std::string suffix;  // "_loop", "_loop_2", ...
};

// The loop joints of `loops` whose parent and child both have frames in
// `plan`, in list order, with their suffixes.
std::vector<NamedLoop> written_loops(const std::vector<models::JointPrediction>& loops, const LinkPlan& plan);

}  // namespace vantorel::exporters
