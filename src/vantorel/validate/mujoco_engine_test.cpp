#include "vantorel/validate/mujoco_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/validate/fixtures_test.h"
#include "vantorel/validate/model_input.h"

namespace vantorel::validate {
namespace {

using namespace fixtures;
using test_support::TempDir;

// MuJoCo in this process: its warnings kept, a fatal error a test failure.
class MujocoEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    install_mujoco_hooks([](const std::string& message) {
      std::fprintf(stderr, "%s\n", message.c_str());
      std::abort();
    });
  }

  // The screen model of `urdf_text` written as r.urdf in the temp folder.
  ScreenModel input(const std::string& urdf_text) { return screen_input(dir_.write("r.urdf", urdf_text)); }

  // Link index of `child` in the engine's table.
  static int link_of(const ScreenEngine& engine, const std::string& child) {
    const auto& joints = engine.joints();
    for (std::size_t i = 0; i < joints.size(); ++i) {
      if (joints[i].child == child) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no link " << child;
    return -1;
  }

  TempDir dir_;
};

TEST_F(MujocoEngine, OverlapsReadTheirTrueDepth) {
  // Two siblings on the base, 5 mm into each other along x: as boxes, as
  // meshes, and as a box against a mesh.
  std::filesystem::create_directories(dir_.path() / "meshes");
  mesh::export_stl(test_support::box_mesh(mesh::Vec3::Constant(0.1)), dir_.path() / "meshes/cube.stl");
  struct Case {
    const char* name;
    std::string first, second;
  };
  const std::vector<Case> cases = {
      {"box-box", box("0.1 0.1 0.1"), box("0.1 0.1 0.1", "0.095 0 0")},
      {"mesh-mesh", mesh("meshes/cube.stl"), mesh("meshes/cube.stl", "0.095 0 0")},
      {"box-mesh", box("0.1 0.1 0.1"), mesh("meshes/cube.stl", "0.095 0 0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScreenModel model = input(robot(link("base") + link("a", inertial() + c.first) +
                                          link("b", inertial() + c.second) + joint("j_a", "revolute", "base", "a") +
                                          joint("j_b", "fixed", "base", "b")));
    MujocoModel compiled(model.model);
    const auto engine = make_mujoco_engine(compiled, model);
    const int a = link_of(*engine, "a");
    const int b = link_of(*engine, "b");
    ParentMap parent_of;
    for (std::size_t i = 0; i < engine->joints().size(); ++i) parent_of[static_cast<int>(i)] = engine->joints()[i].parent;
    const PenetrationMap pen = child_penetrations(*engine, a, 0.0, parent_of);
    ASSERT_EQ(pen.size(), 1u);
    EXPECT_EQ(pen.begin()->first, b);
    EXPECT_NEAR(pen.begin()->second, 0.005, 1e-6);
  }
}

TEST_F(MujocoEngine, EveryContactIsKeptBeyondTheDefaultBuffer) {
  // 40 spheres on each of two siblings, all in one spot: 1600 contacts, one
  // per pair, beyond MuJoCo's 100 and the engine's first 1000.
  std::string a = inertial();
  std::string b = inertial();
  for (int i = 0; i < 40; ++i) {
    a += sphere(0.05, std::to_string(0.001 * i) + " 0 0");
    b += sphere(0.05, std::to_string(0.001 * i) + " 0.02 0");
  }
  const ScreenModel model =
      input(robot(link("base") + link("a", a) + link("b", b) + joint("j_a", "revolute", "base", "a") +
                  joint("j_b", "fixed", "base", "b")));
  MujocoModel compiled(model.model);
  const auto engine = make_mujoco_engine(compiled, model);
  EXPECT_EQ(engine->closest_points(link_of(*engine, "a")).size(), 1600u);
  EXPECT_TRUE(take_mujoco_warnings().empty());
}

TEST_F(MujocoEngine, JointTableFollowsTheBodiesWithTheUrdfsNamesAndCentres) {
  const std::string tilted = "<inertial><origin xyz=\"0 0 0.3\"/><mass value=\"1\"/><inertia ixx=\"0.001\" "
                             "iyy=\"0.001\" izz=\"0.001\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial>";
  const ScreenModel model = input(robot(
      link("base") + link("arm", tilted) + link("spin") + link("slide") + link("weld") +
      joint("shoulder", "revolute", "base", "arm", "0 0 1", "<axis xyz=\"0 1 0\"/><limit lower=\"-0.5\" upper=\"2\" effort=\"1\" velocity=\"1\"/>") +
      joint("wrist", "continuous", "arm", "spin", "0 0 0.5", "<axis xyz=\"0 0 1\"/>") +
      joint("rail", "prismatic", "arm", "slide", "0 0 0", "<axis xyz=\"1 0 0\"/><limit lower=\"0\" upper=\"0.2\" effort=\"1\" velocity=\"1\"/>") +
      joint("glue", "fixed", "spin", "weld")));
  MujocoModel compiled(model.model);
  const auto engine = make_mujoco_engine(compiled, model);
  const auto& joints = engine->joints();
  ASSERT_EQ(joints.size(), 4u);
  EXPECT_EQ(joints[0].name, "shoulder");
  EXPECT_EQ(joints[0].kind, "revolute");
  EXPECT_EQ(joints[0].parent, -1);
  EXPECT_EQ(std::pair(joints[0].lower, joints[0].upper), std::pair(-0.5, 2.0));
  // A continuous joint is a revolute one without a usable range.
  EXPECT_EQ(joints[1].name, "wrist");
  EXPECT_EQ(joints[1].kind, "revolute");
  EXPECT_EQ(std::pair(joints[1].lower, joints[1].upper), std::pair(0.0, -1.0));
  EXPECT_EQ(joints[1].parent, 0);
  EXPECT_EQ(joints[2].child, "weld");  // depth first: the fixed link below "spin"
  EXPECT_EQ(joints[2].name, "glue");
  EXPECT_EQ(joints[2].kind, "fixed");
  EXPECT_EQ(joints[2].parent, 1);
  EXPECT_EQ(joints[3].kind, "prismatic");
  // The arm's centre of mass is its body frame moved by the inertial origin.
  engine->reset_joint(0, 0.0);
  EXPECT_TRUE(engine->link_state(0).com.isApprox(Eigen::Vector3d(0, 0, 1.3), 1e-12));
  engine->reset_joint(0, M_PI / 2);
  const LinkState turned = engine->link_state(0);
  EXPECT_TRUE(turned.com.isApprox(Eigen::Vector3d(0.3, 0, 1.0), 1e-12)) << turned.com.transpose();
  EXPECT_NEAR(turned.orn.y(), std::sin(M_PI / 4), 1e-12);
}

}  // namespace
}  // namespace vantorel::validate

