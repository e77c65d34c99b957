#include "vantorel/joints/servos.h"

#include <limits>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/part_tables.h"
#include "test_support/shape_fixtures.h"
#include "test_support/vehicles.h"
#include "vantorel/joints/demote.h"
#include "vantorel/joints/rotors.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;
using test_support::joint_between;
using test_support::box_part;
using test_support::make_part;

Parts servo_arm() { return test_support::servo_arm_parts(); }

Joints servo_arm_joints() {
  auto output = joint_between("servo_case", "servo_horn", JointKind::REVOLUTE, Vec3::UnitZ(), Vec3(0.01, 0, 0.05));
  output.limits = std::pair{-1.2, 1.2};
  output.limits_source = "library";
  output.confidence = 0.95;
  return {joint_between("bracket", "servo_case", JointKind::FIXED), output,
          joint_between("servo_case", "servo_gear", JointKind::FIXED),
          joint_between("servo_horn", "arm", JointKind::FIXED)};
}

TEST(ServoContact, BoxesAndDistances) {
  EXPECT_EQ(detail::bbox_diag(models::Vertices(0, 3)), 0.0);
  EXPECT_EQ(bbox_volume(models::Vertices(0, 3)), 0.0);
  const auto cube = test_support::box_mesh(Vec3::Ones(), Vec3::Constant(0.5));
  EXPECT_DOUBLE_EQ(detail::bbox_diag(cube.vertices), std::sqrt(3.0));
  EXPECT_DOUBLE_EQ(bbox_volume(cube.vertices), 1.0);

  mesh::Points a(2, 3), b(2, 3);
  a << 0, 0, 0, 1, 1, 1;
  b << 1.3, 0, 0, 2, 1, 1;
  EXPECT_DOUBLE_EQ(detail::surface_distance(a, b, 0.1), 0.3);  // the box gap, unmeasured
  b << 0.5, 0.5, 0.7, 0.6, 0.5, 0.7;  // inside a's box: measured exactly
  EXPECT_NEAR(detail::surface_distance(a, b, 0.1), (Vec3(1, 1, 1) - Vec3(0.6, 0.5, 0.7)).norm(), 1e-12);
  EXPECT_EQ(detail::surface_distance(a, mesh::Points(0, 3), 1e9), std::numeric_limits<double>::infinity());

  // A small box flat on a large plate: the samples meet where no vertex does.
  const Parts plate = {box_part("plate", {1, 1, 0.01}, Vec3::Zero()), box_part("block", {0.1, 0.1, 0.1}, {0, 0, 0.055})};
  const auto clouds = detail::servo_clouds(plate);
  EXPECT_EQ(clouds[0].rows(), plate[0].mesh.vertices.rows() + kServoSamples);
  EXPECT_LT(detail::surface_distance(clouds[0], clouds[1], 1.0), 0.02);
  EXPECT_GT(detail::surface_distance(plate[0].mesh.vertices, plate[1].mesh.vertices, 1.0), 0.4);
}

TEST(ServoContact, InstancesAndNearestPart) {
  // Unit segments along x: A-B and B-C share an end, D stands apart.
  const auto cloud = [](double x) {
    mesh::Points p(2, 3);
    p << x, 0, 0, x + 1, 0, 0;
    return p;
  };
  const std::vector<mesh::Points> clouds = {cloud(0), cloud(1), cloud(2), cloud(5), cloud(3.5)};
  const std::vector<double> diags(clouds.size(), 1.0);
  EXPECT_EQ(detail::servo_instances({0, 1, 2, 3}, diags, clouds), (std::vector<std::vector<int>>{{0, 1, 2}, {3}}));
  EXPECT_EQ(detail::servo_instances({3, 0, 1, 2}, diags, clouds), (std::vector<std::vector<int>>{{3}, {0, 1, 2}}));

  // Contact exactly at the tolerance (0.01 of a 100 m diagonal) joins.
  mesh::Points p0(1, 3), p1(1, 3);
  p0 << 0, 0, 0;
  p1 << 1, 0, 0;
  EXPECT_EQ(detail::servo_instances({0, 1}, {100.0, 100.0}, {p0, p1}).size(), 1u);
  EXPECT_EQ(detail::servo_instances({0, 1}, {99.0, 99.0}, {p0, p1}).size(), 2u);

  // From C (2..3): E at 0.5, D at 2.
  const auto [k, d] = detail::nearest_real_part(clouds, 2, {0, 1, 2}, 1.0);
  EXPECT_EQ(k, 4);
  EXPECT_DOUBLE_EQ(d, 0.5);
  EXPECT_EQ(detail::nearest_real_part(clouds, 2, {0, 1, 2}, 0.5).first, std::nullopt);
  EXPECT_EQ(detail::nearest_real_part(clouds, 2, {0, 1, 2}, 10.0, {4}).first, 3);
}

