/*
 * Checks how the root link, the up axis, its ambiguity flag and its final sign are derived from
 * small hand-written joint lists. The tables run one case per row under a SCOPED_TRACE, so a
 * failure names its row. The up axis and the ambiguity flag share one table because they treat
 * class-prior axes differently and can disagree on the same joints. Only the sign test needs
 * meshes, since the other functions read joints alone.
 */
#include "vantorel/orient/joint_axis.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "test_support/meshes.h"
#include "test_support/part_tables.h"
#include "test_support/shape_fixtures.h"

namespace vantorel::orient {
namespace {

using models::JointKind;
using models::JointPrediction;
using models::Vec3;

// Origins are fixed at zero because none of the functions tested here reads them; kind, axis and
// source are what the cases vary.
JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind = JointKind::REVOLUTE,
                      std::optional<Vec3> axis = std::nullopt, const std::string& source = "default") {
  return test_support::joint_between(parent, child, kind, axis, Vec3::Zero(), source);
}

TEST(RootLinkName, FirstParentThatIsNobodysChild) {
  struct Case {
    const char* name;
    std::vector<JointPrediction> joints;
    std::optional<std::string> root;
  };
  // In "child listed first" the scan meets b before a, but b is the child of the second joint and
  // is passed over. In "forest" both a and x qualify, so list order decides.
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"child listed first", {joint("b", "c"), joint("a", "b")}, "a"},
      {"forest", {joint("a", "b"), joint("x", "y")}, "a"},
      {"cycle", {joint("a", "b"), joint("b", "a")}, std::nullopt},
      {"fixed joints count", {joint("m", "n", JointKind::FIXED)}, "m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(root_link_name(c.joints), c.root);
  }
}

TEST(IsPriorAxis, SourceMarker) {
  // The marker counts at the end of the source as well as in the middle, since the check is a
  // plain substring search.
  EXPECT_TRUE(is_prior_axis(joint("a", "b", JointKind::REVOLUTE, std::nullopt, "schema:humanoid/prior-axis")));
  EXPECT_TRUE(is_prior_axis(joint("a", "b", JointKind::REVOLUTE, std::nullopt, "x/prior-axis/y")));
  EXPECT_FALSE(is_prior_axis(joint("a", "b", JointKind::REVOLUTE, std::nullopt, "default")));
  EXPECT_FALSE(is_prior_axis(joint("a", "b", JointKind::REVOLUTE, std::nullopt, "")));
}

// Unit vectors in the XY plane, used to place two axes just either side of the 0.99 parallel
// bound: cos 8 degrees is 0.9903 and cos 9 degrees is 0.9877.
Vec3 deg_from_x(double deg) {
  return Vec3(std::cos(deg * std::numbers::pi / 180.0), std::sin(deg * std::numbers::pi / 180.0), 0);
}

