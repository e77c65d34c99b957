#pragma once
// A fake ROS 2 graph for live runs without ROS 2: an underlay built by
// colcon (once per test run, shared by every test process) whose bin/ holds
// our `ros2`, `gz` and `ign`, whose ament index holds the packages a
// generated bring-up names, and whose Python path holds a fake rclpy and the
// three message packages the observer loads.
//
// A workspace built over the underlay (build_workspace) chains it in its
// install/setup.bash, so `bash -lc 'source <ws>/install/setup.bash && exec
// ros2 launch <pkg> bringup.launch.py'` reaches our `ros2`. Its `launch`
// runs the installed launch files on the launch stand-ins
// (ros2_launch_stubs.h), keeps a graph per ROS_DOMAIN_ID in the state folder
// (nodes, controllers in spawn order, TF from the robot description's
// joints, joint states, odometry for a drive controller, map -> odom for
// slam_toolbox, a costmap for a navigation stack), logs coloured lines ended
// by a carriage return and a line feed, and waits for SIGINT, when it
// removes its graph. It fails what ROS 2 would fail: a description urdfdom
// refuses (a second root, a joint's missing link) kills
// robot_state_publisher, so no TF, no spawn and no controller manager; a
// controller whose YAML names a joint without interfaces in the
// ros2_control block stays inactive; a frame Nav2's parameter file names
// that is not in TF stops the navigation bring-up (no costmap). Each logs
// its error as the real node would. `node list`,
// `control list_controllers`, `bag record` and `pkg prefix` answer from the
// graph and the index (a listing waits for a launch of its domain that is
// still reading its launch files, so a short settle time is not a race);
// the fake rclpy delivers the graph's messages to a subscriber. Knobs put
// faults into the next launch. A launch whose state folder disappears, or
// that nobody stops for half an hour, ends by itself.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support/colcon_check.h"
#include "vantorel/util/json.h"

namespace vantorel::test_support {

// Faults the next launch puts into its graph.
struct FakeRos2Knobs {
  // The launch exits with status 1 this long after it started (a death
  // while settling).
  std::optional<double> die_after_s = std::nullopt;
  // This controller is listed "inactive" ("*": every one).
  std::string inactive_controller = "";
  // This joint's state is NaN ("*": every movable one).
  std::string nan_joint = "";
  // Logged by the launch once its graph is up, tagged "[ERROR]".
  std::string error_line = "";
  // The transform to this frame is never published, so the frame and
  // what hangs below it form a second TF tree.
  std::string missing_frame = "";
  // Where the odometry says the robot is (x, y); (0, 0) when absent. Only a
  // robot with a drive controller publishes odometry.
  std::optional<std::pair<double, double>> odom_pose = std::nullopt;
  // This controller is spawned but never listed ("*": none is listed; the
  // controller manager still runs).
  std::string unlisted_controller = "";
  // This node (a full name, "/robot_state_publisher") is missing from the
  // graph.
  std::string missing_node = "";
};

class FakeRos2Graph {
 public:
  // Builds or reuses the underlay and makes a fresh state folder. When
  // colcon or ament_cmake is missing, skipped() says so and nothing runs.
  FakeRos2Graph();
  ~FakeRos2Graph();
  FakeRos2Graph(const FakeRos2Graph&) = delete;
  FakeRos2Graph& operator=(const FakeRos2Graph&) = delete;

  const std::string& skipped() const { return skipped_; }
  // The underlay's install folder (colcon's isolated layout).
  const std::filesystem::path& underlay() const { return underlay_; }
  // Where graphs and knobs live; every process of this graph finds it
  // through VANTOREL_FAKE_ROS2_STATE.
  const std::filesystem::path& state_dir() const { return state_; }

  // What a process needs to reach the graph without sourcing a setup: PATH
  // with the underlay's bin first, PYTHONPATH with the fake client library,
  // AMENT_PREFIX_PATH and the state folder.
  std::vector<std::pair<std::string, std::string>> env() const;
  // Sets env() in this process until the graph is destroyed.
  void apply_env();

  void set_knobs(const FakeRos2Knobs& knobs) const;

  // colcon build of a generated workspace over the underlay.
  ColconBuild build_workspace(const std::filesystem::path& ws_root) const;

  // The graph a launch in `domain_id` keeps, or none while none runs.
  std::optional<Json> graph(int domain_id) const;

 private:
  std::string skipped_;
  std::filesystem::path underlay_;
  std::filesystem::path state_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace vantorel::test_support
