#include "vantorel/ros2/verify/workspace_refs.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace vantorel::ros2::verify {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUrdf = R"(<robot name="bot">
  <link name="base_link"/><link name="arm"/><link name="lidar"/>
  <joint name="j_arm" type="revolute"><parent link="base_link"/><child link="arm"/>
    <limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
  <joint name="j_lidar" type="fixed"><parent link="base_link"/><child link="lidar"/></joint>
  <ros2_control name="sim" type="system"><joint name="j_arm"/></ros2_control>
</robot>)";

// A workspace with one robot description and a manifest of known packages.
void write_robot(const test_support::TempDir& ws) {
  ws.write("src/bot_description/urdf/bot.urdf", kUrdf);
  ws.write("src/bot_description/package.xml",
           "<package format=\"3\"><name>bot_description</name><buildtool_depend>ament_cmake</buildtool_depend>"
           "<exec_depend>robot_state_publisher</exec_depend></package>");
}

schema::StackPlan plan(const std::string& distro = "humble") {
  schema::StackPlan p;
  p.robot_name = "bot";
  p.distro = distro;
  return p;
}

TEST(WorkspaceReferences, AConsistentWorkspaceHasNoProblem) {
  test_support::TempDir ws;
  write_robot(ws);
  ws.write("src/bot_control/config/controllers.yaml",
           "arm_controller:\n  ros__parameters:\n    joints:\n      - j_arm\n    base_frame_id: base_link\n"
           "    odom_frame_id: odom\n");
  ws.write("src/bot_control/config/joint_limits.yaml", "joint_limits:\n  j_arm:\n    max_velocity: 1.0\n");
  ws.write("src/bot_nav/config/nav2_params.yaml",
           "local_costmap:\n  local_costmap:\n    ros__parameters:\n      global_frame: odom\n"
           "      robot_base_frame: base_link\n      scan: {topic: /top/lidar_2d, sensor_frame: lidar}\n");
  ws.write("src/bot_moveit/config/bot.srdf",
           "<robot name=\"bot\"><virtual_joint name=\"fixed_base\" type=\"fixed\" parent_frame=\"world\" "
           "child_link=\"base_link\"/><group name=\"arm\"><chain base_link=\"base_link\" tip_link=\"arm\"/>"
           "<joint name=\"j_arm\"/></group><disable_collisions link1=\"base_link\" link2=\"arm\"/></robot>");
  const WorkspaceReferences refs = check_workspace_references(ws.path(), plan());
  EXPECT_EQ(refs.problems, std::vector<std::string>{});
  EXPECT_EQ(refs.evidence["description"], "bot_description/urdf/bot.urdf");
  EXPECT_EQ(refs.evidence["urdfs_checked"], Json::parse(R"([{"urdf": "bot_description/urdf/bot.urdf", "urdfdom": true}])"));
  // j_arm twice in YAML and once in the SRDF, plus the SRDF's five links.
  EXPECT_EQ(refs.evidence["joint_references"], 8);
  EXPECT_EQ(refs.evidence["frame_references"], 6);
  EXPECT_EQ(refs.evidence["dependencies"], 2);
}