namespace vantorel::validate {
namespace {

using namespace fixtures;

// A folding chain of twelve links on hinges about y, one fixed among them
// and one slider: the screen shares its joints out among engines of its own,
// each run of joints starting from the pose the runs before it leave, and
// reports what one engine screening every joint in turn reports.
TEST_F(MujocoEngine, AScreenSharedOutAmongEnginesReportsWhatOneEngineDoes) {
  const std::string wide = "<axis xyz=\"0 1 0\"/><limit lower=\"-3\" upper=\"3\" effort=\"1\" velocity=\"1\"/>";
  std::string body = link("l0", inertial() + box("0.04 0.04 0.1", "0 0 0.05"));
  for (int i = 1; i < 12; ++i) {
    const std::string name = "l" + std::to_string(i);
    body += link(name, inertial(0.2) + box("0.04 0.04 0.1", "0 0 0.05"));
    const std::string parent = "l" + std::to_string(i - 1);
    if (i == 5) {
      body += joint("j" + std::to_string(i), "fixed", parent, name, "0 0 0.1");
    } else if (i == 8) {
      body += joint("j" + std::to_string(i), "prismatic", parent, name, "0 0 0.1",
                    "<axis xyz=\"0 0 1\"/><limit lower=\"-0.05\" upper=\"0.05\" effort=\"1\" velocity=\"1\"/>");
    } else {
      body += joint("j" + std::to_string(i), "revolute", parent, name, "0 0 0.1", wide);
    }
  }
  const ScreenModel model = input(robot(body));
  ScreenSettings settings;
  for (int i = 1; i < 12; ++i) settings.estimate_limits_for.insert("l" + std::to_string(i));
  MujocoModel compiled(model.model);
  const auto engine = make_mujoco_engine(compiled, model);
  const SimReport one = run_screen(*engine, settings, "mujoco");
  ASSERT_TRUE(one.available) << one.error;
  ASSERT_EQ(one.results.size(), 10u);
  // The chain folds onto itself: some sweeps stop at a collision.
  EXPECT_TRUE(std::ranges::any_of(one.results, [](const SimJointResult& r) { return r.limits_bounded; }));
  EXPECT_EQ(screen_on_mujoco(model, settings), one);
  // A sample count the screen refuses gives up the shared screen as it
  // gives up the one in turn.
  settings.samples = 1;
  const SimReport refused = screen_on_mujoco(model, settings);
  EXPECT_FALSE(refused.available);
  EXPECT_EQ(refused, run_screen(*engine, settings, "mujoco"));
}

}  // namespace
}  // namespace vantorel::validate
