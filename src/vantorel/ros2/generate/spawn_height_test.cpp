#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/ros2/generate/bringup.h"
#include "vantorel/validate/physics_worker.h"

namespace vantorel::ros2::generate {
namespace {

// A base box of 0.2 m around its origin, lifted by `base_z`, and a wheel
// box of 0.04 m whose centre sits `wheel_z` below the base origin.
std::string two_links(double base_z, double wheel_z, const std::string& wheel_geometry = "") {
  const std::string wheel =
      wheel_geometry.empty() ? "<box size=\"0.04 0.04 0.04\"/>" : wheel_geometry;
  return R"(<robot name="r">
  <link name="base"><inertial><mass value="1"/><inertia ixx="0.01" iyy="0.01" izz="0.01" ixy="0" ixz="0" iyz="0"/></inertial>
    <collision><origin xyz="0 0 )" + std::to_string(base_z) + R"("/><geometry><box size="0.2 0.2 0.2"/></geometry></collision></link>
  <link name="wheel"><inertial><mass value="0.1"/><inertia ixx="0.001" iyy="0.001" izz="0.001" ixy="0" ixz="0" iyz="0"/></inertial>
    <collision><geometry>)" + wheel + R"(</geometry></collision></link>
  <joint name="j" type="continuous"><parent link="base"/><child link="wheel"/>
    <origin xyz="0 0.15 )" + std::to_string(-wheel_z) + R"("/><axis xyz="0 1 0"/></joint>
</robot>
)";
}

TEST(SpawnHeight, LiftsTheLowestCollisionPointAboveTheGround) {
  if (!validate::physics_worker_present()) GTEST_SKIP() << "no physics worker";
  test_support::TempDir tmp;
  struct Case {
    const char* what;
    std::string urdf;
    double height;
  };
  const std::vector<Case> cases = {
      {"wheel 0.12 m below the base", two_links(0.0, 0.10), 0.17},
      {"everything above the base origin", two_links(0.5, -0.5), 0.05},
      {"a collision mesh that is missing", two_links(0.0, 0.1, "<mesh filename=\"missing.stl\"/>"), 0.0},
      {"not a URDF", "<robot", 0.0},
  };
  for (const Case& c : cases) {
    const auto path = tmp.write(std::string("r") + std::to_string(&c - cases.data()) + ".urdf", c.urdf);
    EXPECT_DOUBLE_EQ(spawn_height_for_urdf(path), c.height) << c.what;
  }
  EXPECT_EQ(spawn_height_for_urdf(tmp.path() / "absent.urdf"), 0.0);
}

}  // namespace
}  // namespace vantorel::ros2::generate
