#include "vantorel/ros2/model/plugins.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/util/files.h"

namespace vantorel::ros2::model {
namespace {

// A source robot's Gazebo blocks as ROS 1 and ROS 2 Classic packages write them.
constexpr const char* kRobot = R"(<robot name="r"><link name="base"/><link name="scan"/>
  <joint name="j_scan" type="fixed"><parent link="base"/><child link="scan"/></joint>
  <gazebo reference="scan"><sensor name="laser" type="ray">
    <plugin filename="libgazebo_ros_laser.so" name="l"><topicName>scan</topicName><frameName>scan</frameName></plugin>
  </sensor></gazebo>
  <gazebo><plugin filename="libgazebo_ros_diff_drive.so" name="d"><ros><namespace>/</namespace></ros></plugin></gazebo>
  <gazebo reference="base"><sensor name="imu" type="imu">
    <plugin filename="libgazebo_ros_imu_sensor.so" name="i"><ros><remapping>~/out:=imu</remapping></ros></plugin>
  </sensor></gazebo>
  <gazebo><plugin filename="gz-sim-sensors-system" name="gz::sim::systems::Sensors"/></gazebo>
</robot>)";

TEST(ForeignPlugins, EachTargetDropsWhatItCannotRun) {
  struct Case {
    std::string sim;
    std::vector<std::string> dropped;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"gz",
       {"libgazebo_ros_laser.so", "libgazebo_ros_diff_drive.so", "libgazebo_ros_imu_sensor.so"},
       {"gz-sim-sensors-system"}},
      // Classic keeps its ROS 2 sensor plugin; the ROS 1 one and the drive
      // ros2_control replaces go.
      {"classic", {"libgazebo_ros_laser.so", "libgazebo_ros_diff_drive.so"},
       {"libgazebo_ros_imu_sensor.so", "gz-sim-sensors-system"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sim);
    xml::Element robot = xml::parse(kRobot);
    EXPECT_EQ(drop_foreign_plugins(robot, c.sim), c.dropped);
    std::vector<std::string> kept;
    std::size_t sensors = 0, blocks = 0;
    xml::walk(robot, [&](const xml::Element& e) {
      if (e.tag == "plugin") kept.push_back(*e.get("filename"));
      if (e.tag == "sensor") ++sensors;
      if (e.tag == "gazebo") ++blocks;
      return true;
    });
    EXPECT_EQ(kept, c.kept);
    // The sensors stay; the drive's block, left empty, goes.
    EXPECT_EQ(sensors, 2u);
    EXPECT_EQ(blocks, 3u);
  }
}

// turtlebot3_burger's ROS 1 plugins leave its file for Gazebo Sim; urdfdom
// still reads it, and a file with nothing to drop is not rewritten.
TEST(ForeignPlugins, ARealRobotLosesItsClassicPlugins) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  test_support::TempDir tmp;
  const std::string source = util::read_text_file(data / "corpus/turtlebot3_description/urdf/turtlebot3_burger.urdf");
  const std::filesystem::path file = tmp.write("t.urdf", source);
  const std::vector<std::string> dropped = drop_foreign_plugins_in_file(file, "gz");
  EXPECT_EQ(dropped.size(), 3u) << ::testing::PrintToString(dropped);
  const std::string text = util::read_text_file(file);
  EXPECT_EQ(text.find("libgazebo_ros"), std::string::npos);
  EXPECT_NE(text.find("<sensor name=\"lds_lfcd_sensor\""), std::string::npos);
  EXPECT_EQ(test_support::urdfdom_error(text), "");
  EXPECT_TRUE(drop_foreign_plugins_in_file(file, "gz").empty());
  EXPECT_EQ(util::read_text_file(file), text);
}

}  // namespace
}  // namespace vantorel::ros2::model
