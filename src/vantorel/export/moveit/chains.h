#pragma once
// The kinematic structure of a flat joint list as the MoveIt package reads
// it to name its planning groups: where the tree starts, which root-to-leaf
// paths carry movable joints, how those divide into limbs, what a limb is
// called and which side branch of a limb looks like a gripper. Link names and
// joint kinds only; no geometry.
//
// A joint is identified by its index in the caller's list, so two records
// with equal fields are still two joints. Every walk is depth first, takes a
// link's joints in list order and finishes the subtree below one joint before
// the next; it never enters a link twice, so a list that is not a tree (a
// cycle, a link hung below two joints) still ends. Links that no chain of
// joints connects to the root lie outside every walk.
//
// Only revolute, continuous and prismatic joints are recorded on a path
// (is_movable in urdf_text.h); every other kind is walked through.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::exporters {

// Indices into the caller's joint list, in walk order.
using JointIndices = std::vector<std::size_t>;

// The root link: the parent of the first joint whose parent is no joint's
// child; the first joint's parent when every parent is also a child (only a
// cycle allows that); nullopt for an empty list.
std::optional<std::string> chain_root(const std::vector<models::JointPrediction>& joints);

// The movable joints of the first path from the root, in walk order, that
// meets the most movable joints; a later path of equal count never replaces
// it. Empty when there is no movable joint below the root.
JointIndices longest_movable_chain(const std::vector<models::JointPrediction>& joints);

// One path per leaf link (a link no joint hangs from) reached with at least
// one movable joint on the way, in walk order. Two leaves below the same last
// movable joint give the same path twice.
std::vector<JointIndices> all_leaf_chains(const std::vector<models::JointPrediction>& joints);

// The movable-joint tree cut into limbs: the leaf chains, longest first (a
// stable order among equals), each reduced to its joints no earlier limb
// holds; a remainder of two or more joints is the next limb. The first limb
// is the whole longest chain; a single movable joint on a side branch (one
// finger, one wheel) is no limb.
std::vector<JointIndices> movable_limbs(const std::vector<models::JointPrediction>& joints);

// The label of a limb from its child links' lower-cased names: "left_arm",
// "right_arm", "left_leg", "right_leg", "arm" or "leg", or nullopt when no
// side word and no limb word occurs. The side is the first of "left",
// "right", "_l_", "_r_", "l_" opening a name, "r_" opening a name, "_l"
// closing a name, "_r" closing a name that occurs in any of the names; a side
// letter must stand between underscores or at a name's end, so "_link" and
// "_lower" carry no side ("fl_hip_link" gives "leg", "l_shoulder" and
// "arm_l" give "left_arm"). The limb is the first of "arm", "leg",
// "shoulder", "hip", "elbow", "knee", "wrist", "ankle" contained anywhere
// (plain containment: "forearm" is an arm). A side alone gives
// "<side>_arm".
std::optional<std::string> limb_name(const std::vector<models::JointPrediction>& joints, const JointIndices& chain);

// Whether a link name (lower-cased) holds one of "gripper", "finger",
// "claw", "hand", "jaw" ("Handle_Bar" does).
bool is_gripper_link(const std::string& link_name);

// The gripper branch off a limb: the longest path of joints off the limb
// (never through one of its joints) whose last step leads onto a gripper
// link. The search starts at `root` when given and non-empty (a gripper hung
// straight off the base), then at the child link of each limb joint in limb
// order; the first of equally long candidates wins. The path may hold
// movable joints without gripper words between its start and the gripper
// link. Empty when there is none. Answered for each of `arm_chains`, in
// order, from `root` for every one of them; the links' children are gathered
// once for all.
std::vector<JointIndices> gripper_chains(const std::vector<models::JointPrediction>& joints,
                                         const std::vector<JointIndices>& arm_chains,
                                         const std::optional<std::string>& root);

}  // namespace vantorel::exporters
