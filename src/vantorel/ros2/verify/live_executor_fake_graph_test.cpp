// The live executor on the fake ROS 2 graph: generated workspaces of real
// robots built by colcon over the fake underlay, launched through the login
// shell and their setup chain, observed through the fake `ros2` and the
// shipped observer program on the fake client library, and every fault
// knob seen in the field it spoils.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <set>

#include "test_support/fake_ros2/fake_ros2.h"
#include "test_support/python_check.h"
#include "test_support/test_support.h"
#include "vantorel/ros2/real_robots_test.h"
#include "vantorel/ros2/verify/live_executor.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/package_data.h"

namespace vantorel::ros2::verify {
namespace {

namespace fs = std::filesystem;

// The shipped observer program, run by python3 on the fake client library.
fs::path observer_program() {
  const fs::path shipped = default_observer_script();
  EXPECT_TRUE(fs::is_regular_file(shipped)) << shipped;
  return shipped;
}

LiveSubprocessExecutor fast_executor() {
  LiveSubprocessExecutor ex;
  ex.timings.settle_poll_s = 0.05;
  return ex;
}

std::set<std::string> roots_of(const std::vector<std::pair<std::string, std::string>>& edges) {
  std::set<std::string> frames, children;
  for (const auto& [parent, child] : edges) {
    frames.insert(parent);
    frames.insert(child);
    children.insert(child);
  }
  std::set<std::string> roots;
  for (const std::string& f : frames) {
    if (!children.contains(f)) roots.insert(f);
  }
  return roots;
}

// turtlebot3_burger's workspace built over the graph's underlay; none,
// with a failure added, when it cannot be written or built.
std::optional<real_input::GeneratedWorkspace> built_rover(const test_support::FakeRos2Graph& graph,
                                                          const fs::path& data, const fs::path& out) {
  auto ws = real_input::generated_workspace("turtlebot3_burger", data, out);
  if (!ws) {
    ADD_FAILURE() << "no turtlebot3_burger";
    return std::nullopt;
  }
  const test_support::ColconBuild build = graph.build_workspace(ws->root);
  if (!build.ok) {
    ADD_FAILURE() << build.output;
    return std::nullopt;
  }
  return ws;
}

TEST(LiveFakeGraph, UnderlayAnswersLikeAnInstalledRos2) {
  test_support::FakeRos2Graph graph;
  if (!graph.skipped().empty()) GTEST_SKIP() << graph.skipped();
  // Every Python file the underlay installed compiles.
  std::size_t python_files = 0;
  for (const auto& e : fs::recursive_directory_iterator(graph.underlay())) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || !(name.ends_with(".py") || name == "ros2")) continue;
    EXPECT_EQ(test_support::python_check(e.path()).error, "") << e.path();
    ++python_files;
  }
  EXPECT_GE(python_files, 10u);

  graph.apply_env();
  test_support::TempDir tmp;
  SubprocessExecutor ex;
  const fs::path prefix = graph.underlay() / "vantorel_fake_ros2";
  const struct {
    std::vector<std::string> cmd;
    int returncode;
    std::string stdout_text;
  } cases[] = {
      {{"ros2", "pkg", "prefix", "gz_ros2_control"}, 0, prefix.string() + "\n"},
      {{"ros2", "pkg", "prefix", "ign_ros2_control"}, 1, ""},
      {{"ros2", "node", "list"}, 0, ""},
      {{"ros2", "control", "list_controllers"}, 1, ""},
      {{"gz", "sim", "--version"}, 0, "Gazebo Sim, version 8.6.0\n"},
      {{"ign", "gazebo", "--version"}, 0, "Ignition Gazebo, version 6.16.0\n"},
  };
  for (const auto& c : cases) {
    const ExecResult r = ex.run(c.cmd, tmp.path(), 60.0);
    EXPECT_EQ(r.returncode, c.returncode) << c.cmd[1] << " " << r.stderr_text;
    EXPECT_EQ(r.stdout_text, c.stdout_text) << c.cmd[1];
  }
  EXPECT_TRUE(fs::is_regular_file(prefix / "lib" / "ros_gz_bridge" / "parameter_bridge"));
  EXPECT_TRUE(LiveSubprocessExecutor().can_launch());
}

