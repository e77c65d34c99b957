#pragma once
// A three-link URDF for the corpus builders' tests: "base" (a 0.2 m box at
// the origin), "arm" (0.1 x 0.1 x 0.4 box centred 0.3 m up) joined to it by a
// joint of the given type about x with effort 1, and "tip" (a 0.03 m sphere
// 0.5 m up) fixed to the arm.

#include <string>

namespace vantorel::test_support {

std::string hinge_robot_urdf(const std::string& joint_type, const std::string& robot_name = "r");

}  // namespace vantorel::test_support
