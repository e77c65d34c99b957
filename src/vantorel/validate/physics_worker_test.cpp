#include "vantorel/validate/physics_worker.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/validate/fixtures_test.h"
#include "vantorel/validate/model_input.h"

namespace vantorel::validate {
namespace {

using namespace fixtures;

TEST(PhysicsWorker, OnlyTheWorkerLinksMuJoCo) {
  const std::filesystem::path worker = physics_worker_path();
  ASSERT_TRUE(physics_worker_present()) << worker;
  const auto names = [](const std::filesystem::path& elf) {
    std::string all;
    for (const std::string& name : test_support::needed_libraries(elf)) all += name + " ";
    return all;
  };
  const std::string library = names(worker.parent_path() / "libvantorel.so");
  ASSERT_FALSE(library.empty());
  EXPECT_EQ(library.find("mujoco"), std::string::npos) << library;
  EXPECT_NE(names(worker).find("libmujoco"), std::string::npos);
}

TEST(PhysicsWorker, CompilesFromMemoryAndAnswersWithTheModelsTables) {
  test_support::TempDir dir;
  const std::string urdf = robot(link("base", inertial() + box("0.1 0.1 0.1")) + link("arm") + link("tip") +
                                 joint("shoulder", "revolute", "base", "arm", "0 0 0.5") +
                                 joint("flange", "fixed", "arm", "tip", "0.25 0 0"));
  const ModelFiles files = mjcf_input(dir.write("r.urdf", urdf), dir.path()).model;
  const ModelTables tables = compile_model(files);
  EXPECT_EQ(tables.version, 222);
  ASSERT_EQ(tables.bodies.size(), 4u);  // the world, and every link a body of its own
  EXPECT_EQ(tables.bodies[1].name, "base");
  EXPECT_EQ(tables.bodies[1].geom_count, 1);
  EXPECT_EQ(tables.bodies[3].name, "tip");
  EXPECT_EQ(tables.bodies[3].parent, 2);
  EXPECT_TRUE(tables.bodies[3].home_pos.isApprox(Eigen::Vector3d(0.25, 0, 0.5)));
  ASSERT_EQ(tables.joints.size(), 1u);
  EXPECT_EQ(tables.joints[0], (JointRow{.name = "shoulder", .type = "hinge", .body = 2, .limited = true,
                                        .range = {-1.0, 1.0}}));
  const SavedModel saved = save_model(files);
  EXPECT_TRUE(saved.xml.starts_with("<mujoco model=\"r\">")) << saved.xml;
  // A refusal names MuJoCo's reason and leaves the worker serving.
  ModelFiles broken = files;
  broken.main_text.replace(broken.main_text.find("0 0 1"), 5, "0 0 0");
  try {
    compile_model(broken);
    ADD_FAILURE() << "expected PhysicsError";
  } catch (const PhysicsError& error) {
    EXPECT_EQ(std::string(error.what()), "MuJoCo: Error: axis too small in joint 'shoulder' (id = 0) Object name = "
                                         "shoulder, id = 0");
  }
  EXPECT_EQ(compile_model(files).bodies.size(), 4u);
}

}  // namespace
}  // namespace vantorel::validate
