/*
 * Checks the keyboard rig at two levels: the mapping built in memory, and the exported Python
 * driver run with scripted keys. Two small builders make a conversion result out of nothing but a
 * name and joints; build_teleop_mapping turns it into entries and export_teleop writes it as a
 * pair of files. A driver run gives back its exit code, its output and one set of targets per
 * ordinary key press, so a test can follow how presses add up. Joints show up in the results as
 * "j_" plus the child link name handed to the builder.
 */
#include "vantorel/rl/teleop.h"

#include <gtest/gtest.h>

#include "test_support/python_check.h"
#include "test_support/python_json.h"
#include "test_support/rl_python.h"
#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::rl {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::JointPrediction;
using test_support::TeleopBackend;

// Limits and actuation stay unset unless given, and the two absences differ in the mapping:
// missing limits are replaced by default ones, while a missing actuation flag is carried through
// as null.
JointPrediction joint(const std::string& child, JointKind kind,
                      std::optional<std::pair<double, double>> limits = std::nullopt,
                      std::optional<bool> actuated = std::nullopt) {
  JointPrediction j{.parent = "base", .child = child, .kind = kind};
  j.limits = limits;
  j.actuated = actuated;
  return j;
}

// The link and joint counts stay 0 whatever the list holds, so a mapping that comes out with
// entries was built from `joints` and not from the counters.
models::ConversionResult result_with(const std::string& name, std::vector<JointPrediction> joints) {
  models::ConversionResult r{.robot_name = name, .urdf_path = name + ".urdf", .mesh_dir = "meshes", .num_links = 0,
                             .num_joints = 0};
  r.joints = std::move(joints);
  return r;
}

