// The tests' forward-kinematics reader agrees with the frames the URDF writer
// was given: composed translations and roll-pitch-yaw down a chain.

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "test_support/urdf_fk.h"
#include "vantorel/engine/engine.h"

namespace vantorel::kinematics {
namespace {

using engine::RobotBuilder;
using engine::box;

std::string two_link_urdf() {
  RobotBuilder rb("fk");
  rb.link("base").visual(box(0.1, 0.1, 0.1)).root();
  rb.link("arm", "base")
      .visual(box(0.1, 0.1, 0.1))
      .revolute({.axis = {0, 0, 1}, .limits = {-1.0, 1.0}, .xyz = {0, 0, 0.5},
                 .rpy = Eigen::Vector3d{std::numbers::pi / 2, 0, 0}, .name = "j1"})
      .commit();
  rb.link("tool", "arm").fixed({.xyz = {0, 0.2, 0}, .name = "j_tool"}).commit();
  return rb.export_urdf();
}

TEST(UrdfLinkWorldPoses, ComposesOriginsDownTheTree) {
  const auto poses = test_support::urdf_link_world_poses(two_link_urdf());
  ASSERT_EQ(poses.size(), 3u);
  EXPECT_TRUE(poses.at("base").isApprox(Eigen::Isometry3d::Identity()));
  EXPECT_TRUE(poses.at("arm").translation().isApprox(Eigen::Vector3d(0, 0, 0.5)));
  // The arm frame is turned a quarter about x, so its +y is the world's +z.
  EXPECT_TRUE(poses.at("tool").translation().isApprox(Eigen::Vector3d(0, 0, 0.7)));
  EXPECT_TRUE(poses.at("tool").linear().col(1).isApprox(Eigen::Vector3d::UnitZ()));
}

TEST(UrdfLinkWorldPoses, ReadsFilesAndRejectsBrokenDocuments) {
  test_support::TempDir dir;
  const auto path = dir.write("robot.urdf", two_link_urdf());
  EXPECT_EQ(test_support::urdf_link_world_poses(path.string()).size(), 3u);
  EXPECT_THROW(test_support::urdf_link_world_poses("<robot name='x'><link/>"), std::runtime_error);
  EXPECT_THROW(test_support::urdf_link_world_poses((dir.path() / "missing.urdf").string()), std::runtime_error);
}

}  // namespace
}  // namespace vantorel::kinematics
