#include "vantorel/export/ros2/robot_box.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/validate/fixtures_test.h"
#include "vantorel/validate/physics_worker.h"

namespace vantorel::exporters {
namespace {

using namespace validate::fixtures;  // NOLINT: URDF pieces

// Boxes from (0,0,0)-(1,1,1) on the base and (0,0,1)-(1,2,2) on a link
// behind a revolute joint: one box (0,0,0)-(1,2,2), diagonal 3, centre
// (0.5, 1, 1), as the physics worker measures it.
TEST(RobotBox, MeasuredByTheWorker) {
  ASSERT_TRUE(validate::physics_worker_present());
  test_support::TempDir dir;
  const auto urdf = dir.write("r.urdf", robot(link("base", inertial() + box("1 1 1", "0.5 0.5 0.5")) +
                                              link("arm", inertial() + box("1 2 1", "0.5 1 0.5")) + link("tool") +
                                              joint("shoulder", "revolute", "base", "arm", "0 0 1") +
                                              joint("flange", "fixed", "arm", "tool", "3 3 3")));
  const auto box = physics_robot_box(urdf);
  ASSERT_TRUE(box);
  EXPECT_NEAR(box->diagonal, 3.0, 1e-9);
  EXPECT_TRUE(box->centre.isApprox(Eigen::Vector3d(0.5, 1.0, 1.0), 1e-9)) << box->centre.transpose();
}

// Every way of not having the box gives none: no URDF, a mesh that cannot
// be read, no collision geometry at all, no physics worker.
TEST(RobotBox, AbsentWhenItCannotBeHad) {
  test_support::TempDir dir;
  const auto plain = dir.write("plain.urdf", robot(link("base", inertial() + box("1 1 1"))));
  struct Case {
    std::string label;
    std::filesystem::path urdf;
  };
  const Case cases[] = {
      {"no file", dir.path() / "missing.urdf"},
      {"an unreadable mesh", dir.write("m.urdf", robot(link("base", inertial() + validate::fixtures::mesh("gone.stl"))))},
      {"no collision geometry", dir.write("n.urdf", robot(link("base") + link("arm") +
                                                          joint("j", "revolute", "base", "arm")))},
      {"not a URDF", dir.write("x.urdf", "<robot")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(physics_robot_box(c.urdf));
  }
  ASSERT_TRUE(physics_robot_box(plain));
  const test_support::ScopedEnv no_worker("VANTOREL_PHYSICS_WORKER", (dir.path() / "none").string());
  EXPECT_FALSE(physics_robot_box(plain));
  EXPECT_EQ(robot_box_from_links({}), std::nullopt);
}

}  // namespace
}  // namespace vantorel::exporters