// Each real robot's workspace, built over the underlay and launched: the
// graph the executor gathers is the robot's own.
TEST(LiveFakeGraph, GeneratedWorkspacesComeUpAndAreObserved) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  test_support::FakeRos2Graph graph;
  if (!graph.skipped().empty()) GTEST_SKIP() << graph.skipped();
  graph.apply_env();
  for (const char* name : {"turtlebot3_burger", "jackal", "panda"}) {
    SCOPED_TRACE(name);
    test_support::TempDir tmp;
    const auto ws = real_input::generated_workspace(name, data, tmp.path() / "out");
    ASSERT_TRUE(ws);
    const test_support::ColconBuild build = graph.build_workspace(ws->root);
    ASSERT_TRUE(build.ok) << build.output;
    EXPECT_NE(util::read_text_file(ws->root / "install" / "setup.bash").find(graph.underlay().string()),
              std::string::npos);

    LiveSubprocessExecutor ex = fast_executor();
    ex.observer_script = observer_program();
    const LiveBringupResult r =
        ex.launch_and_observe(ws->root, ws->plan.robot_name + "_bringup", {.settle_time = 2.0, .observe_time = 1.0});
    ASSERT_TRUE(r.survived_settle) << r.launch_log;
    EXPECT_EQ(r.observer_error, std::nullopt);
    const std::set<std::string> nodes(r.node_names.begin(), r.node_names.end());
    EXPECT_TRUE(nodes.contains("/robot_state_publisher")) << r.launch_log;
    EXPECT_EQ(nodes.contains("/controller_manager"), !r.controllers.empty());
    for (const auto& [controller, state] : r.controllers) EXPECT_EQ(state, "active") << controller;
    EXPECT_FALSE(r.controllers.empty());
    EXPECT_EQ(roots_of(r.tf_edges).size(), 1u);
    EXPECT_FALSE(r.joint_states.empty());
    for (const auto& [joint, position] : r.joint_states) EXPECT_TRUE(std::isfinite(position)) << joint;
    EXPECT_EQ(r.mission_evidence.has_value(), std::string(name) != "panda");
    EXPECT_EQ(r.recording_paths.count("bag"), 1u);
    EXPECT_NE(r.launch_log.find("[INFO] [launch]"), std::string::npos);
    EXPECT_EQ(r.launch_log.find('\r'), std::string::npos);
    if (util::get_env("VANTOREL_SHOW_LIVE").value_or("") == "1") {
      std::cout << name << ": domain " << r.ros_domain_id << ", nodes";
      for (const std::string& n : r.node_names) std::cout << " " << n;
      std::cout << "; controllers";
      for (const auto& [c, state] : r.controllers) std::cout << " " << c << "=" << state;
      std::cout << "; " << r.tf_edges.size() << " TF edges, " << r.joint_states.size() << " joint states, odometry "
                << (r.mission_evidence ? "yes" : "no") << ", costmap " << (r.costmap ? r.costmap->dump() : "none")
                << ", " << r.launch_log.size() << " log bytes\n";
    }
    // Torn down: the domain's graph is gone.
    EXPECT_FALSE(graph.graph(r.ros_domain_id));
  }
}

