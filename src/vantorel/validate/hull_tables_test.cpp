#include <mujoco/mujoco.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/mujoco_check.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/validate/fixtures_test.h"
#include "vantorel/validate/model_input.h"
#include "vantorel/validate/motion.h"
#include "vantorel/validate/mujoco_model.h"

namespace vantorel::validate {
namespace {

using namespace fixtures;

class HullTables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::quiet_mujoco(); }

  // A robot of three links whose collision meshes are a sphere, a cylinder
  // (turned, off its origin) and a lone triangle (too few points for a hull),
  // and a fourth link with the sphere again, under a compiler element of
  // `compiler_attributes`.
  static ModelFiles robot_files(const std::string& compiler_attributes = R"(discardvisual="true")") {
    ModelFiles files;
    files.main_text = "<robot name=\"r\"><mujoco><compiler meshdir=\"meshes/\" " + compiler_attributes +
                      "/></mujoco>" + link("base", inertial() + mesh("meshes/ball.stl")) +
                      link("a", inertial() + mesh("meshes/drum.stl", "0.2 0 0")) +
                      link("b", inertial() + mesh("meshes/flat.stl", "0 0.3 0")) +
                      link("c", inertial() + mesh("meshes/ball.stl", "0 0 0.4")) +
                      joint("j_a", "revolute", "base", "a") + joint("j_b", "revolute", "a", "b") +
                      joint("j_c", "fixed", "base", "c") + "</robot>";
    files.files = {{"ball.stl", mesh::stl_bytes(test_support::sphere_mesh(0.1, 12, 24))},
                   {"drum.stl", mesh::stl_bytes(test_support::translated(
                                    test_support::cylinder_mesh(0.05, 0.3, 40), mesh::Vec3(0.01, 0.02, 0.03)))},
                   {"flat.stl", mesh::stl_bytes(test_support::lone_triangle())}};
    return files;
  }

  static std::vector<char> saved(const MujocoModel& model) {
    std::vector<char> out(static_cast<std::size_t>(mj_sizeModel(model.model())));
    mj_saveModel(model.model(), nullptr, out.data(), static_cast<int>(out.size()));
    return out;
  }
};

TEST_F(HullTables, AModelGivenItsTablesIsTheModelCompiledWithHulls) {
  const ModelFiles files = robot_files();
  const MujocoModel direct(files);
  ASSERT_GT(direct.model()->nmeshgraph, 0);
  const std::string tables = direct.hull_tables(files);
  ASSERT_FALSE(tables.empty());

  const std::unique_ptr<MujocoModel> reused = MujocoModel::with_hull_tables(files, tables);
  EXPECT_TRUE(reused->tables_reused());
  EXPECT_EQ(saved(*reused), saved(direct));
  // The tables of a reused model are the ones it was given.
  EXPECT_EQ(reused->hull_tables(files), tables);
  // And it runs: a step from rest stays finite.
  mj_step(reused->model(), reused->data());
  EXPECT_TRUE(std::isfinite(reused->data()->qpos[0]));
}

// The robot's meshes compiled apart, a group each, on a link of their own
// (the way a check's new meshes are compiled at once): their tables make
// the model MuJoCo compiles with hulls.
TEST_F(HullTables, TheTablesOfTheMeshesAloneServeTheRobot) {
  const ModelFiles files = robot_files();
  const MujocoModel direct(files);
  const std::vector<std::vector<std::size_t>> groups = {{1}, {2, 0}};
  const std::vector<std::string> texts = urdf_meshes_alone(files, groups);
  ASSERT_EQ(texts.size(), groups.size());
  std::string tables;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    ModelFiles alone{.main_name = files.main_name, .main_text = texts[g], .files = {}};
    for (const std::size_t i : groups[g]) alone.files.push_back(files.files[i]);
    tables += MujocoModel(alone).hull_tables(alone);
  }
  const std::unique_ptr<MujocoModel> reused = MujocoModel::with_hull_tables(files, tables);
  EXPECT_TRUE(reused->tables_reused());
  EXPECT_EQ(saved(*reused), saved(direct));
  EXPECT_THROW(urdf_meshes_alone(ModelFiles{.main_name = "model.urdf", .main_text = files.main_text,
                                            .files = {{"none.stl", "x"}}},
                                 {{0}}),
               ModelInputError);
}

