#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "robotmodel/builder.h"
#include "robotmodel/errors.h"
#include "robotmodel/fixtures_test.h"

namespace robotmodel {
namespace {

using testing::anchored;
const InertiaTensor& kTiny = testing::kTinyInertia;

// The assembly stage's calling order: a synthetic world root, the part root
// welded to it, then one link per joint kind, a mimic and a massless
// intermediate link.
RobotBuilder arm() {
  RobotBuilder rb = anchored("arm");
  LinkBuilder base = rb.link("base", "world");
  base.visual(mesh("meshes/base_visual.stl"), {.xyz = {0, 0, 0}, .name = std::nullopt, .material = std::nullopt});
  base.collision(box(0.2, 0.2, 0.1), {.xyz = {0, 0, 0.05}, .rpy = Vec3(0, 0, 0)});
  base.mass(2.0, {.origin_xyz = {0, 0, 0.05}, .inertia = InertiaTensor({.ixx = 0.01, .iyy = 0.01, .izz = 0.01})});
  base.fixed({.xyz = {0, 0, 0}, .name = "j_base"});
  base.commit();

  LinkBuilder shoulder = rb.link("shoulder", "base");
  shoulder.collision();
  shoulder.mass(1.0, {.inertia = kTiny});
  shoulder.revolute({.axis = {0, 0, 1}, .limits = {-1.5, 1.5}, .xyz = {0, 0, 0.1}, .name = "j_shoulder"});
  shoulder.commit();

  LinkBuilder slider = rb.link("slider", "shoulder");
  slider.mass(0.5, {.inertia = kTiny});
  slider.prismatic({.axis = {1, 0, 0}, .limits = {0.0, 0.1}, .xyz = {0.1, 0, 0}, .rpy = Vec3(0, 0, 0.5), .name = "j_slider"});
  slider.commit();

  LinkBuilder wheel = rb.link("wheel", "shoulder");
  wheel.mass(0.3, {.inertia = kTiny});
  wheel.continuous({.axis = {0, 1, 0}, .xyz = {0, 0.1, 0}, .name = "j_wheel"});
  wheel.mimic("j_shoulder", 2.0);
  wheel.commit();
  return rb;
}

TEST(RobotBuilder, KeepsLinksAndJointsInFinishingOrder) {
  RobotBuilder rb = arm();
  const Robot& robot = rb.robot();
  ASSERT_EQ(robot.links.size(), 5u);
  ASSERT_EQ(robot.joints.size(), 4u);
  const char* links[] = {"world", "base", "shoulder", "slider", "wheel"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(robot.links[i].name, links[i]);
  const Joint& shoulder = robot.joints[1];
  EXPECT_EQ(shoulder.name, "j_shoulder");
  EXPECT_EQ(shoulder.type, JointType::REVOLUTE);
  EXPECT_EQ(shoulder.parent, "base");
  EXPECT_EQ(shoulder.child, "shoulder");
  EXPECT_EQ(shoulder.origin->xyz, Vec3(0, 0, 0.1));
  EXPECT_FALSE(shoulder.origin->rpy.has_value());
  EXPECT_EQ(*shoulder.axis, Vec3(0, 0, 1));
  EXPECT_EQ(*shoulder.limits, (JointLimits{-1.5, 1.5, kDefaultEffort, kDefaultVelocity}));
  EXPECT_EQ(robot.joints[2].type, JointType::PRISMATIC);
  EXPECT_EQ(*robot.joints[2].origin->rpy, Vec3(0, 0, 0.5));
  EXPECT_FALSE(robot.joints[0].axis.has_value());
  EXPECT_FALSE(robot.joints[0].limits.has_value());
  // collision() without geometry adds nothing.
  EXPECT_TRUE(robot.links[2].collisions.empty());
  EXPECT_EQ(robot.links[1].inertial->mass, 2.0);
  EXPECT_EQ(robot.links[1].inertial->origin.xyz, Vec3(0, 0, 0.05));
}

TEST(RobotBuilder, ContinuousJointHasNoPositionRange) {
  RobotBuilder rb = arm();
  const Joint& wheel = rb.robot().joints[3];
  EXPECT_EQ(wheel.type, JointType::CONTINUOUS);
  EXPECT_EQ(*wheel.limits, (JointLimits{std::nullopt, std::nullopt, kDefaultEffort, kDefaultVelocity}));
  EXPECT_EQ(*wheel.mimic, (Mimic{"j_shoulder", 2.0, 0.0}));

  LinkBuilder rotor = rb.link("rotor", "base");
  rotor.continuous({.axis = {0, 0, 1}, .name = "j_rotor", .effort = 100.0, .velocity = 2000.0});
  rotor.commit();
  EXPECT_EQ(*rb.robot().joints.back().limits, (JointLimits{std::nullopt, std::nullopt, 100.0, 2000.0}));
}

TEST(RobotBuilder, ReplacedJointsShowInBuildAndExport) {
  RobotBuilder rb = arm();
  auto joints = rb.robot().joints;
  joints[1].dynamics = JointDynamics{.damping = 0.25, .friction = 1.5};
  joints[1].limits->effort = 42.0;
  rb.robot().joints = joints;
  const Robot built = rb.build(true);
  EXPECT_EQ(built.joints[1].dynamics, (JointDynamics{0.25, 1.5}));
  EXPECT_EQ(built.joints[1].limits->effort, 42.0);
  const std::string urdf = rb.export_urdf();
  EXPECT_NE(urdf.find("<dynamics damping=\"0.25\" friction=\"1.5\" />"), std::string::npos) << urdf;
  EXPECT_NE(urdf.find("<limit lower=\"-1.5\" upper=\"1.5\" effort=\"42\" velocity=\"1\" />"), std::string::npos);
}

TEST(RobotBuilder, ExportBeforeBuildHoldsEveryFinishedLink) {
  RobotBuilder rb = arm();
  LinkBuilder open = rb.link("pending", "base");  // not finished: not part of the model
  const std::string urdf = rb.export_urdf();
  for (const char* name : {"world", "base", "shoulder", "slider", "wheel"}) {
    EXPECT_NE(urdf.find(std::string("<link name=\"") + name + "\">"), std::string::npos) << name;
  }
  EXPECT_EQ(urdf.find("pending"), std::string::npos);
  EXPECT_NE(urdf.find("</robot>"), std::string::npos);
  EXPECT_EQ(urdf, rb.export_urdf());
}

TEST(RobotBuilder, BuildRefusesABrokenTreeAfterJointReplacement) {
  RobotBuilder rb = arm();
  auto joints = rb.robot().joints;
  joints[2].parent = "nowhere";
  rb.robot().joints = joints;
  try {
    rb.build(true);
    ADD_FAILURE() << "built";
  } catch (const RobotModelError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("'nowhere'"), std::string::npos) << text;
    EXPECT_NE(text.find("'slider'"), std::string::npos) << text;
  }
  EXPECT_NO_THROW(rb.build(false));
}

TEST(RobotBuilder, SurvivesBeingMovedWhileALinkIsOpen) {
  RobotBuilder first("r");
  LinkBuilder root = first.link("root");
  RobotBuilder moved = std::move(first);
  root.root();
  ASSERT_EQ(moved.robot().links.size(), 1u);
  EXPECT_EQ(moved.robot().links[0].name, "root");
}

TEST(RobotBuilder, VisualWithoutNameOrMaterialIsAccepted) {
  RobotBuilder rb("r");
  LinkBuilder root = rb.link("root");
  root.visual(mesh("meshes/root_visual.stl"), {.xyz = {1, 2, 3}, .name = "", .material = std::nullopt});
  root.visual(mesh("meshes/b.stl"), {.name = "bracket", .material = Material{"mat_ff0000ff", Color(1, 0, 0, 1)}});
  root.root();
  const Link& link = rb.robot().links[0];
  ASSERT_EQ(link.visuals.size(), 2u);
  EXPECT_FALSE(link.visuals[0].name.has_value());
  EXPECT_FALSE(link.visuals[0].material.has_value());
  EXPECT_EQ(link.visuals[0].origin.xyz, Vec3(1, 2, 3));
  EXPECT_EQ(*link.visuals[1].name, "bracket");
  EXPECT_EQ(link.visuals[1].material->name, "mat_ff0000ff");
}

TEST(RobotBuilder, RefusesMisuseWithTheLinkNamed) {
  using Step = std::function<void(RobotBuilder&)>;
  const auto child = [](RobotBuilder& rb, const std::string& name, const std::string& parent) {
    LinkBuilder lb = rb.link(name, parent);
    lb.fixed({.name = "j_" + name});
    lb.commit();
  };
  const struct {
    const char* name;
    Step step;
    const char* expected;
  } cases[] = {
      {"part named like the synthetic world", [&](RobotBuilder& rb) { child(rb, "world", "world"); }, "'world'"},
      {"duplicate link", [&](RobotBuilder& rb) { child(rb, "base", "world"); }, "'base'"},
      {"unknown parent", [&](RobotBuilder& rb) { rb.link("tool", "ghost"); }, "'ghost'"},
      {"parent not yet finished",
       [&](RobotBuilder& rb) {
         LinkBuilder open = rb.link("a", "base");
         rb.link("b", "a");
       },
       "'a'"},
      {"second root", [&](RobotBuilder& rb) { rb.link("floating"); }, "'floating'"},
      {"duplicate joint name",
       [&](RobotBuilder& rb) {
         LinkBuilder lb = rb.link("other", "base");
         lb.fixed({.name = "j_base"});
         lb.commit();
       },
       "'j_base'"},
      {"second joint",
       [&](RobotBuilder& rb) {
         LinkBuilder lb = rb.link("x", "base");
         lb.fixed({.name = "j_x"});
         lb.revolute({.axis = {0, 0, 1}, .name = "j_x2"});
       },
       "'x'"},
      {"joint on a root link",
       [&](RobotBuilder&) {
         RobotBuilder fresh("r");
         fresh.link("root").fixed({.name = "j_root"});
       },
       "'root'"},
      {"commit without joint", [&](RobotBuilder& rb) { rb.link("x", "base").commit(); }, "'x'"},
      {"commit of a parentless link",
       [&](RobotBuilder&) {
         RobotBuilder fresh("r");
         fresh.link("root").commit();
       },
       "root()"},
      {"root() of a child link", [&](RobotBuilder& rb) { rb.link("x", "base").root(); }, "commit()"},
      {"mimic before joint", [&](RobotBuilder& rb) { rb.link("x", "base").mimic("j_base", 1.0); }, "'x'"},
      {"finished twice",
       [&](RobotBuilder& rb) {
         LinkBuilder lb = rb.link("x", "base");
         lb.fixed({.name = "j_x"});
         lb.commit();
         lb.commit();
       },
       "already finished"},
      {"second inertial", [&](RobotBuilder& rb) { rb.link("x", "base").mass(1.0).mass(2.0); }, "'x'"},
      {"joint without name", [&](RobotBuilder& rb) { rb.link("x", "base").fixed({}); }, "joint name"},
      {"empty link name", [&](RobotBuilder& rb) { rb.link("", "base"); }, "link name"},
      {"non-finite origin",
       [&](RobotBuilder& rb) { rb.link("x", "base").fixed({.xyz = {0, std::nan(""), 0}, .name = "j_x"}); },
       "'x'"},
      {"non-finite limit",
       [&](RobotBuilder& rb) {
         rb.link("x", "base").revolute({.axis = {0, 0, 1}, .limits = {-INFINITY, 1.0}, .name = "j_x"});
       },
       "'x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RobotBuilder rb = anchored("r");
    child(rb, "base", "world");
    try {
      c.step(rb);
      ADD_FAILURE() << "accepted";
    } catch (const RobotModelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

TEST(RobotBuilder, RefusesImpossibleMassAsPhysicsError) {
  RobotBuilder rb("r");
  for (const double bad : {-1.0, std::nan(""), double(INFINITY)}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(rb.link("root").mass(bad), RobotPhysicsError);
  }
  EXPECT_NO_THROW(rb.link("root").mass(0.0));
}

}  // namespace
}  // namespace robotmodel
