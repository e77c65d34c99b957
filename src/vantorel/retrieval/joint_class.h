#pragma once
// The robot class of an index row, decided by its joint tree first and its
// names second: the shape of the movable tree (links joined by fixed joints
// taken as one body) tells which classes a robot can be, and the keyword vote
// of the robot classifier only picks among those. So a 44-joint humanoid whose
// links are named "r_arm" stays a humanoid, and a 0-joint quadrotor is never
// an arm.
//
// The tree is read as: its depth (the most movable joints on one path from a
// root), its branches (the runs of movable joints between one branching body,
// or a root, and a leaf), the wheel joints (continuous or revolute with a
// wheel-named child) and the rotor links (a rotor word among a link name's
// tokens). In order, the first rule that holds gives the allowed classes and
// the default, which the vote overrides only with more hits for another
// allowed class than for the default:
//
// 1. no movable joint: drone when three or more links are rotors, else
//    other; the vote may say gripper (a vacuum cup).
// 2. two or more wheel joints and no more other movable joints than wheels:
//    wheeled.
// 3. three or more movable joints to rotor links and at most two others:
//    drone.
// 4. one main chain (the joints off the deepest path no more than on it):
//    depth 3 to 9 is an arm (the vote may say leg), a longer chain other (the
//    vote may say arm).
// 5. two or more branches of five or more joints and at least 12 movable
//    joints: humanoid (the vote may say quadruped).
// 6. four or more branches of two or more joints and at least 8 movable
//    joints: quadruped (the vote may say gripper: a hand's fingers).
// 7. a single unbranched chain of one or two joints: other (the vote may
//    say gripper).
// 8. the rest, a branching tree: gripper when its depth is at most 4, else
//    other; either may be voted.
//
// The thresholds were read off the permissively licensed corpus robots and
// are checked against their stated kinds by joint_class_test.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::retrieval {

// One joint of a robot's tree as the class rule reads it: its URDF type text
// ("revolute", "continuous" and "prismatic" move; every other type joins its
// links into one body) and the names of its two links.
struct JointEdge {
  std::string type;
  std::string parent;
  std::string child;
};

// What the class rule measured on a tree.
struct TreeShape {
  int movable = 0;
  int depth = 0;                 // the most movable joints on one root-to-leaf path
  std::vector<int> branches;     // the movable runs ending in a leaf, longest first
  int wheel_joints = 0;
  int rotor_joints = 0;          // movable joints whose child is a rotor link
  int rotor_links = 0;
  bool branched = false;         // some body carries two or more movable joints
};

// The shape of the tree of `joints` over `links` (the robot's link names;
// links named only by joints are added). A link reached twice, as in a
// malformed file with a loop, is walked once.
TreeShape tree_shape(const std::vector<JointEdge>& joints, const std::vector<std::string>& links);

// The class for `joints`, `links` and the name `tokens` the keyword vote
// reads (the robot classifier's tokens: repository, robot, link and child
// names): one of "arm", "gripper", "humanoid", "quadruped", "wheeled",
// "drone", "leg", "other".
std::string class_from_joints(const std::vector<JointEdge>& joints, const std::vector<std::string>& links,
                              const std::vector<std::string>& tokens);

// The edges of joints read by the URDF model reader.
std::vector<JointEdge> joint_edges(const std::vector<models::JointPrediction>& joints);

}  // namespace vantorel::retrieval
