#include "vantorel/export/ros2/sensor_splice.h"

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/library/sensors.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::exporters {
namespace {

class SensorSplice : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto path = dir_.write("catalog.json", R"({"entries": [
        {"name": "2d lidar", "class": "sensor", "name_patterns": ["lidar"], "sensor": {"type": "lidar"}},
        {"name": "imu", "class": "sensor", "name_patterns": ["imu"], "sensor": {"type": "imu"}}]})");
    env_.emplace("VANTOREL_CATALOG", path.string());
  }
  static models::AssemblyPart part(const std::string& name) {
    return test_support::make_part(name, test_support::box_mesh({0.05, 0.05, 0.04}));
  }

  test_support::TempDir dir_;
  std::optional<test_support::ScopedEnv> env_;
};

const std::string kUrdf = R"(<?xml version="1.0"?>
<robot name="r">
  <link name="base"/>
  <link name="lidar_top"/>
  <link name='imu_board'/>
  <link name="lidar&amp;co"/>
  <joint name="j_lidar_top" type="fixed"><parent link="base"/><child link="lidar_top"/></joint>
  <joint name="j_imu_board" type="fixed"><parent link="base"/><child link="imu_board"/></joint>
  <joint name="j_lidar&amp;co" type="fixed"><parent link="base"/><child link="lidar&amp;co"/></joint>
</robot>
)";

TEST_F(SensorSplice, NothingToAddLeavesTheTextAsItWas) {
  EXPECT_EQ(inject_sensor_blocks(kUrdf, {}), kUrdf);
  EXPECT_EQ(inject_sensor_blocks(kUrdf, {part("base"), part("wheel")}), kUrdf);
  // A sensor whose link is not declared (merged away), or declared with
  // single quotes, gets no block.
  EXPECT_EQ(inject_sensor_blocks(kUrdf, {part("lidar_rear"), part("imu_board")}), kUrdf);
}

TEST_F(SensorSplice, BlocksOnDeclaredLinksBeforeTheClosingTag) {
  const std::vector<models::AssemblyPart> parts = {part("base"), part("lidar_top"), part("lidar&co")};
  const std::string spliced = inject_sensor_blocks(kUrdf, parts);
  const std::string blocks = library::gazebo_blocks_for(parts, std::vector<std::string>{"lidar_top", "lidar&co"});
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(spliced, kUrdf.substr(0, kUrdf.rfind("</robot>")) + blocks + "\n</robot>\n");
  const xml::Element root = xml::parse(spliced);
  std::vector<std::string> references;
  for (const auto& e : root.children) {
    if (e.tag == "gazebo") references.push_back(*e.get("reference"));
  }
  EXPECT_EQ(references, (std::vector<std::string>{"lidar_top", "lidar&co"}));
  EXPECT_EQ(test_support::urdfdom_error(spliced), "");
}

}  // namespace
}  // namespace vantorel::exporters
