#include "vantorel/cli/report.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vantorel::cli {
namespace {

using models::JointKind;
using models::JointPrediction;

JointPrediction joint(const char* child, JointKind kind, std::optional<bool> actuated) {
  JointPrediction j{"base", child, kind};
  j.axis = models::Vec3(-0.004, 0.004, -1.0);
  j.actuated = actuated;
  j.limits = std::pair{0.0, 1.0};
  j.limits_source = "human:review";
  return j;
}

TEST(JointReport, EveryMovableKindIsMotorizedAndFixedJointsShowNoAxis) {
  const std::vector<JointPrediction> joints = {
      joint("f", JointKind::FIXED, true),       joint("r", JointKind::REVOLUTE, true),
      joint("c", JointKind::CONTINUOUS, false), joint("s", JointKind::SPHERICAL, std::nullopt),
      joint("p", JointKind::PLANAR, true),      joint("w", JointKind::SCREW, true)};
  std::ostringstream out;
  print_joint_report(joints, review::gate_joints(joints), out);
  EXPECT_EQ(out.str(),
            "  joints: 6 total, 5 motorized\n"
            "      base -> f  [fixed, fixed]\n"
            "    * base -> r  [revolute, motor] axis=(-0.00, +0.00, -1.00)\n"
            "    * base -> c  [continuous, passive] axis=(-0.00, +0.00, -1.00)\n"
            "    * base -> s  [spherical, motor?] axis=(-0.00, +0.00, -1.00)\n"
            "    * base -> p  [planar, motor] axis=(-0.00, +0.00, -1.00)\n"
            "    * base -> w  [screw, motor] axis=(-0.00, +0.00, -1.00)\n");

  JointPrediction no_axis = joint("n", JointKind::PRISMATIC, std::nullopt);
  no_axis.axis.reset();
  std::ostringstream flagged;
  print_joint_report({no_axis}, review::gate_joints({no_axis}), flagged);
  EXPECT_EQ(flagged.str(), "  joints: 1 total, 1 motorized\n    * base -> n  [prismatic, motor?]  (needs review)\n");

  std::ostringstream empty;
  print_joint_report({}, review::gate_joints({}), empty);
  EXPECT_EQ(empty.str(), "  joints: 0 total, 0 motorized\n");
}

TEST(ValidationBlock, CleanOrListed) {
  models::ConversionResult result{"arm", "arm.urdf", "meshes", 1, 0};
  std::ostringstream clean;
  print_validation(result, clean);
  EXPECT_EQ(clean.str(), "  validation: clean\n");
  result.validation_warnings = {"[ERROR] a", "b"};
  std::ostringstream listed;
  print_validation(result, listed);
  EXPECT_EQ(listed.str(), "  validation (2 issue(s)):\n    - [ERROR] a\n    - b\n");
}

}  // namespace
}  // namespace vantorel::cli
