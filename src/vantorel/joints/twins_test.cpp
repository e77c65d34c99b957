#include "vantorel/joints/twins.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::JointPrediction;
using models::Vec3;
using test_support::box_mesh;
using test_support::transformed;

mesh::TriMesh turned(const mesh::TriMesh& m, double angle, const Vec3& offset) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.translate(offset);
  t.rotate(Eigen::AngleAxisd(angle, Vec3(1, 2, 3).normalized()));
  return transformed(m, t);
}

TEST(Twins, SameShapeWhereverItStands) {
  const mesh::TriMesh finger = box_mesh(Vec3(0.02, 0.03, 0.08));
  mesh::TriMesh mirrored = finger;
  mirrored.vertices.col(0) *= -1.0;
  mirrored.faces.col(1).swap(mirrored.faces.col(2));
  EXPECT_TRUE(same_shape(finger, turned(finger, 0.7, Vec3(1, 0, 0))));
  EXPECT_TRUE(same_shape(finger, mirrored));
  EXPECT_FALSE(same_shape(finger, box_mesh(Vec3(0.02, 0.03, 0.09))));
  EXPECT_FALSE(same_shape(finger, test_support::subdivided_box_mesh(Vec3(0.02, 0.03, 0.08), 2)));
}

// A palm with two same-shaped fingers, a thumb of another shape, and a tip
// on each finger: the fingers are twins (one parent), so are the tips (twin
// parents); the thumb is nobody's twin.
struct Hand {
  std::vector<mesh::TriMesh> meshes;
  std::vector<features::ContactEdge> edges;
};

Hand hand() {
  const mesh::TriMesh finger = box_mesh(Vec3(0.02, 0.02, 0.06));
  const mesh::TriMesh tip = box_mesh(Vec3(0.02, 0.02, 0.03));
  Hand h;
  h.meshes = {box_mesh(Vec3(0.1, 0.1, 0.02)),            // 0 palm
              turned(finger, 0.0, Vec3(0.03, 0, 0.04)),  // 1 finger
              turned(finger, 0.3, Vec3(-0.03, 0, 0.04)), // 2 finger
              box_mesh(Vec3(0.03, 0.02, 0.05)),          // 3 thumb
              turned(tip, 0.0, Vec3(0.03, 0, 0.09)),     // 4 tip on 1
              turned(tip, 0.3, Vec3(-0.03, 0, 0.09))};   // 5 tip on 2
  h.edges = {{0, 1, Vec3(0.03, 0, 0.01), 0.0}, {0, 2, Vec3(-0.03, 0, 0.01), 0.0}, {0, 3, Vec3(0, 0.05, 0), 0.0},
             {1, 4, Vec3(0.03, 0, 0.07), 0.0}, {2, 5, Vec3(-0.03, 0, 0.07), 0.0}};
  return h;
}

TEST(Twins, GroupsAreSameShapedChildrenOfOneOrTwinParents) {
  const Hand h = hand();
  const auto groups = twin_groups(h.meshes, h.edges);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(groups[1], (std::vector<std::size_t>{3, 4}));
}

