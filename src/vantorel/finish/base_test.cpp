// The one base decision of a finish: anchored or free, and where the root
// link's frame sits on its part.

#include <gtest/gtest.h>

#include "vantorel/joints/rotors.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/finish/fixtures_test.h"

namespace vantorel::finish {
namespace {

using models::JointKind;
using models::JointPrediction;
using models::Vec3;
using testing::box_part;
using testing::joint;

// An arm on a floor plate: the plate, a column on it, a forearm on top.
std::vector<models::AssemblyPart> arm_on_plate(double flip = 1.0) {
  return {box_part("plate", Vec3(0, 0, flip * 0.02), Vec3(0.3, 0.3, 0.04)),
          box_part("column", Vec3(0, 0, flip * 0.24), Vec3(0.06, 0.06, 0.4)),
          box_part("forearm", Vec3(0.15, 0, flip * 0.47), Vec3(0.3, 0.05, 0.05))};
}

std::vector<models::JointPrediction> arm_joints(double flip = 1.0) {
  auto shoulder = joint("plate", "column", JointKind::REVOLUTE, Vec3(0, 0, flip * 0.04));
  shoulder.axis = Vec3::UnitZ();
  auto elbow = joint("column", "forearm", JointKind::REVOLUTE, Vec3(0, 0, flip * 0.44));
  elbow.axis = Vec3::UnitY();
  return {shoulder, elbow};
}

// A trunk on four two-part legs standing on z = 0.
std::vector<models::AssemblyPart> quadruped() {
  std::vector<models::AssemblyPart> parts = {box_part("trunk", Vec3(0, 0, 0.45), Vec3(0.6, 0.3, 0.1))};
  for (const auto& [name, x, y] : {std::tuple{"fl", 0.25, 0.12}, std::tuple{"fr", 0.25, -0.12},
                                   std::tuple{"hl", -0.25, 0.12}, std::tuple{"hr", -0.25, -0.12}}) {
    parts.push_back(box_part(std::string(name) + "_thigh", Vec3(x, y, 0.3), Vec3(0.04, 0.04, 0.2)));
    parts.push_back(box_part(std::string(name) + "_shank", Vec3(x, y, 0.1), Vec3(0.03, 0.03, 0.2)));
  }
  return parts;
}

std::vector<models::JointPrediction> quadruped_joints() {
  std::vector<models::JointPrediction> joints;
  for (const char* leg : {"fl", "fr", "hl", "hr"}) {
    auto hip = joint("trunk", std::string(leg) + "_thigh", JointKind::REVOLUTE, Vec3(0, 0, 0.4));
    hip.axis = Vec3::UnitY();
    auto knee = joint(std::string(leg) + "_thigh", std::string(leg) + "_shank", JointKind::REVOLUTE, Vec3(0, 0, 0.2));
    knee.axis = Vec3::UnitY();
    joints.push_back(hip);
    joints.push_back(knee);
  }
  return joints;
}

// The class the user names, read alone, is `named_class`; the robot's parts
// read as `shared_class`.
FinishServices services_naming(const std::string& named_class, const std::string& shared_class = "other") {
  FinishServices s;
  s.assembly = assemble::testing::fake_services();
  s.assembly.robot_class = [named_class, shared_class](const Parts& parts, const Joints&,
                                                       const std::optional<std::string>& text) {
    return assemble::RobotClass{parts.empty() ? (text ? named_class : "other") : shared_class, 0.5};
  };
  return s;
}

TEST(BaseDecision, OneDecisionFromWhatTheRobotIs) {
  struct Case {
    const char* name;
    std::vector<models::AssemblyPart> parts;
    std::vector<models::JointPrediction> joints;
    std::optional<bool> static_base;
    std::optional<std::string> robot_class;
    std::string named;  // the class the user's text reads as
    bool anchored;
    std::string shared = "other";  // the class the parts read as
  };
  auto rotor = quadruped_joints();
  rotor[0].source = std::string(joints::ROTOR_SOURCE);
  auto wheel = quadruped_joints();
  wheel[1].source = "geom:wheel";
  auto arm_on_wheel = arm_joints();
  arm_on_wheel[1].kind = JointKind::CONTINUOUS;
  arm_on_wheel[1].source = "geom:wheel";
  auto arm_rolling = arm_joints();
  arm_rolling[1].kind = JointKind::CONTINUOUS;
  auto turret_all_round = arm_joints();
  turret_all_round[0].kind = JointKind::CONTINUOUS;
  auto no_axis_all_round = arm_joints();
  no_axis_all_round[1].kind = JointKind::CONTINUOUS;
  no_axis_all_round[1].axis = std::nullopt;
  const std::vector<Case> cases = {
      {"arm on a plate", arm_on_plate(), arm_joints(), std::nullopt, std::nullopt, "", true},
      {"arm hung from a ceiling", arm_on_plate(-1.0), arm_joints(-1.0), std::nullopt, std::nullopt, "", true},
      {"quadruped on its feet", quadruped(), quadruped_joints(), std::nullopt, std::nullopt, "", false},
      {"forced", quadruped(), quadruped_joints(), true, std::nullopt, "", true},
      {"forced free", arm_on_plate(), arm_joints(), false, std::nullopt, "", false},
      {"a multirotor", arm_on_plate(), rotor, std::nullopt, std::nullopt, "", false},
      {"a wheeled vehicle", arm_on_plate(), wheel, std::nullopt, std::nullopt, "", false},
      {"named an arm", quadruped(), quadruped_joints(), std::nullopt, "robot arm", "arm", true},
      {"named a quadruped", arm_on_plate(), arm_joints(), std::nullopt, "dog", "quadruped", false},
      {"named a gripper", arm_on_plate(), arm_joints(), std::nullopt, "hand", "gripper", true},
      {"named an arm, a wheel found", arm_on_plate(), arm_on_wheel, std::nullopt, "robot arm", "arm", true},
      {"named an arm, read as a vehicle", arm_on_plate(), arm_joints(), std::nullopt, "robot arm", "arm", true,
       "wheeled"},
      {"read as a vehicle, nothing rolls", arm_on_plate(), arm_joints(), std::nullopt, std::nullopt, "", true,
       "wheeled"},
      {"read as a vehicle, a joint rolls", arm_on_plate(), arm_rolling, std::nullopt, std::nullopt, "", false,
       "wheeled"},
      // The sample arm's "carriage" reads as a car: its turret set to turn
      // all the way round in review must not set the arm free.
      {"read as a vehicle, its turret turns all the way round", arm_on_plate(), turret_all_round, std::nullopt,
       std::nullopt, "", true, "wheeled"},
      // Without an axis nothing shows the turn is a wheel's.
      {"read as a vehicle, a joint turns all the way round about no axis", arm_on_plate(), no_axis_all_round,
       std::nullopt, std::nullopt, "", true, "wheeled"},
  };
  for (const Case& c : cases) {
    PipelineOptions options;
    options.static_base = c.static_base;
    options.robot_class = c.robot_class;
    const BaseDecision d = decide_base(c.parts, c.joints, options, services_naming(c.named, c.shared));
    EXPECT_EQ(d.anchored, c.anchored) << c.name << ": " << d.evidence;
    EXPECT_FALSE(d.evidence.empty()) << c.name;
  }
}

// Where the orientation's stance decided up, the base decision reads that
// stance rather than looking again: a splayed hand the orientation stood on
// its base is anchored, and the line says how the robot rests as the frame
// line does. The user's word still comes first.
TEST(BaseDecision, TheOrientationsStanceIsReadAsItStands) {
  struct Case {
    const char* name;
    std::vector<models::AssemblyPart> parts;
    std::vector<models::JointPrediction> joints;
    orient::Support support;
    std::optional<bool> static_base;
    bool anchored;
    const char* evidence;
  };
  const std::vector<Case> cases = {
      {"limbs read as a base", quadruped(), quadruped_joints(), orient::Support::kBase, std::nullopt, true,
       "anchored: it stands on its base"},
      {"a base read as hung", arm_on_plate(), arm_joints(), orient::Support::kOverhead, std::nullopt, true,
       "anchored: it hangs from its base"},
      {"a base read as limbs", arm_on_plate(), arm_joints(), orient::Support::kLimbs, std::nullopt, false,
       "free: it stands on its limbs"},
      {"forced over the stance", quadruped(), quadruped_joints(), orient::Support::kLimbs, true, true,
       "anchored as asked (--static-base true)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineOptions options;
    options.static_base = c.static_base;
    const BaseDecision d = decide_base(c.parts, c.joints, options, services_naming(""), Vec3::UnitZ(), c.support);
    EXPECT_EQ(d.anchored, c.anchored);
    EXPECT_EQ(d.evidence, c.evidence);
  }
}

TEST(BaseDecision, TheRootFrameSitsOnTheRootPart) {
  const auto services = services_naming("");
  // An arm's plate: its centre on the face it is mounted by.
  EXPECT_TRUE(decide_base(arm_on_plate(), arm_joints(), {}, services).root_origin.isApprox(Vec3(0, 0, 0)));
  EXPECT_TRUE(decide_base(arm_on_plate(-1.0), arm_joints(-1.0), {}, services).root_origin.isApprox(Vec3(0, 0, 0)));
  // A floating base's trunk: its middle.
  const BaseDecision free = decide_base(quadruped(), quadruped_joints(), {}, services);
  EXPECT_TRUE(free.root_origin.isApprox(Vec3(0, 0, 0.45))) << free.root_origin.transpose();
}

}  // namespace
}  // namespace vantorel::finish