// Up-axis scoring and ambiguity over the standard base layouts.
TEST(AssemblyUpAxis, WaistScoringAndAmbiguity) {
  const auto R = JointKind::REVOLUTE;
  const std::string prior = "schema:humanoid/prior-axis";
  struct Case {
    const char* name;
    std::vector<JointPrediction> joints;
    std::optional<Vec3> up;
    bool ambiguous;
  };
  // Where the two expectations part: with prior hips about X and a measured torso about Z, the up
  // axis drops the hips and takes the torso, while the ambiguity test counts them and sees X
  // against Z. In the equal-score row no deeper joint exists, so both candidates score 0 and the
  // first stays. A zero axis on the only root joint gives no answer, although a deeper joint has a
  // good one.
  const Case cases[] = {
      {"empty", {}, std::nullopt, false},
      {"all parents are children",
       {joint("a", "b", R, Vec3::UnitZ()), joint("b", "a", R, Vec3::UnitZ())},
       std::nullopt,
       false},
      {"serial arm",
       {joint("base", "l1", R, Vec3(0, 0, 2)), joint("l1", "l2", R, Vec3::UnitY()),
        joint("l2", "l3", R, Vec3::UnitY())},
       Vec3::UnitZ(),
       false},
      {"shoulder listed before waist",
       {joint("base", "shoulder", R, Vec3::UnitY()), joint("base", "waist", R, Vec3::UnitZ()),
        joint("shoulder", "elbow", R, Vec3::UnitY()), joint("elbow", "wrist", R, Vec3::UnitY())},
       Vec3::UnitZ(),
       true},
      {"equal scores: first listed",
       {joint("base", "a", R, Vec3::UnitX()), joint("base", "b", R, Vec3::UnitY())},
       Vec3::UnitX(),
       true},
      {"antiparallel root axes",
       {joint("base", "a", R, Vec3::UnitZ()), joint("base", "b", R, -Vec3::UnitZ())},
       std::nullopt,
       false},
      {"wheel joints only",
       {joint("chassis", "wl", JointKind::CONTINUOUS, Vec3::UnitY()),
        joint("chassis", "wr", JointKind::CONTINUOUS, -Vec3::UnitY())},
       std::nullopt,
       false},
      {"8 degrees apart is parallel",
       {joint("base", "a", R, deg_from_x(0)), joint("base", "b", R, deg_from_x(8))},
       std::nullopt,
       false},
      {"9 degrees apart is not",
       {joint("base", "a", R, deg_from_x(0)), joint("base", "b", R, deg_from_x(9))},
       Vec3::UnitX(),
       true},
      {"zero root axis ends the search",
       {joint("base", "a", R, Vec3::Zero()), joint("a", "b", R, Vec3::UnitZ())},
       std::nullopt,
       false},
      {"root child fixed: first movable anywhere",
       {joint("base", "a", JointKind::FIXED, Vec3::UnitX()), joint("a", "b", R, Vec3(0, 3, 0)),
        joint("b", "c", R, Vec3::UnitZ())},
       Vec3::UnitY(),
       false},
      {"prior hips skipped, torso measured",
       {joint("pelvis", "hip_l", R, Vec3::UnitX(), prior), joint("pelvis", "hip_r", R, Vec3::UnitX(), prior),
        joint("pelvis", "torso", R, Vec3::UnitZ())},
       Vec3::UnitZ(),
       true},
      {"only prior hips at the root: the knee",
       {joint("pelvis", "hip_l", R, Vec3::UnitX(), prior), joint("pelvis", "hip_r", R, Vec3::UnitX(), prior),
        joint("hip_l", "knee_l", R, Vec3::UnitY())},
       Vec3::UnitY(),
       false},
      {"prismatic counts as movable",
       {joint("base", "slide", JointKind::PRISMATIC, Vec3(0, 0, -1))},
       Vec3(0, 0, -1),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto up = assembly_up_axis(c.joints);
    // ASSERT rather than EXPECT, because the lines below dereference both optionals on the
    // strength of this match.
    ASSERT_EQ(up.has_value(), c.up.has_value());
    if (up) {
      // The difference is taken with its sign: an axis pointing the opposite way would be off by 2
      // and fail. Inputs such as (0, 0, 2) also show that the result is normalised.
      EXPECT_LT((*up - *c.up).norm(), 1e-12) << up->transpose();
    }
    EXPECT_EQ(ambiguous_root_up(c.joints), c.ambiguous);
  }
}

TEST(OrientAxisTowardChain, SignFollowsTheRestOfTheAssembly) {
  const auto base = test_support::make_part("base", test_support::box_mesh(Vec3(0.4, 0.4, 0.1)));
  // The arm's box is offset 0.5 along z from the base, so the chain lies on the +Z side of the
  // root's mean.
  const auto arm = test_support::make_part("arm", test_support::box_mesh(Vec3(0.1, 0.1, 0.6), Vec3(0, 0, 0.5)));
  const std::vector<JointPrediction> joints = {joint("base", "arm", JointKind::REVOLUTE, Vec3::UnitZ())};
  // Exact equality is fair here, as the function returns the axis or its negation and does no
  // other arithmetic on it; a negated zero still compares equal to zero.
  EXPECT_EQ(orient_axis_toward_chain({base, arm}, joints, Vec3(0, 0, -1)), Vec3(0, 0, 1));
  EXPECT_EQ(orient_axis_toward_chain({base, arm}, joints, Vec3(0, 0, 1)), Vec3(0, 0, 1));
  // A length other than one is kept.
  EXPECT_EQ(orient_axis_toward_chain({base, arm}, joints, Vec3(0, 0, -2)), Vec3(0, 0, 2));
  // The centroid in the plane through the root's mean keeps the sign.
  const auto side = test_support::make_part("arm", test_support::box_mesh(Vec3(0.1, 0.1, 0.1), Vec3(0.5, 0, 0)));
  EXPECT_EQ(orient_axis_toward_chain({base, side}, joints, Vec3(0, 0, -1)), Vec3(0, 0, -1));

  // No root link, no root part, a root part without vertices, no other part.
  auto empty_base = base;
  // Only the vertices go; the name stays, so the root part is still found and the case reaches the
  // check for vertices.
  empty_base.mesh.vertices.resize(0, 3);
  const Vec3 down(0, 0, -1);
  // Each call leaves by a different early return, in the order listed above, and `down` would flip
  // to +Z if the geometry were consulted as in the first checks.
  EXPECT_EQ(orient_axis_toward_chain({base, arm}, {}, down), down);
  EXPECT_EQ(orient_axis_toward_chain({arm}, joints, down), down);
  EXPECT_EQ(orient_axis_toward_chain({empty_base, arm}, joints, down), down);
  EXPECT_EQ(orient_axis_toward_chain({base}, joints, down), down);
}

}  // namespace
}  // namespace vantorel::orient