TEST(ServoContraction, ServoBecomesOneRevolute) {
  const auto parts = servo_arm();
  const auto [out, contracted] = contract_servos(parts, servo_arm_joints());
  EXPECT_EQ(contracted, std::vector<std::string>{"servo_horn"});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].parent, "bracket");
  EXPECT_EQ(out[0].child, "servo_case");
  EXPECT_EQ(out[0].source, "servo:case-on-mount");
  EXPECT_EQ(out[1].parent, "arm");
  EXPECT_EQ(out[1].child, "servo_horn");
  EXPECT_EQ(out[1].source, "servo:horn-rides-output");
  EXPECT_EQ(out[2].parent, "bracket");
  EXPECT_EQ(out[2].child, "servo_gear");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out[static_cast<std::size_t>(i)].kind, JointKind::FIXED);
    EXPECT_EQ(out[static_cast<std::size_t>(i)].confidence, 0.9);
  }
  const auto& rev = out[3];
  EXPECT_EQ(rev.parent, "bracket");
  EXPECT_EQ(rev.child, "arm");
  EXPECT_EQ(rev.kind, JointKind::REVOLUTE);
  EXPECT_EQ(rev.axis, Vec3::UnitZ());
  EXPECT_EQ(rev.origin_xyz, Vec3(0.01, 0, 0.05));
  EXPECT_EQ(rev.limits, (std::pair{-1.2, 1.2}));
  EXPECT_EQ(rev.limits_source, "library");
  EXPECT_EQ(rev.actuated, true);
  EXPECT_EQ(rev.confidence, 0.95);
  EXPECT_EQ(rev.source, "servo:contracted");

  // Once contracted, nothing more is.
  EXPECT_TRUE(contract_servos(parts, out).second.empty());
}

TEST(ServoContraction, UnresolvedServosStayUntouched) {
  const auto parts = servo_arm();
  {
    // Without a placed revolute or B-Rep faces there is no output axis.
    auto js = servo_arm_joints();
    js[1].kind = JointKind::CONTINUOUS;
    const auto [out, contracted] = contract_servos(parts, js);
    EXPECT_EQ(out, js);
    EXPECT_TRUE(contracted.empty());
  }
  {
    // Mount and arm already joined elsewhere: a revolute would close a loop.
    auto js = servo_arm_joints();
    js.push_back(joint_between("bracket", "arm", JointKind::FIXED));
    EXPECT_TRUE(contract_servos(parts, js).second.empty());
  }
  {
    // The horn's largest cylinder face gives the axis as it stands.
    auto with_brep = parts;
    models::BRepFeatures brep;
    brep.cylinders = {{Vec3(0.01, 0, 0.04), Vec3(0, 0, -1), 0.01, 1e-4}, {Vec3::Zero(), Vec3::UnitX(), 0.002, 1e-5}};
    with_brep[2].mesh.brep = brep;
    auto js = servo_arm_joints();
    js[1].kind = JointKind::CONTINUOUS;
    const auto [out, contracted] = contract_servos(with_brep, js);
    ASSERT_EQ(contracted.size(), 1u);
    EXPECT_EQ(out.back().axis, Vec3(0, 0, -1));
    EXPECT_EQ(out.back().origin_xyz, Vec3(0.01, 0, 0.04));
    EXPECT_EQ(out.back().confidence, 0.92);
    EXPECT_FALSE(out.back().limits);
  }
  {
    // One servo-named solid: the given list comes back as it is.
    Parts one = {parts[0], parts[1], parts[3]};
    const Joints js = {joint_between("bracket", "servo_case", JointKind::FIXED)};
    EXPECT_EQ(contract_servos(one, js).first, js);
  }
}


// Motor-named stators and bells of a multirotor, with B-Rep faces that give
// an output axis, read as servos between propeller and airframe; named as
// the rotor layout's parts they are left to the rotor tree.
TEST(ServoContraction, RotorMotorsAreNoServos) {
  Parts parts = test_support::quadrotor_parts();
  models::BRepFeatures brep;
  brep.cylinders = {{Vec3::Zero(), Vec3::UnitZ(), 0.01, 1e-4}};
  for (auto& p : parts) {
    auto& n = p.mesh.name;
    if (n.starts_with("stator_") || n.starts_with("bell_")) {
      n = "motor_" + n;
      p.mesh.brep = brep;
    }
  }
  const auto layout = detect_rotor_layout(parts);
  ASSERT_TRUE(layout);
  const Joints tree = build_rotor_tree(parts, {}, *layout);
  EXPECT_EQ(contract_servos(parts, tree).second.size(), 4u);
  NameSet owned = layout->rotor_parts();
  owned.insert(layout->fixed.begin(), layout->fixed.end());
  owned.insert(layout->body);
  const auto [out, contracted] = contract_servos(parts, tree, owned);
  EXPECT_EQ(out, tree);
  EXPECT_TRUE(contracted.empty());
}

}  // namespace
}  // namespace vantorel::joints
