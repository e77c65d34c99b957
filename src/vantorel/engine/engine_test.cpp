// The boundary offers the backend's facilities unchanged; these tests use
// them through vantorel::engine alone, the way the assembly stage, the mass
// properties, the joint dynamics, the finish and the URDF doctor call them.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantorel/engine/engine.h"
#include "vantorel/models.h"
#include "test_support/test_support.h"

namespace vantorel::engine {
namespace {

const InertiaTensor kTinyInertia({.ixx = 1e-09, .iyy = 1e-09, .izz = 1e-09});

RobotBuilder anchored_robot() {
  RobotBuilder rb("bot");
  auto world = rb.link("world");
  world.mass(1e-06, {.origin_xyz = {0, 0, 0}, .inertia = kTinyInertia});
  world.root();
  auto base = rb.link("base", "world");
  base.visual(mesh("meshes/base_visual.stl"), {.xyz = {0, 0, 0}, .name = std::nullopt, .material = std::nullopt});
  base.collision(box(0.1, 0.1, 0.0002), {.xyz = {0, 0, 0}, .rpy = Eigen::Vector3d(0, 0, 0)});
  base.mass(1.0, {.origin_xyz = {0, 0, 0}, .inertia = InertiaTensor({.ixx = 0.01, .iyy = 0.01, .izz = 0.01})});
  base.fixed({.xyz = {0, 0, 0}, .name = "j_base"});
  base.commit();
  auto wheel = rb.link("wheel", "base");
  wheel.visual(mesh("meshes/wheel_visual.stl"),
               {.xyz = {-0.1, 0, 0}, .name = "tyre", .material = Material{.name = "mat_000000ff", .color = Color(0, 0, 0, 1)}});
  wheel.collision(cylinder(0.05, 0.02), {.xyz = {0, 0, 0}, .rpy = Eigen::Vector3d(1.5707963267948966, 0, 0)});
  wheel.mass(0.2, {.origin_xyz = {0, 0, 0}, .inertia = InertiaTensor({.ixx = 1e-4, .iyy = 1e-4, .izz = 1e-4})});
  wheel.continuous({.axis = {0, 1, 0}, .xyz = {0.1, 0, 0}, .rpy = std::nullopt, .name = "j_wheel"});
  wheel.commit();
  auto arm = rb.link("arm", "base");
  arm.collision();
  arm.visual(mesh("meshes/arm_visual.stl"), {.xyz = {0, 0, 0}});
  arm.mass(0.5, {.origin_xyz = {0, 0, 0.1}, .inertia = InertiaTensor({.ixx = 1e-3, .iyy = 1e-3, .izz = 1e-4})});
  arm.revolute({.axis = {0, 0, 1}, .limits = {-3.14159, 3.14159}, .xyz = {0, 0, 0.05}, .name = "j_arm"});
  arm.mimic("j_wheel", 2.0);
  arm.commit();
  return rb;
}

// The finish keeps ERROR and WARNING issues, errors first, as
// "[<severity name>] <title>: <message>".
template <typename Report>
std::vector<std::string> validation_lines(const Report& report) {
  std::vector<std::string> lines;
  for (const auto* list : {&report.errors, &report.warnings}) {
    for (const auto& issue : *list) {
      if (issue.severity != Severity::ERROR && issue.severity != Severity::WARNING) continue;
      lines.push_back("[" + std::string(to_string(issue.severity)) + "] " + issue.title + ": " + issue.message);
    }
  }
  return lines;
}

TEST(Engine, NamesTheBackend) { EXPECT_EQ(BACKEND, "robotmodel"); }

TEST(Engine, ExportWithoutBuildHoldsTheCompletedLinks) {
  RobotBuilder rb = anchored_robot();
  const std::string urdf = rb.export_urdf();
  for (const char* name : {"world", "base", "wheel", "arm"}) {
    EXPECT_NE(urdf.find(std::string("<link name=\"") + name + "\""), std::string::npos) << name;
  }
  EXPECT_EQ(rb.robot().links.size(), 4u);
  EXPECT_EQ(rb.robot().joints.size(), 3u);
  // The first comment block names the backend, so the finish can replace it.
  const auto open = urdf.find("<!--");
  EXPECT_NE(urdf.substr(open, urdf.find("-->") - open).find(BACKEND), std::string::npos);
}

TEST(Engine, ReplacedJointsReachBuildAndUrdf) {
  RobotBuilder rb = anchored_robot();
  auto joints = rb.robot().joints;
  for (auto& joint : joints) {
    if (joint.type == JointType::CONTINUOUS) {
      joint.limits = JointLimits{.lower = std::nullopt, .upper = std::nullopt, .effort = 5.0, .velocity = 3.0};
    }
    if (joint.type == JointType::REVOLUTE) {
      joint.dynamics = JointDynamics{.damping = 0.4, .friction = 6.0};
      joint.limits->effort = 12.0;
    }
  }
  rb.robot().joints = joints;
  const auto model = rb.build(true);
  EXPECT_EQ(model.joints[1].limits->effort, 5.0);
  EXPECT_EQ(model.joints[2].dynamics->friction, 6.0);
  const std::string urdf = rb.export_urdf();
  EXPECT_NE(urdf.find("<limit effort=\"5\" velocity=\"3\" />"), std::string::npos) << urdf;
  EXPECT_NE(urdf.find("<limit lower=\"-3.14159\" upper=\"3.14159\" effort=\"12\" velocity=\"1\" />"), std::string::npos);
  EXPECT_NE(urdf.find("<dynamics damping=\"0.4\" friction=\"6\" />"), std::string::npos);
}

TEST(Engine, FinishKeepsOnlyErrorAndWarningLines) {
  RobotBuilder rb = anchored_robot();
  auto joints = rb.robot().joints;
  joints[2].limits->lower = 4.0;  // above upper: an error
  rb.robot().joints = joints;
  const auto report = validate_robot(rb.build(true));
  // The arm has a visual and no collision: an INFO issue that yields no line.
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_EQ(report.warnings[0].severity, Severity::INFO);
  const std::vector<std::string> lines = validation_lines(report);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[ERROR] Reversed joint limits: joint 'j_arm' has lower 4 above upper 3.14159");
}

TEST(Engine, DoctorCatchesImpossibleInertiaByType) {
  std::string reason;
  try {
    InertiaTensor({.ixx = 1.0, .iyy = 1.0, .izz = 5.0, .ixy = 0.0, .ixz = 0.0, .iyz = 0.0});
  } catch (const RobotPhysicsError& e) {
    reason = e.what();
  }
  EXPECT_NE(reason.find("triangle inequality"), std::string::npos) << reason;
  const InertiaTensor diagonal({.ixx = 1.0, .iyy = 2.0, .izz = 2.5});
  EXPECT_EQ(diagonal.ixy(), 0.0);
  EXPECT_EQ(diagonal.ixz(), 0.0);
  EXPECT_EQ(diagonal.iyz(), 0.0);
}

TEST(Engine, MeshInertiaTakesThePartArrays) {
  // A closed 2 x 2 x 2 cube in the records' own array types.
  models::Vertices vertices(8, 3);
  for (int i = 0; i < 8; ++i) vertices.row(i) << (i & 1) * 2.0, (i & 2) ? 2.0 : 0.0, (i & 4) ? 2.0 : 0.0;
  models::Faces faces(12, 3);
  faces << 0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5;
  const InertiaTensor t = calculate_mesh_inertia_from_triangles(vertices, faces, 12.0);
  EXPECT_NEAR(t.ixx(), 8.0, 1e-12);  // m (b^2 + c^2) / 12
  EXPECT_NEAR(t.iyy(), 8.0, 1e-12);
  EXPECT_NEAR(t.izz(), 8.0, 1e-12);
  EXPECT_NEAR(t.ixy(), 0.0, 1e-12);
  EXPECT_THROW(box(0.0, 1.0, 1.0), RobotPhysicsError);
  EXPECT_NO_THROW(sphere(0.0002));
}

// Only the boundary may include the robot-model library.
TEST(Engine, IsTheOnlyIncluderOfTheLibrary) {
  const auto root = test_support::source_dir() / "src" / "vantorel";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const auto relative = entry.path().lexically_relative(root).generic_string();
    if (relative.rfind("engine/", 0) == 0) continue;
    std::ifstream in(entry.path());
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text.find("#include \"robotmodel/"), std::string::npos) << relative;
    EXPECT_EQ(text.find("#include <robotmodel/"), std::string::npos) << relative;
    EXPECT_EQ(text.find("robotmodel::"), std::string::npos) << relative;
  }
}

}  // namespace
}  // namespace vantorel::engine
