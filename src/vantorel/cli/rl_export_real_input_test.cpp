// rl-export on real input: the bundled STEP arm and every public robot
// description of the shared data placed at rest as a GLB scene, through the
// real conversion. Each run's assets go to their consumers: python3 compiles
// both scripts, imports the scaffold against stand-ins of the Isaac Lab
// names and drives the teleoperation script with scripted keys; MuJoCo
// compiles the conversion's URDF (fixed links kept as bodies), finds every
// randomised and teleoperated joint with its type and every randomised link,
// and steps the model with the ranges' extremes applied; the USD reader
// finds every scaffold joint in the USD stage. One line per input gives the
// entries, the consumers' results and the times.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>

#include "test_support/mujoco_ranges.h"
#include "test_support/python_check.h"
#include "test_support/python_json.h"
#include "test_support/rl_python.h"
#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "vantorel/cli/parser.h"
#include "vantorel/cli/rl_export_command.h"
#include "vantorel/export/sim/usd.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/result_verdict.h"
#include "vantorel/rl/scaffold.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/validate/usd_read.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string mujoco_type_of(const std::string& kind) { return kind == "prismatic" ? "slide" : "hinge"; }

struct Figures {
  std::size_t joints = 0, links = 0, targets = 0;
  double convert_s = 0.0, writers_s = 0.0;
  bool files_fail = false;  // the conversion's own verdict on what it wrote
};

// Presses every decrease key 45 times, then every increase key 90 times: a
// step is a fortieth of the travel, so each joint meets both of its ends.
std::vector<std::string> sweep_keys(const Json& mapping) {
  std::vector<std::string> decrease, increase;
  std::set<std::string> seen;
  for (const Json& j : mapping["joints"]) {
    const std::string down = j["keys"]["decrease"].get<std::string>();
    const std::string up = j["keys"]["increase"].get<std::string>();
    if (!seen.insert(down).second) continue;
    decrease.insert(decrease.end(), 45, down);
    increase.insert(increase.end(), 90, up);
  }
  decrease.insert(decrease.end(), increase.begin(), increase.end());
  return decrease;
}

void check_mujoco(const fs::path& urdf, const Json& spec, const Json& mapping, const test_support::TeleopRun& run) {
  const test_support::MujocoRobot robot = test_support::mujoco_robot(urdf);
  for (const Json* entries : {&spec["joints"], &mapping["joints"]}) {
    for (const Json& j : *entries) {
      const std::string name = j["joint"].get<std::string>();
      const auto found = robot.joints.find(name);
      ASSERT_NE(found, robot.joints.end()) << "MuJoCo has no joint " << name;
      EXPECT_EQ(found->second.type, mujoco_type_of(j["kind"].get<std::string>())) << name;
    }
  }
  for (const Json& link : spec["links"]) {
    const std::string name = link["link"].get<std::string>();
    EXPECT_TRUE(robot.bodies.contains(name)) << "MuJoCo has no body " << name;
  }

  // The narrow and the wide end of every range together: each limit at
  // both ends of its range, every mass and the friction at both ends.
  test_support::MujocoVariation low, high;
  for (const Json& j : spec["joints"]) {
    if (!j.contains("lower_range")) continue;
    const std::string name = j["joint"].get<std::string>();
    low.ranges[name] = {j["lower_range"][0].get<double>(), j["upper_range"][1].get<double>()};
    high.ranges[name] = {j["lower_range"][1].get<double>(), j["upper_range"][0].get<double>()};
  }
  for (const Json& link : spec["links"]) {
    const std::string name = link["link"].get<std::string>();
    low.mass_scale[name] = link["mass_scale_range"][0].get<double>();
    high.mass_scale[name] = link["mass_scale_range"][1].get<double>();
  }
  low.friction = spec["physics"]["friction_range"][0].get<double>();
  high.friction = spec["physics"]["friction_range"][1].get<double>();
  EXPECT_EQ(test_support::step_varied(urdf, low), "") << "low ends";
  EXPECT_EQ(test_support::step_varied(urdf, high), "") << "high ends";

  for (const Json& targets : run.targets) {
    for (const auto& [name, value] : targets.items()) {
      const test_support::MujocoJoint& joint = robot.joints.at(name);
      if (!joint.limited) continue;
      EXPECT_GE(value.get<double>(), joint.lower - 1e-9) << name;
      EXPECT_LE(value.get<double>(), joint.upper + 1e-9) << name;
    }
  }
}