// Children of one base stretched along x by the given factors: a 0.6%
// stretch stays within the shape tolerance, 1.2% does not, so a group is
// joined through its middle member whatever order the edges come in, and
// groups already whole are not compared again.
TEST(Twins, GroupsAreTheComponentsOfTheTwinRelation) {
  const struct {
    std::vector<double> stretch;
    std::vector<std::vector<std::size_t>> groups;
  } cases[] = {
      {{1.0, 1.012, 1.006}, {{0, 1, 2}}},
      {{1.0, 1.0, 1.0, 1.5, 1.0}, {{0, 1, 2, 4}}},
      {{1.0, 1.5, 1.012, 1.5}, {{1, 3}}},
      {{1.0, 1.012, 1.5, 1.006, 1.5}, {{0, 1, 3}, {2, 4}}},
      {{1.0, 1.0, 1.0, 1.0}, {{0, 1, 2, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.stretch));
    std::vector<mesh::TriMesh> meshes = {box_mesh(Vec3(0.2, 0.2, 0.02))};
    std::vector<features::ContactEdge> edges;
    for (std::size_t k = 0; k < c.stretch.size(); ++k) {
      const Vec3 at(0.03 * static_cast<double>(k), 0, 0.04);
      meshes.push_back(turned(box_mesh(Vec3(0.01 * c.stretch[k], 0.02, 0.06)), 0.2 * static_cast<double>(k), at));
      edges.push_back({0, static_cast<int>(k + 1), at, 0.0});
    }
    EXPECT_EQ(twin_groups(meshes, edges), c.groups);
  }
}

JointPrediction joint(const char* child, JointKind kind, double confidence, const char* source) {
  JointPrediction j{"p", child, kind};
  j.confidence = confidence;
  j.source = source;
  if (kind != JointKind::FIXED) j.axis = Vec3::UnitY();
  return j;
}

TEST(Twins, DisagreeingTwinsTakeOneKindAndGoToReviewTogether) {
  std::vector<JointPrediction> joints = {joint("a", JointKind::REVOLUTE, 0.8, "geometric:screw"),
                                         joint("b", JointKind::FIXED, 0.5, "guess:round-leaf"),
                                         joint("c", JointKind::FIXED, 0.6, "sensor:fixed-mount"),
                                         joint("d", JointKind::SPHERICAL, 0.9, "geometric:screw"),
                                         joint("e", JointKind::REVOLUTE, 0.9, "geometric:screw"),
                                         joint("f", JointKind::REVOLUTE, 0.7, "geometric:screw"),
                                         joint("g", JointKind::FIXED, 0.5, "x")};
  const ScrewLine line{.axis = Vec3::UnitX(), .point = Vec3(0, 0, 1)};
  std::vector<std::optional<ScrewLine>> lines(joints.size());
  lines[1] = line;
  // {a, b}: turning outweighs (b's guess weighs nothing); {c, g}: agree;
  // {d, e}: a ball is left to its detector, and both go to review; {f, g, c}
  // would be fixed by weight, but g and c are pooled only with f here in the
  // last group.
  const int changed = pool_twin_kinds({{0, 1}, {2, 6}, {3, 4}, {5, 6, 2}}, joints, lines);
  EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
  EXPECT_EQ(joints[0].source, "guess:twins");
  EXPECT_EQ(joints[1].kind, JointKind::REVOLUTE);
  EXPECT_EQ(joints[1].source, "guess:twins");
  EXPECT_TRUE(joints[1].axis->isApprox(Vec3::UnitX()));  // its own contact's line
  EXPECT_TRUE(joints[1].limits);
  EXPECT_EQ(joints[3].kind, JointKind::SPHERICAL);
  EXPECT_EQ(joints[4].kind, JointKind::REVOLUTE);
  EXPECT_EQ(joints[3].source, "guess:twins+geometric:screw");
  EXPECT_EQ(joints[4].source, "guess:twins+geometric:screw");
  // The last group: fixed 1.1 against turning 0.7; the hinge is made fixed.
  EXPECT_EQ(joints[5].kind, JointKind::FIXED);
  EXPECT_FALSE(joints[5].axis);
  EXPECT_EQ(joints[6].source, "guess:twins");
  EXPECT_EQ(joints[2].source, "guess:twins");
  EXPECT_EQ(changed, 7);
}

// A guessed fixed twin, however many, never outweighs one read hinge: the
// guess is the corpus's usual answer, not evidence.
TEST(Twins, GuessesWeighNothingInThePool) {
  std::vector<JointPrediction> joints = {joint("a", JointKind::REVOLUTE, 0.3, "geometric:screw"),
                                         joint("b", JointKind::FIXED, 0.9, "guess:round-leaf"),
                                         joint("c", JointKind::FIXED, 0.9, "guess:no-motion(held)")};
  pool_twin_kinds({{0, 1, 2}}, joints, std::vector<std::optional<ScrewLine>>(joints.size()));
  for (const auto& j : joints) EXPECT_EQ(j.kind, JointKind::REVOLUTE) << j.child;
}

// Slide readings, however confident, never make twins that turn or are
// fixed slide: the pool chooses between turning and fixed by weight.
TEST(Twins, SlideReadingsAloneNeverMakeTwinsSlide) {
  struct Case {
    const char* label;
    std::vector<JointKind> kinds;
    std::vector<double> confidences;
    JointKind pooled;
  };
  const Case cases[] = {
      {"hip joints read fixed and slide", {JointKind::FIXED, JointKind::PRISMATIC, JointKind::PRISMATIC},
       {0.6, 0.9, 0.9}, JointKind::FIXED},
      {"hinges and a slide", {JointKind::REVOLUTE, JointKind::PRISMATIC, JointKind::PRISMATIC}, {0.5, 0.9, 0.9},
       JointKind::REVOLUTE},
      {"fixed outweighs turning", {JointKind::FIXED, JointKind::FIXED, JointKind::REVOLUTE, JointKind::PRISMATIC},
       {0.6, 0.6, 0.7, 0.99}, JointKind::FIXED},
      {"turning outweighs fixed", {JointKind::FIXED, JointKind::REVOLUTE, JointKind::REVOLUTE, JointKind::PRISMATIC},
       {0.6, 0.5, 0.5, 0.99}, JointKind::REVOLUTE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<JointPrediction> joints;
    std::vector<std::size_t> group;
    for (std::size_t k = 0; k < c.kinds.size(); ++k) {
      const std::string child(1, static_cast<char>('a' + k));
      joints.push_back(joint(child.c_str(), c.kinds[k], c.confidences[k], "geometric:screw"));
      group.push_back(k);
    }
    pool_twin_kinds({group}, joints, std::vector<std::optional<ScrewLine>>(joints.size()));
    for (const auto& j : joints) {
      EXPECT_EQ(j.kind, c.pooled) << j.child;
      EXPECT_EQ(j.source, "guess:twins") << j.child;
    }
  }
}

}  // namespace
}  // namespace vantorel::joints
