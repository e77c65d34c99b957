#include "vantorel/ros2/generate/sensor_frames.h"

#include <gtest/gtest.h>

namespace vantorel::ros2::generate {
namespace {

schema::StackPlan with_lidar(const std::string& mount) {
  schema::StackPlan plan;
  plan.robot_name = "rover";
  plan.perception = {Json{{"sensor", "lidar_2d"}, {"mount", mount}}};
  return plan;
}

TEST(ScanFrame, TheLinkOfTheSensorPublishingTheScan) {
  const xml::Element robot = xml::parse(R"(<robot name="r"><link name="base_link"/><link name="mid_mount"/>
    <link name="ext_lidar_link"/>
    <gazebo reference="ext_lidar_link"><sensor name="l" type="gpu_lidar"><topic>/mid_mount/lidar_2d</topic></sensor>
    </gazebo></robot>)");
  struct Case {
    std::string what;
    schema::StackPlan plan;
    std::string frame;
    bool warned;
  };
  const std::vector<Case> cases = {
      {"its own sensor", with_lidar("mid_mount"), "ext_lidar_link", false},
      {"a mount link nothing publishes on", with_lidar("base_link"), "base_link", true},
      {"a mount that is no link", with_lidar("top"), "base_footprint", true},
      {"no lidar", schema::StackPlan{.robot_name = "rover"}, "base_footprint", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScanFrame scan = scan_frame_of(robot, c.plan, "base_footprint");
    EXPECT_EQ(scan.frame, c.frame);
    EXPECT_EQ(scan.warning.has_value(), c.warned);
  }
  EXPECT_EQ(*scan_frame_of(robot, with_lidar("top"), "base_footprint").warning,
            "no sensor of the robot description publishes the scan topic /top/lidar_2d: the costmaps read it in "
            "'base_footprint', and nothing will publish it until a lidar is mounted");
}

}  // namespace
}  // namespace vantorel::ros2::generate
