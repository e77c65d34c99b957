// The gate over real workspaces: the generator's workspaces of shared-data
// robots (a small rover, an Ackermann car, an arm) through run_gate with the
// process executor and Debian's colcon, and two real build failures: a
// foreign python3 first on PATH, which cannot import ament's Python package
// (named as the cause with its fix, nothing edited), and a CMake package
// nobody has (the repair tried, undone, the files as they were).
// VANTOREL_SHOW_GATE=1 prints the build times and verdicts.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <iostream>
#include <map>

#include "test_support/test_support.h"
#include "vantorel/ros2/generate/generate.h"
#include "vantorel/ros2/real_robots_test.h"
#include "vantorel/ros2/verify/gate.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::verify {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAmentConfig = "/usr/share/ament_cmake/cmake/ament_cmakeConfig.cmake";

// The plan of `name` in the shared data and its generated workspace.
struct Generated {
  schema::StackPlan plan;
  fs::path root;
};

Generated generate_for(const std::string& name, const fs::path& data, const fs::path& out) {
  const auto ws = real_input::generated_workspace(name, data, out);
  if (!ws) {
    ADD_FAILURE() << "no robot " << name;
    return {};
  }
  return {ws->plan, ws->root};
}

// colcon and ament on Debian's python3, as a ROS 2 install runs them, and no
// ROS prefix of the calling shell leaking in.
struct DebianToolchain {
  test_support::ScopedEnv path{"PATH", "/usr/bin:/bin:" + util::get_env("PATH").value_or("")};
  test_support::ScopedEnv ament{"AMENT_PREFIX_PATH", ""};
  test_support::ScopedEnv cmake{"CMAKE_PREFIX_PATH", ""};
  test_support::ScopedEnv no_model{"VANTOREL_USE_LLM_FALLBACK", "0"};
};

bool colcon_present() {
  return SubprocessExecutor().available("/usr/bin/colcon") && fs::exists(kAmentConfig);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(GateRealInput, GeneratedWorkspacesBuildWithColconAndStopAtTheSkippedBringup) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  if (!colcon_present()) GTEST_SKIP() << "colcon or ament_cmake is not installed";
  const bool show = util::get_env("VANTOREL_SHOW_GATE").value_or("") == "1";
  const DebianToolchain toolchain;
  for (const char* name : {"turtlebot3_burger", "racecar", "panda"}) {
    SCOPED_TRACE(name);
    test_support::TempDir tmp;
    const Generated ws = generate_for(name, data, tmp.path());
    SubprocessExecutor executor;
    const auto start = std::chrono::steady_clock::now();
    const schema::VerdictReport verdict = run_gate(ws.root, ws.plan, {.executor = &executor});
    const double seconds = seconds_since(start);
    std::vector<std::string> stages;
    for (const auto& check : verdict.checks) stages.push_back(check.stage);
    ASSERT_EQ(stages, (std::vector<std::string>{"static", "build", "bringup"})) << util::json_dumps(Json(verdict));
    EXPECT_TRUE(verdict.checks[0].passed) << verdict.checks[0].message;
    EXPECT_TRUE(verdict.checks[1].passed);
    EXPECT_EQ(verdict.checks[1].message, "colcon build clean");
    EXPECT_EQ(verdict.checks[1].repair_applied, std::nullopt);
    EXPECT_EQ(verdict.checks[2].message.rfind("skipped: this executor cannot launch", 0), 0u);
    EXPECT_FALSE(verdict.passed());
    EXPECT_TRUE(fs::is_directory(ws.root / "install" / (std::string(name) + "_bringup")));
    if (show) {
      std::cout << name << ": " << verdict.checks[0].evidence["packages_checked"].size() << " packages, gate "
                << seconds << " s, blocker: " << verdict.blocker().value_or("none") << "\n";
    }
  }
}

// Every file below the workspace's src/ with its bytes.
std::map<std::string, std::string> source_files(const fs::path& ws_root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(ws_root / "src")) {
    if (entry.is_regular_file()) {
      out[entry.path().lexically_relative(ws_root).string()] = util::read_text_file(entry.path());
    }
  }
  return out;
}

