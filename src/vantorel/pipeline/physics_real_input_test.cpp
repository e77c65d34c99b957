// The physics screen and the MJCF export on real robots: every public robot
// of the shared data at rest pose with its own joints, through the finish
// (collision files, the screen with its limit sweeps, MJCF), then the MJCF
// and the URDF loaded and stepped by MuJoCo and held against the URDF. The
// test runs three robots; the figures of all of them (passes, flags, times):
//   build/src/vantorel_tests --gtest_also_run_disabled_tests
//     --gtest_filter='PhysicsRealInput.DISABLED_EveryPublicRobot'

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "test_support/mujoco_check.h"
#include "test_support/robot_scene.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "test_support/true_joints.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/validate/simulate.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

PipelineOptions options() {
  PipelineOptions o;
  o.write_zip = false;
  o.log_dataset = false;
  o.collect_uploads = false;
  o.write_review = false;
  o.summarize_names = false;
  o.write_provenance = false;
  o.export_mjcf = true;
  return o;
}

// One robot through the finish; prints its line and checks its MJCF.
void screen_robot(const fs::path& urdf, const fs::path& robots, const fs::path& out) {
  SCOPED_TRACE(urdf.filename().string());
  const test_support::RobotScene scene = test_support::build_robot_scene(urdf, robots);
  std::vector<models::AssemblyPart> parts;
  for (const auto& [name, mesh] : scene.links) parts.push_back(test_support::make_part(name, mesh));
  std::vector<models::JointPrediction> joints = test_support::true_joint_predictions(scene);
  const std::string robot = urdf.stem().string();
  const auto start = Clock::now();
  const models::ConversionResult result = finish::finalize(robot, parts, joints, out / robot, options());
  const double finish_s = seconds_since(start);
  ASSERT_TRUE(result.sim_report.has_value());
  const validate::SimReport report = result.sim_report->get<validate::SimReport>();
  EXPECT_TRUE(report.available) << report.error;
  // The screen alone, warm and without sweeps, on the URDF the finish wrote.
  const auto screen_start = Clock::now();
  const validate::SimReport again = validate::simulate_urdf(result.urdf_path);
  const double screen_s = seconds_since(screen_start);
  EXPECT_TRUE(again.available) << again.error;
  std::string flagged;
  for (const auto& r : report.failed()) flagged += " " + r.child + " (" + r.reason.substr(0, r.reason.find(':')) + ")";
  std::size_t bounded = 0;  // joints whose limits the sweeps set
  for (const auto& j : result.joints) bounded += j.limits_source.value_or("").find("sim:") != std::string::npos;
  for (const auto& line : result.validation_warnings) {
    if (line.find("MJCF") != std::string::npos) flagged += " | " + line;
  }
  std::printf("== %-22s %3zu links %3zu movable: %3zu pass, %2zu flagged, %2zu limits from sweeps | screen %.3f s, "
              "finish %.1f s |%s\n",
              robot.c_str(), parts.size(), report.results.size(), report.results.size() - report.failed().size(),
              report.failed().size(), bounded, screen_s, finish_s, flagged.c_str());
  ASSERT_TRUE(result.mjcf_path.has_value()) << (result.validation_warnings.empty() ? "" : result.validation_warnings.back());
  for (const auto& problem : test_support::mjcf_mismatches(*result.mjcf_path, result.urdf_path)) ADD_FAILURE() << problem;
  for (const auto& problem : test_support::urdf_in_mujoco_mismatches(result.urdf_path)) ADD_FAILURE() << problem;
}

TEST(PhysicsRealInput, ThreePublicRobotsScreenedWithTheirMjcfStepped) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  test_support::TempDir tmp;
  const fs::path robots = shared / "robots";
  for (const char* urdf : {"double_pendulum_description/urdf/double_pendulum.urdf",
                           "finger_edu_description/robots/finger_edu.urdf", "ur_description/urdf/ur5_robot.urdf"}) {
    screen_robot(robots / urdf, robots, tmp.path());
  }
}

TEST(PhysicsRealInput, DISABLED_EveryPublicRobot) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  test_support::TempDir tmp;
  const auto start = Clock::now();
  for (const auto& urdf : test_support::find_robot_urdfs(shared / "robots")) {
    screen_robot(urdf, shared / "robots", tmp.path());
  }
  std::printf("== all robots in %.1f s\n", seconds_since(start));
}

}  // namespace
}  // namespace vantorel::pipeline
