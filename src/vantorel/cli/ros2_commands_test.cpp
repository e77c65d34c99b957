#include "vantorel/cli/ros2_commands.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/cli/cli_run_test.h"

namespace vantorel::cli {
namespace {

using testing_cli::run;
using testing_cli::Ran;

const std::string kRefusal =
    "    unsupported (distro='jazzy', sim='classic') combination \xE2\x80\x94 known targets: "
    "[('humble', 'classic'), ('humble', 'gz'), ('jazzy', 'gz')]\n";

TEST(PortabilityCommand, EveryOtherTargetPrinted) {
  struct Case {
    std::string plan;
    std::string out;
  };
  const std::vector<Case> cases = {
      {R"({"robot_name": "rover"})",
       "  humble/classic: supported\n"
       "    sim_pkg: ros_gz_sim -> gazebo_ros\n"
       "    bridge_pkg: ros_gz_bridge -> None\n"
       "    spawn_executable: create -> spawn_entity.py\n"
       "    launch_pkg: ros_gz_sim -> gazebo_ros\n"
       "  jazzy/gz: supported\n"
       "    no changes needed\n"
       "  jazzy/classic: NOT SUPPORTED\n" +
           kRefusal},
      {R"({"robot_name": "rover", "distro": "jazzy", "sim": "classic"})", "  jazzy/classic: NOT SUPPORTED\n" + kRefusal},
      {R"({"robot_name": "rover", "sim": "classic"})",
       "  humble/gz: supported\n"
       "    sim_pkg: gazebo_ros -> ros_gz_sim\n"
       "    bridge_pkg: None -> ros_gz_bridge\n"
       "    spawn_executable: spawn_entity.py -> create\n"
       "    launch_pkg: gazebo_ros -> ros_gz_sim\n"
       "  jazzy/gz: supported\n"
       "    sim_pkg: gazebo_ros -> ros_gz_sim\n"
       "    bridge_pkg: None -> ros_gz_bridge\n"
       "    spawn_executable: spawn_entity.py -> create\n"
       "    launch_pkg: gazebo_ros -> ros_gz_sim\n"
       "  jazzy/classic: NOT SUPPORTED\n" +
           kRefusal},
  };
  test_support::TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    const Ran ran = run({"ros2-portability", "--plan", tmp.write("plan.json", c.plan).string()});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, c.out);
    EXPECT_EQ(ran.err, "");
  }
}

TEST(PortabilityCommand, APlanThatCannotBeUsedPrintsNoReport) {
  struct Case {
    std::string what;
    std::optional<std::string> plan;  // nullopt: no file
    int status;
    std::string err_start;
  };
  const std::vector<Case> cases = {
      {"an invalid plan", R"({"robot_name": "r", "distro": "iron"})", 2,
       "error [schema_validation_failed]: distro='iron' is not one of ('humble', 'jazzy')\n"},
      {"a name that is no identifier", R"({"robot_name": "../x"})", 2, "error [schema_validation_failed]: robot_name="},
      {"an unknown key", R"({"robot_name": "r", "stacks": {}})", 1, "error: StackPlan got an unexpected key 'stacks'"},
      {"no JSON", "robot_name: r", 1, "error: "},
      {"no file", std::nullopt, 1, "error: "},
  };
  test_support::TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = c.plan ? tmp.write("plan.json", *c.plan) : tmp.path() / "missing.json";
    const Ran ran = run({"ros2-portability", "--plan", path.string()});
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err.substr(0, c.err_start.size()), c.err_start) << ran.err;
  }
}

TEST(TelemetryCommand, PrintsTheSummaryAndWritesNothing) {
  test_support::TempDir tmp;
  tmp.write("reports/run1.json", R"({"robot_name": "r", "checks": [{"stage": "static", "passed": true},
      {"stage": "build", "passed": false, "taxonomy_class": "missing dep/plugin"}], "passed": false})");
  tmp.write("reports/base.json", R"({"stage_results": {"static": true}, "overall_passed": true})");
  tmp.write("reports/deeper/inner.json", R"({"stage_results": {"static": true}, "overall_passed": true})");
  const Ran ran = run({"ros2-telemetry", (tmp.path() / "reports").string()});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out,
            "2 report(s) scanned\n"
            "overall pass rate: 50% (1/2)\n"
            "  build: 0% pass (0/1)\n"
            "  static: 100% pass (2/2)\n"
            "failure classes (most frequent first):\n"
            "  missing dep/plugin: 1\n");
  EXPECT_EQ(ran.err, "");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path())) ++files;
  EXPECT_EQ(files, 5u);  // the three files, the folder and its subfolder: nothing new

  const Ran missing = run({"ros2-telemetry", (tmp.path() / "none").string()});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out, "0 report(s) scanned\n");
}

}  // namespace
}  // namespace vantorel::cli