TEST(GateRealInput, AForeignPythonIsNamedAsTheCauseWithItsFix) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  if (!colcon_present()) GTEST_SKIP() << "colcon or ament_cmake is not installed";
  const bool show = util::get_env("VANTOREL_SHOW_GATE").value_or("") == "1";
  test_support::TempDir tmp;
  // A python3 without the system's site packages, first on PATH: CMake's
  // interpreter search finds it and ament's scripts cannot import ament_package.
  const fs::path foreign = tmp.write("foreign/python3", "#!/bin/sh\nexec /usr/bin/python3 -S \"$@\"\n");
  ::chmod(foreign.c_str(), 0755);
  const Generated ws = generate_for("panda", data, tmp.path() / "out");
  const std::map<std::string, std::string> before = source_files(ws.root);
  const DebianToolchain toolchain;
  const test_support::ScopedEnv path("PATH", foreign.parent_path().string() + ":" + util::get_env("PATH").value_or(""));
  SubprocessExecutor executor;
  const auto start = std::chrono::steady_clock::now();
  const schema::VerdictReport verdict = run_gate(ws.root, ws.plan, {.executor = &executor});
  const double seconds = seconds_since(start);
  ASSERT_EQ(verdict.checks.size(), 2u) << util::json_dumps(Json(verdict));
  const schema::GateCheck& build = verdict.checks[1];
  EXPECT_FALSE(build.passed);
  EXPECT_EQ(build.taxonomy_class, "python without ament_package");
  EXPECT_EQ(build.message,
            "build failed (python without ament_package); no automated repair applied; fix: put the python3 that has "
            "ament_package first on PATH");
  EXPECT_NE(build.evidence["build_log_tail"].get<std::string>().find("No module named 'ament_package'"),
            std::string::npos);
  EXPECT_EQ(build.evidence["repairs_attempted"], Json::array());
  EXPECT_EQ(source_files(ws.root), before);
  if (show) std::cout << "panda with a foreign python3: gate " << seconds << " s, blocker: " << verdict.blocker().value_or("") << "\n";
}

// A real build failure the missing-dependency repair cannot mend (a CMake
// package nobody has): the repair is tried, the rebuild fails the same way,
// and the workspace's files are byte for byte what they were.
TEST(GateRealInput, ARepairThatDoesNotMendTheBuildIsUndone) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  if (!colcon_present()) GTEST_SKIP() << "colcon or ament_cmake is not installed";
  test_support::TempDir tmp;
  const Generated ws = generate_for("turtlebot3_burger", data, tmp.path());
  const fs::path cmake = ws.root / "src" / (ws.plan.robot_name + "_control") / "CMakeLists.txt";
  std::string text = util::read_text_file(cmake);
  text.replace(text.find("find_package(ament_cmake REQUIRED)"), 34,
               "find_package(ament_cmake REQUIRED)\nfind_package(vantorel_absent_msgs REQUIRED)");
  util::write_text_file(cmake, text);
  const std::map<std::string, std::string> before = source_files(ws.root);
  const DebianToolchain toolchain;
  SubprocessExecutor executor;
  const schema::VerdictReport verdict = run_gate(ws.root, ws.plan, {.executor = &executor});
  ASSERT_EQ(verdict.checks.size(), 2u) << util::json_dumps(Json(verdict));
  const schema::GateCheck& build = verdict.checks[1];
  EXPECT_FALSE(build.passed);
  EXPECT_EQ(build.taxonomy_class, "missing dep/plugin");
  EXPECT_NE(build.message.find("; tried and undone, the build still failed after it: repair_missing_dependency "
                               "(vantorel_absent_msgs)"),
            std::string::npos)
      << build.message << "\n" << build.evidence.dump();
  const Json& repairs = build.evidence["repairs_attempted"];
  ASSERT_GE(repairs.size(), 1u);
  EXPECT_EQ(repairs[0]["applied"], true);
  EXPECT_NE(repairs[0]["detail"].get<std::string>().find(" -- undone: "), std::string::npos);
  EXPECT_EQ(source_files(ws.root), before);
}

}  // namespace
}  // namespace vantorel::ros2::verify