Figures export_and_check(const fs::path& input, const fs::path& out_dir) {
  SCOPED_TRACE(input.string());
  Figures f;
  const RlConvertFn timed = [&f](const fs::path& in, const fs::path& out, const pipeline::PipelineOptions& options) {
    const auto start = Clock::now();
    models::ConversionResult result = pipeline::convert(in, out, options);
    f.convert_s = seconds_since(start);
    f.files_fail = pipeline::result_failure(result).has_value();
    return result;
  };
  const std::vector<std::string> argv = {"rl-export", input.string(), "-o", out_dir.string()};
  ParseOutcome parsed = parse_command_line(build_parser(), argv);
  Args args = std::get<Args>(parsed);
  std::ostringstream out, err;
  const auto start = Clock::now();
  const int status = run_rl_export(args, timed, out, err);
  f.writers_s = seconds_since(start) - f.convert_s;
  // The status is the conversion's verdict on the files the assets are
  // built on, as convert gives it: 1 over files that fail their checks.
  EXPECT_EQ(status, f.files_fail ? 1 : 0) << err.str();
  if (status != (f.files_fail ? 1 : 0)) return f;

  const fs::path rl = out_dir / "rl";
  EXPECT_EQ(test_support::python_json_problem(rl / "randomization.json"), "");
  const Json spec = Json::parse(util::read_text_file(rl / "randomization.json"));
  const std::string robot = spec["robot_name"].get<std::string>();
  EXPECT_EQ(test_support::python_json_problem(rl / (robot + "_teleop_map.json")), "");
  const Json mapping = Json::parse(util::read_text_file(rl / (robot + "_teleop_map.json")));
  f.joints = spec["joints"].size();
  f.links = spec["links"].size();

  const fs::path env_cfg = rl / (robot + "_env_cfg.py"), driver = rl / (robot + "_teleop.py");
  EXPECT_EQ(test_support::python_check(env_cfg).error, "");
  EXPECT_EQ(test_support::python_check(driver).error, "");
  const auto imported = test_support::import_scaffold(env_cfg, rl::robot_upper(robot) + "_CFG",
                                                      rl::robot_title(robot) + "EnvCfg");
  EXPECT_EQ(imported.error, "");
  const fs::path usd = out_dir / (robot + ".usd");
  EXPECT_EQ(imported.facts.value("usd_path", ""), util::pure_path_text(usd));

  const validate::UsdStage stage = validate::read_usda_file(usd);
  for (const Json& j : imported.facts.value("joints", Json::array())) {
    const validate::UsdPrim* prim = stage.prim("/World/Joints/" + exporters::safe_prim_name(j.get<std::string>()));
    EXPECT_TRUE(prim && (prim->type_name == "PhysicsRevoluteJoint" || prim->type_name == "PhysicsPrismaticJoint"))
        << "no movable USD joint " << j;
  }

  const test_support::TeleopRun run = test_support::run_teleop_driver(driver, sweep_keys(mapping));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  f.targets = run.targets.size();
  check_mujoco(out_dir / (robot + ".urdf"), spec, mapping, run);
  std::printf("   %-30s %2zu joint entries, %3zu link entries, %4zu targets, consumers %s%s; convert %5.2f s, "
              "writers %.4f s\n",
              input.filename().c_str(), f.joints, f.links, f.targets,
              ::testing::Test::HasFailure() ? "FAILED" : "ok", f.files_fail ? " (files fail their checks)" : "",
              f.convert_s, f.writers_s);
  return f;
}

TEST(RlExportRealInput, BundledStepArm) {
  const test_support::TempDir tmp;
  const Figures f = export_and_check(test_support::source_dir() / "examples/arm/arm.step", tmp.path() / "arm");
  EXPECT_EQ(f.joints, 2u);  // the hinge and the slider
  EXPECT_EQ(f.links, 3u);
}

TEST(RlExportRealInput, RobotsAtRest) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const test_support::TempDir tmp;
  int robots = 0;
  std::size_t joints = 0;
  fs::create_directories(tmp.path() / "scenes");
  for (const auto& robot : test_support::robot_glbs(shared / "robots", tmp.path() / "scenes")) {
    joints += export_and_check(robot.glb, tmp.path() / robot.urdf.stem()).joints;
    ++robots;
  }
  std::printf("   %d robots, %zu joint entries\n", robots, joints);
  EXPECT_GE(robots, 10);
}

}  // namespace
}  // namespace vantorel::cli
