#include "vantorel/assemble/frames.h"

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "vantorel/assemble/fixtures_test.h"

namespace vantorel::assemble {
namespace {

using models::JointKind;
using testing::joint;
using testing::joint_into;
using Children = std::map<std::string, std::vector<std::string>>;
using Joints = std::map<std::string, models::JointPrediction>;

TEST(ComputeFrames, LoneRoot) {
  const Frames f = compute_frames("R", {}, {});
  EXPECT_EQ(f.order, std::vector<std::string>{"R"});
  ASSERT_EQ(f.frame.size(), 1u);
  EXPECT_EQ(f.frame.at("R"), Vec3::Zero());
}

TEST(ComputeFrames, ArticulatedChildrenGetTheHingeFixedOnesTheParentFrame) {
  // R -revolute-> A at (0.1, 0, 0.2); A -fixed-> B (its origin is ignored); A -prismatic-> C at (0.1, 0, 0.5).
  const Joints joints{{"A", joint("R", "A", JointKind::REVOLUTE, {0.1, 0.0, 0.2})},
                      {"B", joint("A", "B", JointKind::FIXED, {9.0, 9.0, 9.0})},
                      {"C", joint("A", "C", JointKind::PRISMATIC, {0.1, 0.0, 0.5})}};
  const Frames f = compute_frames("R", {{"R", {"A"}}, {"A", {"B", "C"}}}, joints);
  EXPECT_EQ(f.frame.at("A"), Vec3(0.1, 0.0, 0.2));
  EXPECT_EQ(f.frame.at("B"), Vec3(0.1, 0.0, 0.2));
  EXPECT_EQ(f.frame.at("C"), Vec3(0.1, 0.0, 0.5));
  EXPECT_TRUE(sub(f.frame.at("C"), f.frame.at("A")).isApprox(Vec3(0.0, 0.0, 0.3)));
  EXPECT_EQ(sub(f.frame.at("B"), f.frame.at("A")), Vec3::Zero());
}

TEST(ComputeFrames, TheRootWhereTheCallerPutsIt) {
  const Joints joints{{"A", joint("R", "A", JointKind::REVOLUTE, {0.1, 0.0, 0.2})},
                      {"B", joint("R", "B", JointKind::FIXED)}};
  const Frames f = compute_frames("R", {{"R", {"A", "B"}}}, joints, Vec3(0.0, 0.0, 0.05));
  EXPECT_EQ(f.frame.at("R"), Vec3(0.0, 0.0, 0.05));
  EXPECT_EQ(f.frame.at("A"), Vec3(0.1, 0.0, 0.2));   // a hinge stays where it is
  EXPECT_EQ(f.frame.at("B"), Vec3(0.0, 0.0, 0.05));  // a welded link shares the root's frame
}

TEST(RootFrameOrigin, OnTheFaceTheRobotIsMountedBy) {
  models::PartMesh plate;
  plate.vertices = test_support::box_mesh(Vec3(0.2, 0.4, 0.1), Vec3(1.0, 2.0, 0.5)).vertices;
  EXPECT_TRUE(root_frame_origin(plate, RootMount::kFloor).isApprox(Vec3(1.0, 2.0, 0.45)));
  EXPECT_TRUE(root_frame_origin(plate, RootMount::kCeiling).isApprox(Vec3(1.0, 2.0, 0.55)));
  EXPECT_TRUE(root_frame_origin(plate, RootMount::kFree).isApprox(Vec3(1.0, 2.0, 0.5)));
  // Up along x: the mounting face is the box's low x side.
  EXPECT_TRUE(root_frame_origin(plate, RootMount::kFloor, Vec3::UnitX()).isApprox(Vec3(0.9, 2.0, 0.5)));
  EXPECT_EQ(root_frame_origin(models::PartMesh{}, RootMount::kFloor), Vec3::Zero());
}

TEST(ComputeFrames, BreadthFirstInChildListOrder) {
  const Joints joints{{"A", joint("R", "A")}, {"B", joint("R", "B")}, {"C", joint("A", "C")}, {"D", joint("B", "D")}};
  const Frames f = compute_frames("R", {{"R", {"B", "A"}}, {"A", {"C"}}, {"B", {"D"}}}, joints);
  EXPECT_EQ(f.order, (std::vector<std::string>{"R", "B", "A", "D", "C"}));
}

TEST(ComputeFrames, ACycleThroughTheRootEnds) {
  // Every link is some joint's child: R -> A -> B -> R.
  const Joints joints{{"A", joint("R", "A")}, {"B", joint("A", "B")}, {"R", joint("B", "R")}};
  const Frames f = compute_frames("R", {{"R", {"A"}}, {"A", {"B"}}, {"B", {"R"}}}, joints);
  EXPECT_EQ(f.order, (std::vector<std::string>{"R", "A", "B"}));
  EXPECT_EQ(f.frame.at("R"), Vec3::Zero());
}

TEST(JointNames, ArePrefixedChildNames) { EXPECT_EQ(joint_name("arm_link_2"), "j_arm_link_2"); }

TEST(JointRpy, NoiseBelowTheEpsilonIsNoRotation) {
  struct Case {
    Vec3 rpy;
    bool rotated;
  };
  const Case cases[] = {{{0.0, 0.0, 5e-7}, false},
                        {{0.0, 0.0, 2e-6}, true},
                        {{1e-6, -1e-6, 1e-6}, false},
                        {{-1.5e-6, 0.0, 0.0}, true},
                        {{0.0, 0.0, 0.0}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rpy.transpose());
    models::JointPrediction j = joint("P", "C", JointKind::REVOLUTE);
    j.origin_rpy = c.rpy;
    const auto rpy = joint_rpy(j);
    ASSERT_EQ(rpy.has_value(), c.rotated);
    if (c.rotated) {
      EXPECT_EQ(*rpy, c.rpy);
    }
  }
}

// Builds P (root) and C joined by `j` placed at `local`, and returns the joint.
engine::RobotBuilder::Joint applied(const models::JointPrediction& j, const Vec3& local = {0.1, 0.2, 0.3}) {
  engine::RobotBuilder rb("t");
  rb.link("P").root();
  LinkBuilder lb = rb.link("C", "P");
  apply_joint(lb, j, local);
  lb.commit();
  return joint_into(rb, "C");
}

TEST(ApplyJoint, EachKindWithItsDefaults) {
  using engine::JointType;
  struct Case {
    JointKind kind;
    std::optional<Vec3> axis;
    std::optional<std::pair<double, double>> limits;
    std::string source;
    JointType type;
    std::optional<Vec3> want_axis;
    std::optional<double> lower, upper;
    double effort;
  };
  const double eff = 10.0;  // the backend's default
  const Case cases[] = {
      {JointKind::REVOLUTE, std::nullopt, std::nullopt, "default", JointType::REVOLUTE, Vec3::UnitZ(), -3.14159,
       3.14159, eff},
      {JointKind::REVOLUTE, Vec3(0, 2, 0), std::pair{0.5, -0.5}, "default", JointType::REVOLUTE, Vec3(0, 2, 0), 0.5,
       -0.5, eff},
      {JointKind::REVOLUTE, Vec3::Zero(), std::nullopt, "default", JointType::REVOLUTE, Vec3::Zero(), -3.14159, 3.14159,
       eff},
      {JointKind::PRISMATIC, std::nullopt, std::nullopt, "default", JointType::PRISMATIC, Vec3::UnitZ(), 0.0, 0.1, eff},
      {JointKind::CONTINUOUS, Vec3::UnitX(), std::pair{-1.0, 1.0}, "default", JointType::CONTINUOUS, Vec3::UnitX(),
       std::nullopt, std::nullopt, eff},
      {JointKind::CONTINUOUS, std::nullopt, std::pair{-1.0, 1.0}, "schema:drone/rotor", JointType::CONTINUOUS,
       Vec3::UnitZ(), std::nullopt, std::nullopt, 100.0},
      {JointKind::CONTINUOUS, std::nullopt, std::nullopt, "schema:drone/rotor ", JointType::CONTINUOUS, Vec3::UnitZ(),
       std::nullopt, std::nullopt, eff},
      {JointKind::FIXED, Vec3::UnitX(), std::pair{-1.0, 1.0}, "default", JointType::FIXED, std::nullopt, std::nullopt,
       std::nullopt, 0.0},
      {JointKind::SPHERICAL, Vec3::UnitX(), std::nullopt, "default", JointType::FIXED, std::nullopt, std::nullopt,
       std::nullopt, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(models::to_string(c.kind)) + " " + c.source);
    models::JointPrediction j = joint("P", "C", c.kind, {5, 5, 5});
    j.axis = c.axis;
    j.limits = c.limits;
    j.source = c.source;
    const auto got = applied(j);
    EXPECT_EQ(got.name, "j_C");
    EXPECT_EQ(got.type, c.type);
    EXPECT_EQ(got.axis, c.want_axis);
    EXPECT_EQ(got.origin->xyz, Vec3(0.1, 0.2, 0.3));
    EXPECT_FALSE(got.origin->rpy.has_value());
    ASSERT_EQ(got.limits.has_value(), c.type != JointType::FIXED);
    if (!got.limits) continue;
    EXPECT_EQ(got.limits->lower, c.lower);
    EXPECT_EQ(got.limits->upper, c.upper);
    EXPECT_EQ(got.limits->effort, c.effort);
    if (c.effort == 100.0) {
      EXPECT_EQ(got.limits->velocity, 2000.0);
    }
  }
}

TEST(ApplyJoint, RotationAndMimicFollowTheKind) {
  for (const JointKind kind : {JointKind::REVOLUTE, JointKind::FIXED}) {
    SCOPED_TRACE(models::to_string(kind));
    models::JointPrediction j = joint("P", "C", kind);
    j.origin_rpy = Vec3(0.0, 0.0, 2e-6);
    j.mimic = std::pair{std::string("gear_a"), 2.0};
    const auto got = applied(j);
    EXPECT_EQ(got.origin->rpy, Vec3(0.0, 0.0, 2e-6));
    ASSERT_TRUE(got.mimic.has_value());
    EXPECT_EQ(got.mimic->joint, "j_gear_a");
    EXPECT_EQ(got.mimic->multiplier, 2.0);
    EXPECT_EQ(got.mimic->offset, 0.0);
  }
}

}  // namespace
}  // namespace vantorel::assemble
