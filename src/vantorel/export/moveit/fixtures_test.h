/*
 * Builds joint lists in memory, so tests need no robot description on disk. The short builders all
 * go through one function that sets parent, child, kind and limits; a test changes other fields on
 * the returned value. List order matters, since a joint's position is its index.
 */
#pragma once
// Joint lists for the MoveIt package tests.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::exporters::testing {

inline models::JointPrediction joint(const std::string& parent, const std::string& child, models::JointKind kind,
                                     std::optional<std::pair<double, double>> limits = std::nullopt) {
  // Designated initializers must follow the member order of JointPrediction; members not named
  // here keep their defaults.
  return models::JointPrediction{.parent = parent, .child = child, .kind = kind, .limits = limits};
}
inline models::JointPrediction rev(const std::string& parent, const std::string& child,
                                   std::optional<std::pair<double, double>> limits = std::nullopt) {
  return joint(parent, child, models::JointKind::REVOLUTE, limits);
}
inline models::JointPrediction prism(const std::string& parent, const std::string& child) {
  return joint(parent, child, models::JointKind::PRISMATIC);
}
inline models::JointPrediction fix(const std::string& parent, const std::string& child) {
  return joint(parent, child, models::JointKind::FIXED);
}

// Six revolute joints base_link -> link1 ... link6, a fixed joint to
// gripper_base, then two prismatic fingers finger_left and finger_right.
inline std::vector<models::JointPrediction> arm_with_fingers() {
  std::vector<models::JointPrediction> joints;
  std::string parent = "base_link";
  for (int i = 1; i <= 6; ++i) {
    const std::string link = "link" + std::to_string(i);
    // The lower limit differs per joint: link1 gets -1 to 2, link6 gets -6 to 2.
    joints.push_back(rev(parent, link, std::make_pair(-1.0 * i, 2.0)));
    parent = link;
  }
  // Takes index 6, after the arm's 0 to 5, so the fingers are 7 and 8.
  joints.push_back(fix("link6", "gripper_base"));
  joints.push_back(prism("gripper_base", "finger_left"));
  joints.push_back(prism("gripper_base", "finger_right"));
  return joints;
}

// Two arms of three revolute joints off the base, left listed first.
inline std::vector<models::JointPrediction> dual_arm() {
  std::vector<models::JointPrediction> joints;
  // Typed as std::string because side + part would not compile on two plain literals.
  for (const std::string side : {"left", "right"}) {
    // Starting again at base keeps right_shoulder from hanging off left_wrist.
    std::string parent = "base";
    for (const std::string part : {"_shoulder", "_elbow", "_wrist"}) {
      joints.push_back(rev(parent, side + part));
      parent = side + part;
    }
  }
  return joints;
}

}  // namespace vantorel::exporters::testing
