#include "vantorel/joints/loop_evidence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "test_support/meshes.h"
#include "test_support/part_tables.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/joints/inference.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::JointPrediction;
using models::Vec3;
using test_support::joint_between;
namespace ts = test_support;

JointPrediction hinge(const Vec3& at, const Vec3& axis = Vec3::UnitZ()) {
  JointPrediction j = joint_between("a", "b", JointKind::REVOLUTE, axis);
  j.origin_xyz = at;
  return j;
}

std::vector<const JointPrediction*> pointers(const std::vector<JointPrediction>& joints) {
  std::vector<const JointPrediction*> out;
  for (const auto& j : joints) out.push_back(&j);
  return out;
}

struct LoopCase {
  std::string name;
  std::vector<JointPrediction> path;
  std::optional<JointPrediction> candidate;
  bool closes;
};

class ClosesLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(ClosesLoop, OnlyWhereTheChainFollowsTheLoopsMotion) {
  const LoopCase& c = GetParam();
  EXPECT_EQ(closes_loop(c.candidate, Vec3(0, 1, 0), pointers(c.path)), c.closes);
}

const std::vector<JointPrediction> kThreeHinges = {hinge(Vec3(0, 0, 0)), hinge(Vec3(1, 0, 0)), hinge(Vec3(1, 1, 0))};

INSTANTIATE_TEST_SUITE_P(
    Chains, ClosesLoop,
    ::testing::Values(
        // A planar four-bar: three parallel hinges leave the fourth its turn.
        LoopCase{"four_bar", kThreeHinges, hinge(Vec3(0, 1, 0)), true},
        // Three parallel hinges also let the fourth corner slide in the plane,
        // every hinge turning as it does.
        LoopCase{"four_bar_slider", kThreeHinges,
                 joint_between("a", "b", JointKind::PRISMATIC, Vec3(1, 1, 0).normalized()), true},
        // Sliding along the first crank, the corner holds that crank still:
        // the touch takes a joint's motion away, so it is no linkage.
        LoopCase{"slide_holds_the_crank", kThreeHinges, joint_between("a", "b", JointKind::PRISMATIC, Vec3::UnitX()),
                 false},
        // A hinge across the plane would lock it.
        LoopCase{"crossed_hinge", kThreeHinges, hinge(Vec3(0, 1, 0), Vec3::UnitX()), false},
        // Two hinges turn the third link only about points on their line:
        // a turn about a point beside it locks the arm.
        LoopCase{"folded_arm", {hinge(Vec3(0, 0, 0)), hinge(Vec3(1, 0, 0))}, hinge(Vec3(0.5, 0.3, 0)), false},
        LoopCase{"fixed_contact", kThreeHinges, joint_between("a", "b", JointKind::FIXED), false},
        LoopCase{"no_candidate", kThreeHinges, std::nullopt, false},
        LoopCase{"no_path", {}, hinge(Vec3(0, 1, 0)), false},
        // A fixed joint on the path adds no motion.
        LoopCase{"fixed_on_path",
                 {hinge(Vec3(0, 0, 0)), joint_between("a", "b", JointKind::FIXED), hinge(Vec3(1, 1, 0))},
                 hinge(Vec3(0, 1, 0)), false},
        // The tree's own hinge bearing again further along its axis takes
        // no motion away: no loop to close.
        LoopCase{"second_bearing", {hinge(Vec3(0, 0, 0))}, hinge(Vec3(0, 0, 0.4)), false},
        LoopCase{"coaxial_pair_on_path", {hinge(Vec3(0, 0, 0)), hinge(Vec3(0, 0, 0.2))}, hinge(Vec3(0, 0, 0.4)), false},
        // A slide across a hinge and a slide: closing on the slide alone
        // holds the hinge still, a touch at rest and not a linkage.
        LoopCase{"holds_the_hinge",
                 {hinge(Vec3(0, 0, 0), Vec3::UnitX()), joint_between("a", "b", JointKind::PRISMATIC, Vec3::UnitX())},
                 joint_between("a", "b", JointKind::PRISMATIC, Vec3::UnitX()), false},
        // A ball on the path follows any turn about its centre.
        LoopCase{"ball_on_path", {joint_between("a", "b", JointKind::SPHERICAL)}, hinge(Vec3(0, 0, 0), Vec3::UnitY()),
                 true}),
    [](const auto& info) { return info.param.name; });

