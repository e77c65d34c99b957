#include "vantorel/export/ros2/robot_box.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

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

// The memo measures a robot once and never answers for another: the same
// file unchanged is served from memory; another file, or the same one
// rewritten (here to as many bytes), is measured again and gets its own box.
TEST(RobotBoxMemo, ServesTheSameRobotOnceAndNoOther) {
  test_support::TempDir dir;
  std::vector<std::string> measured;
  RobotBoxMemo memo([&](const std::filesystem::path& urdf) -> std::optional<RobotBox> {
    measured.push_back(urdf.filename().string());
    // A box that tells the files apart: its diagonal is the first byte.
    std::ifstream in(urdf);
    return RobotBox{.diagonal = static_cast<double>(in.get())};
  });
  const auto arm = dir.write("arm.urdf", "A arm");
  const auto cart = dir.write("cart.urdf", "B cart");
  struct Ask {
    std::string label;
    std::filesystem::path urdf;
    double diagonal;
    std::vector<std::string> measured;  // every measurement so far
  };
  const std::vector<Ask> asks = {
      {"first ask", arm, 'A', {"arm.urdf"}},
      {"the same file again", arm, 'A', {"arm.urdf"}},
      {"through its fn", arm, 'A', {"arm.urdf"}},
      {"another robot", cart, 'B', {"arm.urdf", "cart.urdf"}},
      {"the first robot after it", arm, 'A', {"arm.urdf", "cart.urdf", "arm.urdf"}},
  };
  for (const Ask& ask : asks) {
    SCOPED_TRACE(ask.label);
    const auto box = ask.label == "through its fn" ? memo.fn()(ask.urdf) : memo(ask.urdf);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->diagonal, ask.diagonal);
    EXPECT_EQ(measured, ask.measured);
  }
  dir.write("arm.urdf", "C arm");
  const auto rewritten = memo(arm);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->diagonal, 'C');
  EXPECT_EQ(measured.size(), 4u);
  // The same bytes at another path are another robot's file.
  const auto twin = dir.write("twin.urdf", "C arm");
  ASSERT_TRUE(memo(twin));
  EXPECT_EQ(measured.back(), "twin.urdf");
  EXPECT_EQ(measured.size(), 5u);
  // A rewrite whose modification time is set back is still a rewrite.
  const auto when = std::filesystem::last_write_time(twin);
  dir.write("twin.urdf", "D arm");
  std::filesystem::last_write_time(twin, when);
  const auto set_back = memo(twin);
  ASSERT_TRUE(set_back);
  EXPECT_EQ(set_back->diagonal, 'D');
  EXPECT_EQ(measured.size(), 6u);
}

// No box is asked again (the worker may have failed that once), and so is a
// URDF that cannot be read; an empty measure gives none.
TEST(RobotBoxMemo, RemembersNoAbsence) {
  test_support::TempDir dir;
  const auto urdf = dir.write("r.urdf", "<robot/>");
  int calls = 0;
  RobotBoxMemo memo([&](const std::filesystem::path&) -> std::optional<RobotBox> {
    return ++calls == 1 ? std::nullopt : std::optional(RobotBox{.diagonal = 2.0});
  });
  EXPECT_FALSE(memo(urdf));
  ASSERT_TRUE(memo(urdf));
  EXPECT_EQ(memo(urdf)->diagonal, 2.0);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(memo(dir.path() / "missing.urdf"));
  EXPECT_TRUE(memo(dir.path() / "missing.urdf"));
  EXPECT_EQ(calls, 4);
  EXPECT_FALSE(RobotBoxMemo(RobotBoxFn{})(urdf));
}

}  // namespace
}  // namespace vantorel::exporters