// Each step is the travel divided by 40 and rounded to six decimals. Limits of ±1.57 give 3.14 /
// 40 = 0.0785; the default prismatic range gives 0.1 / 40 = 0.0025. Equal or inverted limits have
// no positive travel, so the floor of 0.0001 applies: 0.0001 / 40 = 0.0000025, which rounds to
// 3e-06 and keeps the step above zero.
TEST(TeleopMapping, StepsAndLimitsFromEachJointsTravel) {
  struct Case {
    const char* what;
    JointPrediction joint;
    double step;
    Json limits;
  };
  const Case cases[] = {
      {"revolute with limits", joint("a", JointKind::REVOLUTE, {{-1.57, 1.57}}), 0.0785, {-1.57, 1.57}},
      {"revolute without limits", joint("a", JointKind::REVOLUTE), 0.157079, {-3.14159, 3.14159}},
      {"continuous with limits", joint("a", JointKind::CONTINUOUS, {{-1.0, 1.0}}), 0.157079, nullptr},
      // The limits the URDF carries for it.
      {"prismatic without limits", joint("a", JointKind::PRISMATIC), 0.0025, {0.0, 0.1}},
      {"equal limits", joint("a", JointKind::PRISMATIC, {{0.3, 0.3}}), 3e-06, {0.3, 0.3}},
      {"inverted limits keep their order", joint("a", JointKind::REVOLUTE, {{1.0, 0.0}}), 3e-06, {1.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TeleopMapping mapping = build_teleop_mapping(result_with("bot", {c.joint}));
    ASSERT_EQ(mapping.joints.size(), 1u);
    // Exact equality works here because the step is already rounded to six decimals, so it is the
    // same double as the literal in the table.
    EXPECT_EQ(mapping.joints[0]["step"].get<double>(), c.step);
    EXPECT_EQ(mapping.joints[0]["limits"], c.limits);
  }
}

// Fixed, spherical, planar and screw joints get no entry and use up no key pair. That leaves the
// hinge, the slider and nine continuous joints, eleven in all, one more than the ten pairs, so the
// last one shares q / a with the hinge.
TEST(TeleopMapping, KeysGoToMovableJointsInOrderAndRepeatAfterTen) {
  std::vector<JointPrediction> joints = {joint("bolt", JointKind::FIXED), joint("hinge", JointKind::REVOLUTE, {}, true),
                                         joint("ball", JointKind::SPHERICAL), joint("slider", JointKind::PRISMATIC, {}, false),
                                         joint("plate", JointKind::PLANAR), joint("nut", JointKind::SCREW)};
  for (int i = 0; i < 9; ++i) joints.push_back(joint("j" + std::to_string(i), JointKind::CONTINUOUS));
  const TeleopMapping mapping = build_teleop_mapping(result_with("bot", joints));
  ASSERT_EQ(mapping.joints.size(), 11u);
  EXPECT_EQ(mapping.joints[0], Json::parse(R"({"joint": "j_hinge", "kind": "revolute",
      "keys": {"decrease": "q", "increase": "a"}, "step": 0.157079, "limits": [-3.14159, 3.14159], "actuated": true})"));
  EXPECT_EQ(mapping.joints[1]["keys"], Json::parse(R"({"decrease": "w", "increase": "s"})"));
  EXPECT_EQ(mapping.joints[1]["actuated"], false);
  // Index 2 is j_j0, the first joint built without an actuation flag; the slider before it was
  // given an explicit false, which must not be confused with null.
  EXPECT_EQ(mapping.joints[2]["actuated"], nullptr);
  EXPECT_EQ(mapping.joints[9]["keys"], Json::parse(R"({"decrease": "p", "increase": ";"})"));
  EXPECT_EQ(mapping.joints[10]["keys"], Json::parse(R"({"decrease": "q", "increase": "a"})"));

  const test_support::TempDir tmp;
  const TeleopFiles files = export_teleop(result_with("bot", joints), tmp.path());
  // Pressing q moves the first and the eleventh joint together.
  const test_support::TeleopRun run = test_support::run_teleop_driver(files.driver, {"q"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.targets.size(), 1u);
  EXPECT_EQ(run.targets[0]["j_hinge"].get<double>(), -0.157079);
  EXPECT_EQ(run.targets[0]["j_j8"].get<double>(), -0.157079);
  // The slider is bound to w / s, so pressing q leaves it at its start, 0.0, the lower end of its
  // default range.
  EXPECT_EQ(run.targets[0]["j_slider"].get<double>(), 0.0);
}

// The robot name comes from two places: file names, docstring and node name follow the result,
// while the JSON document keeps the name inside the mapping. Giving the two different names shows
// which one is used where.
TEST(TeleopExport, FilesNamesAndAMappingOfAnotherRobot) {
  const test_support::TempDir tmp;
  const models::ConversionResult result =
      result_with("my-arm_v2", {joint("upper", JointKind::REVOLUTE, {{-1.57, 1.57}}), joint("grip", JointKind::PRISMATIC, {{0, 1}})});
  TeleopMapping other = build_teleop_mapping(result);
  other.robot_name = "someone_else";
  const TeleopFiles files = export_teleop(result, tmp.path() / "rl", other);
  EXPECT_EQ(files.mapping, tmp.path() / "rl" / "my-arm_v2_teleop_map.json");
  EXPECT_EQ(files.driver, tmp.path() / "rl" / "my-arm_v2_teleop.py");
  const std::string document = util::read_text_file(files.mapping);
  // Comparing the raw text fixes what a parsed comparison would miss: the two-space indent and the
  // order of the leading keys.
  const std::string lead = "{\n  \"schema\": \"vantorel.rl.teleop/1\",\n  \"robot_name\": \"someone_else\",\n";
  EXPECT_EQ(document.substr(0, lead.size()), lead);
  // The document ends at its closing brace, with no newline after it.
  EXPECT_EQ(document.back(), '}');
  EXPECT_EQ(test_support::python_json_problem(files.mapping), "");
  EXPECT_EQ(Json::parse(document), other.to_dict());
  EXPECT_EQ(Json::parse(document)["joints"][1]["limits"], Json::parse("[0.0, 1.0]"));

  const std::string driver = util::read_text_file(files.driver);
  const std::string head =
      "#!/usr/bin/env python3\n\"\"\"Keyboard teleop for my-arm_v2 \u2014 generated by vantorel (scaffold).\n";
  EXPECT_EQ(driver.substr(0, head.size()), head);
  EXPECT_EQ(test_support::python_check(files.driver).error, "");
  // The embedded copy is the mapping's, the node the result's robot's, made
  // a name ROS 2 accepts.
  const test_support::TeleopRun ros = test_support::run_teleop_driver(files.driver, {"a", "<shift>", "s"}, TeleopBackend::Ros2);
  ASSERT_EQ(ros.exit_code, 0) << ros.err;
  EXPECT_EQ(ros.node_name, "my_arm_v2_teleop");
  ASSERT_EQ(ros.targets.size(), 2u);  // the special key publishes nothing
  // Targets accumulate over the run: "a" raises j_upper by 0.0785, and "s" then raises j_grip by 1
  // / 40 = 0.025 while j_upper keeps its value. The message lists names and positions in mapping
  // order.
  EXPECT_EQ(ros.targets[1], Json::parse(R"({"name": ["j_upper", "j_grip"], "position": [0.0785, 0.025]})"));
  // A ROS 2 name may not start with a digit, so an underscore goes in front, and the hyphen
  // becomes another one.
  EXPECT_EQ(teleop_node_name("3dof-arm"), "_3dof_arm_teleop");
}

// The joint name with three quotes in a row would close a triple-quoted Python literal early if it
// were embedded unescaped, so a driver that parses and reports this name back shows that the
// escaping holds.
TEST(TeleopDriver, PrintsTargetsInsideLimitsAndStartsInsideThem) {
  const test_support::TempDir tmp;
  const models::ConversionResult result = result_with(
      "bot", {joint("lifted", JointKind::PRISMATIC, {{0.2, 0.5}}), joint("wheel", JointKind::CONTINUOUS),
              joint("a'''b", JointKind::REVOLUTE, {{-0.1, 0.1}})});
  const TeleopFiles files = export_teleop(result, tmp.path());
  EXPECT_EQ(test_support::python_check(files.driver).error, "");
  std::vector<std::string> keys = {"z"};  // unbound: publishes the starting targets
  // 45 rounds are enough to run into both upper limits: j_lifted needs 0.3 / 0.0075 = 40 presses
  // from 0.2, and j_a'''b needs 0.1 / 0.005 = 20 from 0.0.
  for (int i = 0; i < 45; ++i) keys.insert(keys.end(), {"a", "w", "d"});
  const test_support::TeleopRun run = test_support::run_teleop_driver(files.driver, keys);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find("targets")),
            "Teleop keys (decrease / increase):\n  " + util::ljust("j_lifted", 28) + " q / a\n  " +
                util::ljust("j_wheel", 28) + " w / s\n  " + util::ljust("j_a'''b", 28) + " e / d\n  ESC to quit.\n");
  ASSERT_EQ(run.targets.size(), keys.size());
  // Zero lies outside [0.2, 0.5], so j_lifted starts at its lower limit; the other two can start
  // at 0.0.
  EXPECT_EQ(run.targets[0], Json::parse(R"({"j_lifted": 0.2, "j_wheel": 0.0, "j_a'''b": 0.0})"));
  for (const Json& t : run.targets) {
    EXPECT_GE(t["j_lifted"].get<double>(), 0.2);
    EXPECT_LE(t["j_lifted"].get<double>(), 0.5);
    EXPECT_LE(t["j_a'''b"].get<double>(), 0.1);
  }
  EXPECT_EQ(run.targets.back()["j_lifted"].get<double>(), 0.5);
  EXPECT_EQ(run.targets.back()["j_a'''b"].get<double>(), 0.1);
  // A tolerance is needed because 45 repeated subtractions pick up rounding error, unlike the
  // clamped joints, which end on the limit itself.
  EXPECT_NEAR(run.targets.back()["j_wheel"].get<double>(), -45 * 0.157079, 1e-9);  // never clamped

  const test_support::TeleopRun without = test_support::run_teleop_driver(files.driver, {"a"}, TeleopBackend::NoKeyboard);
  EXPECT_EQ(without.exit_code, 1);
  EXPECT_EQ(without.err, "Install 'pynput' for key capture (pip install pynput).\n");
}

// With no movable joint the mapping holds an empty array rather than null, and the driver still
// runs: q is then an unbound key, which publishes an empty set of targets.
TEST(TeleopDriver, OnlyFixedJointsPublishEmptyTargets) {
  const test_support::TempDir tmp;
  const TeleopFiles files = export_teleop(result_with("bot", {joint("bolt", JointKind::FIXED)}), tmp.path());
  EXPECT_EQ(Json::parse(util::read_text_file(files.mapping))["joints"], Json::array());
  const test_support::TeleopRun run = test_support::run_teleop_driver(files.driver, {"q"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Teleop keys (decrease / increase):\n  ESC to quit.\ntargets {}\n");
}

}  // namespace
}  // namespace vantorel::rl