// Why a contact closes no loop: only a movable joint the chain nearly makes
// is a hinge left open; the rest are touches or the tree's own bearing.
TEST(ReadLoop, TellsAHingeLeftOpenFromATouch) {
  struct Case {
    std::string name;
    std::vector<JointPrediction> path;
    std::optional<JointPrediction> candidate;
    LoopReading reading;
  };
  // Three parallel hinges read a few degrees off their true common axis.
  std::vector<JointPrediction> tilted = kThreeHinges;
  tilted[0].axis = Vec3(0.03, 0.0, 1.0).normalized();
  tilted[2].axis = Vec3(0.0, -0.03, 1.0).normalized();
  const std::vector<Case> cases = {
      {"four_bar", kThreeHinges, hinge(Vec3(0, 1, 0)), LoopReading::CLOSES},
      {"crossed_hinge", kThreeHinges, hinge(Vec3(0, 1, 0), Vec3::UnitX()), LoopReading::UNFOLLOWED},
      // The tree's own hinge read a second time a few degrees off: nearly
      // followed, but no loop of two hinges moves, so it is no linkage.
      {"second_bearing_read_off_axis", {hinge(Vec3(0, 0, 0))}, hinge(Vec3(0, 0, 0.4), Vec3(0.08, 0, 1).normalized()),
       LoopReading::UNFOLLOWED},
      {"hinge_thirty_degrees_off", kThreeHinges, hinge(Vec3(0, 1, 0), Vec3(0.5, 0.0, std::sqrt(0.75))),
       LoopReading::UNFOLLOWED},
      {"four_bar_read_off_axis", tilted, hinge(Vec3(0, 1, 0), Vec3(0.03, 0.03, 1.0).normalized()),
       LoopReading::NEARLY_FOLLOWED},
      {"second_bearing", {hinge(Vec3(0, 0, 0))}, hinge(Vec3(0, 0, 0.4)), LoopReading::REDUNDANT},
      {"slide_holds_the_crank", kThreeHinges, joint_between("a", "b", JointKind::PRISMATIC, Vec3::UnitX()),
       LoopReading::LOCKING},
      {"fixed_contact", kThreeHinges, joint_between("a", "b", JointKind::FIXED), LoopReading::NONE},
      {"no_candidate", kThreeHinges, std::nullopt, LoopReading::NONE},
      {"no_path", {}, hinge(Vec3(0, 1, 0)), LoopReading::NONE},
      {"only_fixed_on_path", {joint_between("a", "b", JointKind::FIXED)}, hinge(Vec3(0, 1, 0)), LoopReading::NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoopReading reading = read_loop(c.candidate, Vec3(0, 1, 0), pointers(c.path));
    EXPECT_EQ(static_cast<int>(reading), static_cast<int>(c.reading));
    EXPECT_EQ(closes_loop(c.candidate, Vec3(0, 1, 0), pointers(c.path)), c.reading == LoopReading::CLOSES);
  }
}

TEST(PathJoints, RunsUpToTheCommonAncestorAndDownAgain) {
  // 0 -> 1 -> 2 and 0 -> 3.
  const std::vector<features::ContactEdge> edges = {
      {0, 1, Vec3::Zero(), 0.0}, {1, 2, Vec3::Zero(), 0.0}, {0, 3, Vec3::Zero(), 0.0}};
  std::vector<JointPrediction> joints;
  for (const char* name : {"j01", "j12", "j03"}) joints.push_back(joint_between("p", name));
  auto names = [](const std::vector<const JointPrediction*>& path) {
    std::vector<std::string> out;
    for (const auto* j : path) out.push_back(j->child);
    return out;
  };
  const TreePaths paths(edges, joints, 0);
  EXPECT_EQ(names(paths.between(2, 3)), (std::vector<std::string>{"j12", "j01", "j03"}));
  EXPECT_EQ(names(paths.between(1, 2)), (std::vector<std::string>{"j12"}));
  EXPECT_EQ(names(paths.between(0, 2)), (std::vector<std::string>{"j12", "j01"}));
  EXPECT_TRUE(paths.between(2, 7).empty());
}

// Learned signals off, whatever the environment says.
const LearnedServices& no_models() {
  static const LearnedServices services{
      [] { return false; }, [] { return false; }, [] { return false; }, {}, {}, {}, {}, {}, {}};
  return services;
}

// A vertical cylinder of radius `r` from z0 to z1 at (x, y), its long side
// faces split as a scanned or CAD-tessellated limb's are.
mesh::TriMesh post(double x, double y, double r, double z0, double z1) {
  return ts::translated(ts::subdivided_mesh(ts::cylinder_mesh(r, z1 - z0, 48), 3), Vec3(x, y, 0.5 * (z0 + z1)));
}

// A flat link of the plane z = `level`: a bar from `from` to `to`, a bore
// (a tube about z) at `from` and a pin at `to` reaching 25 mm above and
// below its own level, so that the next link's bore at another level turns
// on it.
mesh::TriMesh flat_link(const Vec3& from, const Vec3& to, double level, bool bore = true, bool pin = true) {
  const Vec3 along = (to - from).normalized();
  const double length = (to - from).norm();
  const Vec3 centre = 0.5 * (from + to) + Vec3(0, 0, level);
  const Eigen::Isometry3d place =
      Eigen::Translation3d(centre) * Eigen::AngleAxisd(std::atan2(along.y(), along.x()), Vec3::UnitZ());
  std::vector<mesh::TriMesh> pieces = {ts::transformed(ts::box_mesh(Vec3(length - 0.018, 0.01, 0.01)), place)};
  if (bore) pieces.push_back(ts::translated(ts::tube_mesh(0.0051, 0.01, 0.01, 48), from + Vec3(0, 0, level)));
  if (pin) pieces.push_back(post(to.x(), to.y(), 0.005, level - 0.025, level + 0.025));
  return mesh::concatenate(pieces);
}

TEST(LoopsFromMeshes, APlanarFourBarKeepsItsFourthHinge) {
  const double l = 0.2;
  const std::vector<Vec3> corner = {Vec3(0, 0, 0), Vec3(l, 0, 0), Vec3(l, l, 0), Vec3(0, l, 0)};
  std::vector<models::AssemblyPart> parts;
  for (int k = 0; k < 4; ++k) {
    parts.push_back(ts::make_part("bar" + std::to_string(k),
                                  flat_link(corner[k], corner[(k + 1) % 4], k % 2 == 0 ? 0.0 : 0.02)));
  }
  std::vector<JointPrediction> loops;
  NamePairs excluded;
  NamePairs unfollowed;
  const auto joints = infer_joints(parts, nullptr, &loops, no_models(), ceilings::DEFAULT_MAX_PARTS, &excluded, true,
                                   nullptr, &unfollowed);
  ASSERT_EQ(joints.size(), 3u);
  for (const auto& j : joints) {
    SCOPED_TRACE(j.child);
    EXPECT_EQ(j.kind, JointKind::REVOLUTE);
    ASSERT_TRUE(j.axis);
    EXPECT_GT(std::abs(j.axis->z()), 0.99);
  }
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_TRUE(loops[0].is_loop);
  EXPECT_EQ(loops[0].kind, JointKind::REVOLUTE);
  EXPECT_TRUE(excluded.empty());
  EXPECT_TRUE(unfollowed.empty());
}

}  // namespace
}  // namespace vantorel::joints
