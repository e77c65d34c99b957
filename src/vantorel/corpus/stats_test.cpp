#include "vantorel/corpus/stats.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace vantorel::corpus {
namespace {

Joint make_joint(std::string type, std::optional<std::string> canonical = std::nullopt) {
  return Joint{"j", std::move(type), "p", "c", {0, 0, 0}, {0, 0, 0}, std::nullopt, std::move(canonical),
               std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

TEST(CorpusStats, FailedAndEmptyRobots) {
  CorpusStats stats;
  ParsedRobot failed{.name = "a", .path = "a.urdf", .error = "unexpanded-xacro"};
  ParsedRobot unknown{.name = "b", .path = "b.urdf", .error = ""};
  accumulate(stats, failed, "src", "a.urdf");
  accumulate(stats, unknown, "src", "b.urdf");
  EXPECT_EQ(stats.parse_errors.entries, (Counter{{{"unexpanded-xacro", 1}, {"unknown", 1}}}.entries));
  EXPECT_EQ(stats.n_parsed, 0);
  EXPECT_TRUE(stats.dof_per_robot.empty());
  accumulate(stats, ParsedRobot{.name = "c", .path = "c.urdf"}, "src", "c.urdf");
  EXPECT_EQ(stats.n_parsed, 1);
  EXPECT_EQ(stats.source_counts.entries, (Counter{{{"src", 1}}}.entries));
  EXPECT_EQ(stats.dof_per_robot, (std::vector<long>{0}));
  EXPECT_EQ(stats.links_total, 0);
}

TEST(CorpusStats, JointsLimitsAndOrigins) {
  ParsedRobot robot{.name = "r", .path = "r.urdf"};
  Joint fixed = make_joint("fixed", "+Z");
  fixed.origin_rpy = {0, 1, 0};
  fixed.limit = JointLimit{-1, 1, 2, 3};
  fixed.dynamics = JointDynamics{};
  fixed.mimic = JointMimic{};
  robot.joints.push_back(fixed);
  robot.joints.push_back(make_joint("Revolute", "+Z"));
  Joint rev = make_joint("revolute", "other");
  rev.limit = JointLimit{-1.5, 1.5, std::nullopt, 4.0};
  rev.origin_rpy = {0, 1e-9, 0};
  robot.joints.push_back(rev);
  Joint backwards = make_joint("revolute");
  backwards.limit = JointLimit{1.0, -1.0, std::nullopt, std::nullopt};
  backwards.origin_rpy = {0, -2e-9, 0};
  robot.joints.push_back(backwards);
  Joint pris = make_joint("prismatic", "+X");
  pris.limit = JointLimit{std::nullopt, 0.2, 0.0, std::nullopt};
  robot.joints.push_back(pris);
  Joint empty_limit = make_joint("continuous", "+Y");
  empty_limit.limit = JointLimit{};
  robot.joints.push_back(empty_limit);

  CorpusStats stats;
  accumulate(stats, robot, "s", "r.urdf");
  EXPECT_EQ(stats.joint_types.entries, (Counter{{{"fixed", 1}, {"Revolute", 1}, {"revolute", 2}, {"prismatic", 1},
                                                 {"continuous", 1}}}
                                            .entries));
  EXPECT_EQ(stats.articulated_total, 4);
  EXPECT_EQ(stats.dof_per_robot, (std::vector<long>{4}));
  EXPECT_EQ(stats.axis_canonical.entries, (Counter{{{"other", 1}, {"+X", 1}, {"+Y", 1}}}.entries));
  EXPECT_EQ(stats.axis_by_type.find("revolute")->entries, (Counter{{{"other", 1}}}.entries));
  EXPECT_EQ(stats.nonzero_origin_rpy, 1);
  EXPECT_EQ(*stats.limit_span_by_type.find("revolute"), (std::vector<double>{3.0, -2.0}));
  EXPECT_EQ(stats.limit_span_by_type.find("prismatic"), nullptr);
  EXPECT_EQ(*stats.effort_by_type.find("prismatic"), (std::vector<double>{0.0}));
  EXPECT_EQ(*stats.velocity_by_type.find("revolute"), (std::vector<double>{4.0}));
  EXPECT_EQ(stats.has_dynamics, 1);
  EXPECT_EQ(stats.has_mimic, 1);
}

TEST(CorpusStats, LinksInertiaGeometryAndMeshes) {
  test_support::TempDir dir;
  const auto urdf = dir.write("pkg/urdf/r.urdf", "");
  dir.write("pkg/meshes/Base.STL", "x");
  ParsedRobot robot{.name = "r", .path = urdf.string()};
  auto inertial = [](std::optional<std::array<double, 6>> inertia) {
    return Inertial{1.0, {0, 0, 0}, {0, 0, 0}, inertia};
  };
  auto mesh = [](std::optional<std::string> file) { return Geometry{"mesh", std::move(file)}; };
  robot.links = {
      Link{"diag", inertial(std::array<double, 6>{1, 0, 0, 1, 0, 1}), mesh("package://pkg/meshes/Base.STL"),
           mesh("package://pkg/meshes/Base.STL")},
      Link{"ixz", inertial(std::array<double, 6>{1, 0, -1e-11, 1, 0, 1}), mesh("archive.tar.gz"), Geometry{"box"}},
      Link{"ixy", inertial(std::array<double, 6>{1, 1e-12, 0, 1, 0, 1}), mesh(".stl"), mesh(std::nullopt)},
      Link{"none", inertial(std::nullopt), mesh("noext"), std::nullopt},
      Link{"bare", std::nullopt, std::nullopt, std::nullopt},
  };
  CorpusStats stats;
  accumulate(stats, robot, "s", urdf);
  EXPECT_EQ(stats.links_total, 5);
  EXPECT_EQ(stats.links_with_inertial, 4);
  EXPECT_EQ(stats.links_with_full_inertia, 1);
  EXPECT_EQ(stats.geom_kinds_visual.entries, (Counter{{{"mesh", 4}}}.entries));
  EXPECT_EQ(stats.geom_kinds_collision.entries, (Counter{{{"mesh", 2}, {"box", 1}}}.entries));
  EXPECT_EQ(stats.mesh_total, 6);
  EXPECT_EQ(stats.mesh_formats.entries, (Counter{{{"stl", 2}, {"gz", 1}}}.entries));
  EXPECT_EQ(stats.mesh_resolved, 2);
}

TEST(CorpusStats, MeshFormatTable) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"meshes/Base.STL", "stl"}, {"package://arm/meshes/link1.dae", "dae"}, {"archive.tar.gz", "gz"},
      {"noext", std::nullopt},    {"end.", std::nullopt},                    {".stl", std::nullopt},
      {"", std::nullopt},         {std::nullopt, std::nullopt},              {"a/b.obj/", "obj"},
      {"a\\b.PLY", "ply"},
  };
  for (const auto& [name, format] : cases) {
    SCOPED_TRACE(name.value_or("<absent>"));
    EXPECT_EQ(mesh_format(name), format);
  }
}

}  // namespace
}  // namespace vantorel::corpus
