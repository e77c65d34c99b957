#include "vantorel/export/export.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace vantorel::exporters {
namespace {

// Each package name is its module's very function or record: the same
// address, the same type.
TEST(ExportPackage, TheSixteenNamesAreTheModulesOwn) {
  EXPECT_EQ(&api::export_ros2_package, &exporters::export_ros2_package);
  EXPECT_EQ(&api::export_mjcf, &exporters::export_mjcf);
  EXPECT_EQ(&api::mjcf_available, &exporters::mjcf_available);
  EXPECT_EQ(&api::export_sdf, &exporters::export_sdf);
  EXPECT_EQ(&api::export_usd, &exporters::export_usd);
  EXPECT_EQ(&api::usd_available, &exporters::usd_available);
  EXPECT_EQ(&api::export_drake, &exporters::export_drake);
  EXPECT_EQ(&api::drake_available, &exporters::drake_available);
  EXPECT_EQ(&api::export_world, &exporters::export_world);
  EXPECT_TRUE((std::is_same_v<api::WorldOptions, exporters::WorldOptions>));
  EXPECT_TRUE((std::is_same_v<api::Obstacle, exporters::Obstacle>));
  EXPECT_EQ(&api::generate_ros2_control_block, &exporters::generate_ros2_control_block);
  EXPECT_EQ(&api::inject_ros2_control, &exporters::inject_ros2_control);
  EXPECT_EQ(&api::build_planning_groups, &exporters::build_planning_groups);
  EXPECT_EQ(&api::export_moveit_config, &exporters::export_moveit_config);
  EXPECT_EQ(&api::generate_srdf, &exporters::generate_srdf);
  EXPECT_EQ(std::size(api::PUBLIC_NAMES), 16u);
  EXPECT_EQ(api::PUBLIC_NAMES[0], "export_ros2_package");
  EXPECT_EQ(api::PUBLIC_NAMES[15], "generate_srdf");
}

TEST(ExportPackage, ProbesAnswerAsBuilt) {
  EXPECT_TRUE(api::usd_available());
  EXPECT_FALSE(api::drake_available());
}

}  // namespace
}  // namespace vantorel::exporters