// One fault per file kind, each found alone and named with its file.
TEST(WorkspaceReferences, EachNameFaultIsNamedWithItsFile) {
  struct Case {
    std::string file, text, problem;
  };
  const std::vector<Case> cases = {
      {"src/bot_control/config/controllers.yaml",
       "drive:\n  ros__parameters:\n    left_wheel_names: ['j_arm', 'j_ghost']\n",
       "bot_control/config/controllers.yaml: joint 'j_ghost' (drive.ros__parameters.left_wheel_names) is not a joint "
       "of bot_description/urdf/bot.urdf"},
      {"src/bot_control/config/joint_limits.yaml", "joint_limits:\n  j_gone:\n    max_velocity: 1.0\n",
       "bot_control/config/joint_limits.yaml: joint 'j_gone' (joint_limits) is not a joint of "
       "bot_description/urdf/bot.urdf"},
      {"src/bot_nav/config/nav2_params.yaml", "c:\n  robot_base_frame: base_scan\n",
       "bot_nav/config/nav2_params.yaml: frame 'base_scan' (c.robot_base_frame) is neither a link of "
       "bot_description/urdf/bot.urdf nor a frame the stacks publish (earth, map, odom, world)"},
      {"src/bot_moveit/config/bot.srdf", "<robot><group name=\"g\"><link name=\"hand\"/></group></robot>",
       "bot_moveit/config/bot.srdf: link 'hand' (link name) is not a link of bot_description/urdf/bot.urdf"},
      {"src/bot_moveit/config/bot.srdf", "<robot><group_state name=\"home\" group=\"g\"><joint name=\"j9\" value=\"0\"/>"
                                         "</group_state></robot>",
       "bot_moveit/config/bot.srdf: joint 'j9' (joint name) is not a joint of bot_description/urdf/bot.urdf"},
      {"src/bot_moveit/config/bad.yaml", "a: [1, 2\n", ""},
      {"src/bot_moveit/config/bad.srdf", "<robot>", "bot_moveit/config/bad.srdf: does not parse as XML"},
      {"src/bot_extra/urdf/copy.urdf",
       "<robot name=\"c\"><link name=\"a\"/><ros2_control name=\"s\"><joint name=\"j_none\"/></ros2_control></robot>",
       "bot_extra/urdf/copy.urdf: joint 'j_none' (ros2_control) is not a joint of bot_extra/urdf/copy.urdf"},
      {"src/bot_extra/package.xml", "<package><name>bot_extra</name><depend>nav2_bringupp</depend></package>",
       "bot_extra/package.xml: depend 'nav2_bringupp' is no package of the workspace, of the ament index or of the "
       "known humble packages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.text);
    test_support::TempDir ws;
    write_robot(ws);
    ws.write(c.file, c.text);
    const WorkspaceReferences refs = check_workspace_references(ws.path(), plan());
    ASSERT_EQ(refs.problems.size(), 1u) << ::testing::PrintToString(refs.problems);
    if (c.problem.empty()) {
      EXPECT_EQ(refs.problems[0].rfind("bot_moveit/config/bad.yaml: does not parse as YAML (", 0), 0u) << refs.problems[0];
    } else {
      EXPECT_EQ(refs.problems[0], c.problem);
    }
  }
}

// urdfdom's own refusals, with its words naming what is wrong.
TEST(WorkspaceReferences, UrdfdomRefusesATreeItCannotBuild) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<robot name=\"r\"><link name=\"a\"/><link name=\"b\"/></robot>", "b"},
      {"<robot name=\"r\"><link name=\"a\"/><joint name=\"j\" type=\"fixed\"><parent link=\"a\"/>"
       "<child link=\"nowhere\"/></joint></robot>",
       "nowhere"},
      {"<robot name=\"r\"><link name=\"a\"/>", ""},
  };
  for (const auto& [urdf, name] : cases) {
    SCOPED_TRACE(urdf);
    test_support::TempDir ws;
    ws.write("src/bot_description/urdf/bot.urdf", urdf);
    const WorkspaceReferences refs = check_workspace_references(ws.path(), plan());
    ASSERT_FALSE(refs.problems.empty());
    EXPECT_EQ(refs.problems[0].rfind("bot_description/urdf/bot.urdf: urdfdom refuses it (", 0), 0u) << refs.problems[0];
    EXPECT_NE(refs.problems[0].find(name), std::string::npos) << refs.problems[0];
    EXPECT_EQ(refs.evidence["urdfs_checked"][0]["urdfdom"], false);
  }
}

// A dependency is known from the workspace, the host's ament index or the
// target distribution; Gazebo Classic's packages are Humble's only.
TEST(WorkspaceReferences, DependenciesAreLookedUpWhereROS2FindsThem) {
  test_support::TempDir ws;
  write_robot(ws);
  ws.write("src/bot_extra/package.xml",
           "<package><name>bot_extra</name><exec_depend>bot_description</exec_depend>"
           "<exec_depend>local_only_pkg</exec_depend><exec_depend>gazebo_ros</exec_depend></package>");
  test_support::TempDir prefix;
  prefix.write("share/ament_index/resource_index/packages/local_only_pkg", "");
  {
    const test_support::ScopedEnv ament("AMENT_PREFIX_PATH", "/nonexistent:" + prefix.path().string());
    EXPECT_EQ(check_workspace_references(ws.path(), plan("humble")).problems, std::vector<std::string>{});
    EXPECT_EQ(check_workspace_references(ws.path(), plan("jazzy")).problems,
              std::vector<std::string>{"bot_extra/package.xml: exec_depend 'gazebo_ros' is no package of the "
                                       "workspace, of the ament index or of the known jazzy packages"});
  }
  const test_support::ScopedEnv ament("AMENT_PREFIX_PATH", "");
  EXPECT_EQ(check_workspace_references(ws.path(), plan("humble")).problems,
            std::vector<std::string>{"bot_extra/package.xml: exec_depend 'local_only_pkg' is no package of the "
                                     "workspace, of the ament index or of the known humble packages"});
  EXPECT_TRUE(distro_packages("humble").contains("gz_ros2_control"));
  EXPECT_TRUE(distro_packages("rolling-unknown").empty());
}

TEST(WorkspaceReferences, NavigationFramesAreReadForTheLiveStage) {
  test_support::TempDir ws;
  ws.write("src/bot_navigation/config/nav2_params.yaml",
           "global_costmap:\n  global_costmap:\n    ros__parameters:\n      global_frame: map\n"
           "      robot_base_frame: base_link\n");
  EXPECT_EQ(nav2_frames(ws.path(), "bot"),
            (std::vector<std::pair<std::string, std::string>>{
                {"global_costmap.global_costmap.ros__parameters.global_frame", "map"},
                {"global_costmap.global_costmap.ros__parameters.robot_base_frame", "base_link"}}));
  EXPECT_TRUE(nav2_frames(ws.path(), "other").empty());
}

}  // namespace
}  // namespace vantorel::ros2::verify
