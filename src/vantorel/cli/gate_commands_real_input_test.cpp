// The commands around the release gate on real workspaces: the generator's
// workspaces of a small rover and an arm of the shared data, built by
// Debian's colcon. Baselines saved and checked, their pass rates, the
// hand-off refused while the live stages are skipped and its driver skeleton
// passed over by colcon on a host without ROS 2, and the containerised gate
// through a docker stand-in that runs the gate's own entry point.
// VANTOREL_SHOW_GATE=1 prints what each command printed.

#include <gtest/gtest.h>

#include <iostream>

#include "test_support/test_support.h"
#include "vantorel/cli/cli_run_test.h"
#include "vantorel/ros2/real_robots_test.h"
#include "vantorel/ros2/sim2real/report.h"
#include "vantorel/ros2/verify/gate.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

using testing_cli::Ran;

Ran run(const std::vector<std::string>& argv) {
  Ran ran = testing_cli::run(argv);
  if (util::get_env("VANTOREL_SHOW_GATE").value_or("") == "1") {
    std::cout << "$ " << argv[0] << " ... -> " << ran.status << "\n" << ran.out << ran.err;
  }
  return ran;
}

// docker, as far as the runner uses it: `run` hands the mounted host paths
// to the gate's entry point, as the image's entry point does inside.
constexpr const char* kDockerRunningTheEntry = R"(#!/bin/sh
case "$1" in
  run)
    ws=""; plan=""; out=""; prev=""
    for a in "$@"; do
      if [ "$prev" = "-v" ]; then
        case "$a" in
          *:/workspace) ws="${a%:/workspace}";;
          *:/plan.json:ro) plan="${a%:/plan.json:ro}";;
          *:/out) out="${a%:/out}";;
        esac
      fi
      prev="$a"
    done
    exec "$GATE_ENTRY" "$ws" "$plan" "$out/verdict.json";;
esac
exit 0
)";

TEST(GateCommandsRealInput, BaselinesPassRatesHandOffAndTheContainer) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  if (!fs::exists("/usr/bin/colcon") || !fs::exists("/usr/share/ament_cmake/cmake/ament_cmakeConfig.cmake")) {
    GTEST_SKIP() << "colcon or ament_cmake is not installed";
  }
  test_support::TempDir tmp;
  const fs::path bin = tmp.path() / "bin";
  fs::create_directories(bin);
  util::write_text_file(bin / "docker", kDockerRunningTheEntry);
  fs::permissions(bin / "docker", fs::perms::owner_all);
  // Debian's colcon on Debian's python3, no ROS prefix leaking in.
  test_support::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  test_support::ScopedEnv ament("AMENT_PREFIX_PATH", "");
  test_support::ScopedEnv cmake("CMAKE_PREFIX_PATH", "");
  test_support::ScopedEnv no_model("VANTOREL_USE_LLM_FALLBACK", "0");
  test_support::ScopedEnv entry("GATE_ENTRY",
                                util::program_beside_library("vantorel-gate-entry", "VANTOREL_GATE_ENTRY").string());
  const std::string history = (tmp.path() / "history").string();
  const std::string bringup_skipped =
      "blocked at 'bringup' (unclassified): skipped: this executor cannot launch a live simulation";

  for (const std::string name : {"turtlebot3_burger", "panda"}) {
    SCOPED_TRACE(name);
    const auto ws = ros2::real_input::generated_workspace(name, data, tmp.path() / name);
    ASSERT_TRUE(ws);
    Json plan_json;
    to_json(plan_json, ws->plan);
    const std::string plan = tmp.write(name + "_plan.json", util::json_dumps(plan_json)).string();
    const std::string root = ws->root.string();
    const std::string baseline = history + "/" + name + ".json";

    const Ran saved = run({"ros2-regress", root, "--plan", plan, "--baseline", baseline, "--save"});
    ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
    EXPECT_NE(saved.out.find("  [build] passed=True colcon build clean\n"), std::string::npos) << saved.out;
    const Ran checked = run({"ros2-regress", root, "--plan", plan, "--baseline", baseline});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out.substr(0, checked.out.find('\n')), "  no change since baseline");

    // The live stages are skipped here, so the hand-off is refused.
    const Ran handoff = run({"ros2-sim2real", root, "--plan", plan, "--urdf", ws->urdf.string()});
    EXPECT_EQ(handoff.status, 3);
    EXPECT_NE(handoff.err.find(bringup_skipped), std::string::npos) << handoff.err;
    EXPECT_FALSE(fs::exists(ws->root / "verify_artifacts"));

    // Handed a verdict that went the whole way, the report writes the driver
    // for the description's own joints; with no ROS 2 here colcon passes it
    // over and the gate's build check says so.
    ros2::schema::VerdictReport passed{.robot_name = ws->plan.robot_name};
    for (const char* stage : {"static", "build", "bringup", "physical", "control", "mission"}) {
      passed.checks.push_back({.stage = stage, .passed = true});
    }
    const auto report = ros2::sim2real::build_reality_gap_report(
        ws->plan, passed, ros2::real_input::urdf_joints(ws->urdf, true), ws->root);
    ASSERT_TRUE(report.hardware_stub_path);
    EXPECT_TRUE(ros2::sim2real::stub_is_ignored(*report.hardware_stub_path));
    ros2::sim2real::save_report(report, ws->root);
    const auto rebuilt = ros2::verify::run_gate(ws->root, ws->plan);
    ASSERT_GE(rebuilt.checks.size(), 2u) << rebuilt.checks[0].message;
    EXPECT_EQ(rebuilt.checks[1].message,
              "colcon build clean; not built: " + ws->plan.robot_name + "_hardware (COLCON_IGNORE)");

    // The container's verdict is the native one.
    const Ran contained = run({"ros2-ci-gate", root, "--plan", plan});
    EXPECT_EQ(contained.status, 3) << contained.err;
    EXPECT_NE(contained.out.find("[DRAFT] verdict: " + bringup_skipped), std::string::npos) << contained.out;
  }

  const Ran rates = run({"ros2-telemetry", history});
  EXPECT_EQ(rates.status, 0);
  EXPECT_EQ(rates.out, "2 report(s) scanned\n"
                       "overall pass rate: 0% (0/2)\n"
                       "  bringup: 0% pass (0/2)\n"
                       "  build: 100% pass (2/2)\n"
                       "  static: 100% pass (2/2)\n");
}

}  // namespace
}  // namespace vantorel::cli