TEST_F(HullTables, WithoutEveryTableTheModelCompilesWithHulls) {
  const ModelFiles files = robot_files();
  const MujocoModel direct(files);
  const std::vector<char> expected = saved(direct);
  ModelFiles other_drum = files;
  other_drum.files[1].second = mesh::stl_bytes(test_support::cylinder_mesh(0.05, 0.3, 40));
  const MujocoModel drum_moved(other_drum);

  struct Case {
    const char* name;
    ModelFiles files;
    std::string tables;
    const std::vector<char>* model;  // the direct compile's, when compared
  };
  ModelFiles convexhull_set = robot_files(R"(discardvisual="true" convexhull="true")");
  ModelFiles visuals_kept = robot_files(R"(discardvisual="false")");
  ModelFiles shared_stem = files;
  shared_stem.files.emplace_back("ball.obj", "v 0 0 0\n");
  // The ball at twice its size on a fifth link: MuJoCo makes a second mesh
  // of its file and names it "ball1".
  ModelFiles two_scales = files;
  two_scales.main_text.insert(two_scales.main_text.find("</robot>"),
                              link("d", inertial() + R"(<collision><geometry><mesh filename="meshes/ball.stl" )"
                                                     R"(scale="2 2 2"/></geometry></collision>)") +
                                  joint("j_d", "fixed", "base", "d", "0 0 -0.5"));
  const MujocoModel two_scales_direct(two_scales);
  ASSERT_EQ(two_scales_direct.model()->nmesh, 4);
  const std::vector<char> two_scales_expected = saved(two_scales_direct);
  const std::string whole = direct.hull_tables(files);
  // The first table claims more hull points than its mesh has.
  std::string misshapen = whole;
  const int too_many = 1 << 20;
  std::memcpy(misshapen.data() + 32 + sizeof(std::uint32_t), &too_many, sizeof too_many);
  const std::vector<Case> cases = {
      {"no tables", files, "", &expected},
      {"the drum's file changed since", files, drum_moved.hull_tables(other_drum), &expected},
      {"the last table cut short", files, whole.substr(0, whole.size() - 8), &expected},
      {"a table of the wrong shape", files, misshapen, &expected},
      {"convexhull set by the model", convexhull_set, whole, &expected},
      {"visuals kept", visuals_kept, whole, nullptr},
      {"two files of one stem", shared_stem, whole, &expected},
      {"one file at two scales", two_scales, two_scales_direct.hull_tables(two_scales) + whole, &two_scales_expected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<MujocoModel> model = MujocoModel::with_hull_tables(c.files, c.tables);
    EXPECT_FALSE(model->tables_reused());
    if (c.model != nullptr) {
      EXPECT_EQ(saved(*model), *c.model);
    }
  }
}

TEST_F(HullTables, AModelRefusedWithoutHullsIsRefusedAsItIsWithThem) {
  ModelFiles files = robot_files();
  files.files.pop_back();  // the triangle's file is missing
  std::string direct_error;
  try {
    MujocoModel direct(files);
  } catch (const MujocoError& error) {
    direct_error = error.what();
  }
  ASSERT_FALSE(direct_error.empty());
  const MujocoModel whole(robot_files());
  try {
    MujocoModel::with_hull_tables(files, whole.hull_tables(robot_files()));
    FAIL() << "the model compiled";
  } catch (const MujocoError& error) {
    EXPECT_EQ(error.what(), direct_error);
  }
}

}  // namespace
}  // namespace vantorel::validate
