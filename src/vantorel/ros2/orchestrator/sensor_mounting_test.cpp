/*
 * Runs mount_mission_sensors on small URDF files in a temporary folder and reads the written file
 * back. The publishers helper parses the result independently of the code under test, so the
 * checks cover which link and sensor type end up on a topic as well as the returned counts. The
 * first test feeds its output through a second run to show that the operation settles.
 */
#include "vantorel/ros2/orchestrator/sensor_mounting.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::orchestrator {
namespace {

// The one sensor is a "ray" lidar without a topic element, so it can serve a lidar request on
// base_scan only by being retargeted. No camera exists, and base_link is the only link that is no
// joint's child.
constexpr const char* kRover = R"(<robot name="rover"><link name="base_link"><visual><geometry><box size="0.4 0.3 0.2"/>
  </geometry></visual></link><link name="base_scan"/>
  <joint name="j_base_scan" type="fixed"><parent link="base_link"/><child link="base_scan"/></joint>
  <gazebo reference="base_scan"><sensor name="lds" type="ray"><update_rate>5</update_rate></sensor></gazebo>
</robot>)";

schema::SensorSpec sensor(std::string type, std::string mount) {
  schema::SensorSpec s;
  s.type = std::move(type);
  s.mount = std::move(mount);
  return s;
}

// (link, type) of every sensor publishing `topic`.
std::vector<std::pair<std::string, std::string>> publishers(const std::string& urdf, const std::string& topic) {
  std::vector<std::pair<std::string, std::string>> out;
  const xml::Element robot = xml::parse(urdf);
  for (const xml::Element& block : robot.children) {
    if (block.tag != "gazebo" || !block.get("reference")) continue;
    for (const xml::Element& s : block.children) {
      const xml::Element* t = s.tag == "sensor" ? s.find("topic") : nullptr;
      // Compares the text exactly, with no stripping and no tolerance for a missing slash, so the
      // canonical spelling itself is checked.
      if (t && t->text == topic) out.emplace_back(*block.get("reference"), *s.get("type"));
    }
  }
  return out;
}

TEST(MissionSensors, TheRobotsOwnSensorPublishesOrANewOneIsMounted) {
  test_support::TempDir tmp;
  const auto file = tmp.write("rover.urdf", kRover);
  // Three requests but only two outcomes: the imu is skipped before its topic is recorded, so it
  // is neither counted nor listed as unpublished.
  const MountedSensors first = mount_mission_sensors(
      file, {sensor("lidar_2d", "base_scan"), sensor("camera", "front"), sensor("imu", "imu_link")}, "gz");
  EXPECT_EQ(first.retargeted, 1u);
  EXPECT_EQ(first.mounted, 1u);
  EXPECT_TRUE(first.unpublished.empty());
  const std::string text = util::read_text_file(file);
  // The lidar on base_scan now publishes the scan, as a sensor Gazebo Sim runs.
  EXPECT_EQ(publishers(text, "/base_scan/lidar_2d"), (std::vector<std::pair<std::string, std::string>>{
                                                         {"base_scan", "gpu_lidar"}}));
  // The camera is a new link on the front of the robot.
  EXPECT_EQ(publishers(text, "/front/camera"),
            (std::vector<std::pair<std::string, std::string>>{{"ext_camera_link", "camera"}}));
  EXPECT_EQ(test_support::urdfdom_error(text), "");
  // A second run finds everything published and writes nothing.
  const MountedSensors again = mount_mission_sensors(file, {sensor("lidar_2d", "base_scan"), sensor("camera", "front")}, "gz");
  // The camera counts as existing as well, because the sensor mounted by the first run carries the
  // canonical topic.
  EXPECT_EQ(again.existing, 2u);
  EXPECT_EQ(again.retargeted + again.mounted, 0u);
  EXPECT_EQ(util::read_text_file(file), text);
}

TEST(MissionSensors, AClassicTargetKeepsTheRayTypeAndARobotWithoutARootRefuses) {
  test_support::TempDir tmp;
  const auto file = tmp.write("rover.urdf", kRover);
  // Only the sim name "gz" triggers the change to gpu_lidar; here the topic is set and the type
  // stays "ray".
  mount_mission_sensors(file, {sensor("lidar_2d", "base_scan")}, "classic");
  EXPECT_EQ(publishers(util::read_text_file(file), "/base_scan/lidar_2d"),
            (std::vector<std::pair<std::string, std::string>>{{"base_scan", "ray"}}));
  // With no links there is no sensor to retarget, so the request is queued. None of the one queued
  // sensor is mounted, and 0 < 1 starts the check that reports the topic.
  const auto empty = tmp.write("empty.urdf", "<robot name=\"e\"/>");
  const MountedSensors none = mount_mission_sensors(empty, {sensor("lidar_3d", "top")}, "gz");
  EXPECT_EQ(none.unpublished, std::vector<std::string>{"/top/lidar_3d"});
}

}  // namespace
}  // namespace vantorel::ros2::orchestrator