// Each knob spoils the field it names, on one built workspace.
TEST(LiveFakeGraph, FaultKnobsShowInTheGatheredEvidence) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  test_support::FakeRos2Graph graph;
  if (!graph.skipped().empty()) GTEST_SKIP() << graph.skipped();
  graph.apply_env();
  test_support::TempDir tmp;
  const auto ws = built_rover(graph, data, tmp.path() / "out");
  ASSERT_TRUE(ws);
  const std::string bringup = ws->plan.robot_name + "_bringup";
  const fs::path observer = observer_program();

  const struct {
    const char* name;
    test_support::FakeRos2Knobs knobs;
    std::function<void(const LiveBringupResult&)> check;
  } cases[] = {
      {"death while settling", {.die_after_s = 0.5},
       [](const LiveBringupResult& r) {
         EXPECT_FALSE(r.survived_settle);
         EXPECT_NE(r.launch_log.find("process has died"), std::string::npos) << r.launch_log;
       }},
      {"inactive controller", {.inactive_controller = "*"},
       [](const LiveBringupResult& r) {
         ASSERT_FALSE(r.controllers.empty());
         for (const auto& [name, state] : r.controllers) EXPECT_EQ(state, "inactive") << name;
       }},
      {"NaN joint", {.nan_joint = "*"},
       [](const LiveBringupResult& r) {
         ASSERT_FALSE(r.joint_states.empty());
         for (const auto& [name, position] : r.joint_states) EXPECT_TRUE(std::isnan(position)) << name;
       }},
      {"error line", {.error_line = "failed to load the hardware plugin"},
       [](const LiveBringupResult& r) {
         EXPECT_TRUE(r.survived_settle);
         EXPECT_NE(r.launch_log.find("[ERROR] [controller_manager]: failed to load the hardware plugin"),
                   std::string::npos)
             << r.launch_log;
       }},
      {"missing frame", {.missing_frame = "base_link"},
       [](const LiveBringupResult& r) { EXPECT_EQ(roots_of(r.tf_edges).size(), 2u); }},
      {"unlisted controllers", {.unlisted_controller = "*"},
       [](const LiveBringupResult& r) {
         EXPECT_TRUE(r.controllers.empty());
         EXPECT_NE(std::find(r.node_names.begin(), r.node_names.end(), "/controller_manager"), r.node_names.end());
       }},
      {"missing node", {.missing_node = "/robot_state_publisher"},
       [](const LiveBringupResult& r) {
         EXPECT_EQ(std::find(r.node_names.begin(), r.node_names.end(), "/robot_state_publisher"), r.node_names.end());
         EXPECT_FALSE(r.tf_edges.empty());
       }},
      {"odometry pose", {.odom_pose = std::pair(1.5, -2.0)},
       [](const LiveBringupResult& r) {
         ASSERT_TRUE(r.mission_evidence);
         EXPECT_EQ(r.mission_evidence->final_pose, std::pair(1.5, -2.0));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    graph.set_knobs(c.knobs);
    fs::remove_all(ws->root / "verify_artifacts");
    LiveSubprocessExecutor ex = fast_executor();
    ex.observer_script = observer;
    const LiveBringupResult r = ex.launch_and_observe(ws->root, bringup, {.settle_time = 2.0, .observe_time = 0.6});
    EXPECT_EQ(r.observer_error, std::nullopt);
    c.check(r);
  }
}

// The fake fails what ROS 2 fails, each fault put into the built
// workspace's files (installed as links to them) and taken out again: a
// description urdfdom refuses leaves no robot_state_publisher, no TF and no
// controller manager; a controller over a joint without interfaces stays
// inactive; a Nav2 frame absent from TF stops the navigation bring-up.
TEST(LiveFakeGraph, TheFakeFailsWhatRos2Fails) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  test_support::FakeRos2Graph graph;
  if (!graph.skipped().empty()) GTEST_SKIP() << graph.skipped();
  graph.apply_env();
  test_support::TempDir tmp;
  const auto ws = built_rover(graph, data, tmp.path() / "out");
  ASSERT_TRUE(ws);
  const std::string robot = ws->plan.robot_name;
  const fs::path src = ws->root / "src";
  const struct {
    const char* name;
    fs::path file;
    std::string from, to;
    std::function<void(const LiveBringupResult&)> check;
  } cases[] = {
      {"a second root link", src / (robot + "_description") / "urdf" / ws->urdf.filename(), "</robot>",
       "<link name=\"dangling_link\"/></robot>",
       [](const LiveBringupResult& r) {
         EXPECT_NE(r.launch_log.find("Two root links found"), std::string::npos) << r.launch_log;
         EXPECT_EQ(std::find(r.node_names.begin(), r.node_names.end(), "/robot_state_publisher"), r.node_names.end());
         EXPECT_TRUE(r.tf_edges.empty());
         EXPECT_TRUE(r.controllers.empty());
       }},
      {"a controller joint the URDF lacks", src / (robot + "_control") / "config" / "controllers.yaml",
       "'j_wheel_left_link'", "'j_ghost'",
       [](const LiveBringupResult& r) {
         ASSERT_TRUE(r.controllers.contains("diff_drive_controller"));
         EXPECT_EQ(r.controllers.at("diff_drive_controller"), "inactive");
         EXPECT_EQ(r.controllers.at("joint_state_broadcaster"), "active");
         EXPECT_NE(r.launch_log.find("j_ghost"), std::string::npos) << r.launch_log;
       }},
      {"a Nav2 frame that does not exist", src / (robot + "_navigation") / "config" / "nav2_params.yaml",
       "robot_base_frame: base_footprint", "robot_base_frame: ghost_link",
       [](const LiveBringupResult& r) {
         EXPECT_NE(r.launch_log.find("Invalid frame ID \"ghost_link\""), std::string::npos) << r.launch_log;
         EXPECT_FALSE(r.costmap);
       }},
  };
  const fs::path observer = observer_program();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = util::read_text_file(c.file);
    const std::size_t at = original.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    util::write_text_file(c.file, std::string(original).replace(at, c.from.size(), c.to));
    fs::remove_all(ws->root / "verify_artifacts");
    LiveSubprocessExecutor ex = fast_executor();
    ex.observer_script = observer;
    const LiveBringupResult r = ex.launch_and_observe(ws->root, robot + "_bringup", {.settle_time = 2.0, .observe_time = 0.6});
    util::write_text_file(c.file, original);
    c.check(r);
  }
}

}  // namespace
}  // namespace vantorel::ros2::verify
