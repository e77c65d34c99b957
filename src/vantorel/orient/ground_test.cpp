#include "vantorel/orient/ground.h"

#include <limits>

#include <gtest/gtest.h>

#include "test_support/part_tables.h"

namespace vantorel::orient {
namespace {

using models::AssemblyPart;
using models::JointPrediction;
using models::PortFrame;
using models::Vec3;

AssemblyPart part(const std::string& name, const std::vector<Vec3>& points) {
  return test_support::part_from_points(points, name);
}

// Spans x 1..3, y -1..1, z from -0.3; a visual component lies below the floor.
struct Scene {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
  std::vector<PortFrame> ports;
};
Scene example(const Vec3& shift = Vec3::Zero()) {
  Scene s;
  s.parts.push_back(part("a", {Vec3(1, -1, -0.3) + shift, Vec3(2, 0, 0.5) + shift}));
  s.parts.push_back(part("b", {Vec3(3, 1, 0.2) + shift}));
  AssemblyPart shell;  // no vertices of its own
  shell.mesh.name = "shell";
  shell.mesh.visual_components.push_back({"c", test_support::part_from_points({Vec3(2, 0, -1)}).mesh.vertices, {}});
  s.parts.push_back(shell);
  JointPrediction j;
  j.parent = "a";
  j.child = "b";
  j.origin_xyz = Vec3(2, 0, 0);
  j.axis = Vec3(0, 0, 1);
  s.joints.push_back(j);
  s.ports.push_back({"tool", "b", Vec3(3, 1, 1), Vec3(0.1, 0.2, 0.3)});
  return s;
}

TEST(GroundAssembly, CentresOnXYAndRestsOnTheFloor) {
  // Without a joint tree: the box of every part vertex is centred.
  auto loose = example();
  std::vector<JointPrediction> none;
  const auto centred = ground_assembly(loose.parts, none, &loose.ports);
  ASSERT_TRUE(centred);
  EXPECT_EQ(*centred, Vec3(2.0, 0.0, -0.3));
  EXPECT_EQ(Vec3(loose.parts[0].mesh.vertices.row(0)), Vec3(-1, -1, 0));

  // With one: the part the tree hangs from ("a", x 1..2, y -1..0) is centred,
  // so the root link's frame on it stands at the origin.
  auto s = example();
  const auto delta = ground_assembly(s.parts, s.joints, &s.ports);
  ASSERT_TRUE(delta);
  EXPECT_EQ(*delta, Vec3(1.5, -0.5, -0.3));
  EXPECT_EQ(Vec3(s.parts[0].mesh.vertices.row(0)), Vec3(-0.5, -0.5, 0));
  EXPECT_EQ(Vec3(s.parts[1].mesh.vertices.row(0)), Vec3(1.5, 1.5, 0.5));
  // Only part vertices set the floor: the component stays below it.
  EXPECT_EQ(Vec3(s.parts[2].mesh.visual_components[0].vertices.row(0)), Vec3(0.5, 0.5, -0.7));
  EXPECT_EQ(s.parts[2].mesh.vertices.rows(), 0);
  EXPECT_EQ(s.joints[0].origin_xyz, Vec3(0.5, 0.5, 0.3));
  EXPECT_EQ(s.joints[0].axis, Vec3(0, 0, 1));
  EXPECT_EQ(s.ports[0].xyz, Vec3(1.5, 1.5, 1.3));
  EXPECT_EQ(s.ports[0].rpy, Vec3(0.1, 0.2, 0.3));

  // A second grounding finds nothing to do.
  const auto before = s.parts;
  EXPECT_FALSE(ground_assembly(s.parts, s.joints, &s.ports));
  EXPECT_EQ(s.parts, before);
}

TEST(GroundAssembly, OffsetThreshold) {
  struct Case {
    Vec3 shift;
    bool moves;
  };
  // The example's own offset is (1.5, -0.5, -0.3) (its root part's
  // centre, the floor); shift it to what remains.
  const Case cases[] = {
      {Vec3(-1.5, 0.5, 0.3) + Vec3::Constant(5e-10), false},
      {Vec3(-1.5, 0.5, 0.3) + Vec3(0, 0, 2e-9), true},
      {Vec3(-1.5, 0.5, 0.3) + Vec3(-2e-9, 0, 0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shift.transpose());
    auto s = example(c.shift);
    const auto before = s;
    const auto delta = ground_assembly(s.parts, s.joints, &s.ports);
    EXPECT_EQ(delta.has_value(), c.moves);
    EXPECT_EQ(s.parts == before.parts, !c.moves);
    EXPECT_EQ(s.joints == before.joints, !c.moves);
    EXPECT_EQ(s.ports == before.ports, !c.moves);
  }
}

TEST(GroundAssembly, NoVerticesOrNoPorts) {
  auto s = example();
  std::vector<AssemblyPart> only_shell = {s.parts[2]};
  EXPECT_FALSE(ground_assembly(only_shell, s.joints, &s.ports));
  EXPECT_EQ(s.joints[0].origin_xyz, Vec3(2, 0, 0));
  EXPECT_EQ(s.ports[0].xyz, Vec3(3, 1, 1));

  // A non-finite vertex gives no floor, whichever side of the box it spoils.
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
    auto spoiled = example();
    spoiled.parts[1].mesh.vertices(0, 2) = bad;
    const auto before = spoiled.parts;
    EXPECT_FALSE(ground_assembly(spoiled.parts, spoiled.joints, &spoiled.ports)) << bad;
    EXPECT_EQ(spoiled.joints[0].origin_xyz, Vec3(2, 0, 0));
  }

  // Without ports only parts and joints move.
  const auto delta = ground_assembly(s.parts, s.joints);
  ASSERT_TRUE(delta);
  EXPECT_EQ(s.joints[0].origin_xyz, Vec3(0.5, 0.5, 0.3));
}

}  // namespace
}  // namespace vantorel::orient
