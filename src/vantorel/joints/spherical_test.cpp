/*
 * The tests cover the name pattern, the sphere tolerances at their limits, and the whole pass
 * through a table of single joints. Each table row builds its own parts and joint, and states
 * either the expected rewrite or that nothing changes.
 */
#include "vantorel/joints/spherical.h"

#include <gtest/gtest.h>

#include "test_support/joint_tables.h"
#include "test_support/part_tables.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;

// With no spheres given, the B-Rep is left unset, which models a part known only as a mesh.
models::AssemblyPart with_spheres(const std::string& name, std::vector<models::SphereFeature> spheres) {
  auto p = test_support::part_from_points({Vec3::Zero()}, name);
  if (!spheres.empty()) p.mesh.brep = models::BRepFeatures{{}, {}, std::move(spheres)};
  return p;
}

models::JointPrediction joint(const std::string& parent, const std::string& child,
                              JointKind kind = JointKind::REVOLUTE, const std::string& source = "brep:coaxial",
                              double confidence = 0.5) {
  // The origin (1, 2, 3) coincides with no sphere centre used below, so a joint that kept its
  // origin can be told from one that was moved.
  auto j = test_support::joint_between(parent, child, kind, Vec3::UnitZ(), {1, 2, 3}, source);
  // Limits are set so that the pass has something to clear.
  j.limits = std::make_pair(-1.0, 1.0);
  j.confidence = confidence;
  j.actuated = true;
  return j;
}

TEST(SphericalJoints, BallNames) {
  for (const char* yes : {"ball joint", "ball_joint", "BallJoint", "left_rod_end_2", "uniball", "Ball Stud", "heim3",
                          "heim_joint", "Spherical bearing"}) {
    EXPECT_TRUE(is_ball_name(std::string(yes))) << yes;
  }
  // "rod-end" fails because only an underscore, a space or nothing may separate the words;
  // "football_joint" fails because a letter precedes "ball".
  for (const char* no : {"rod-end", "ball", "sphere", "hemispherical", "football_joint", ""}) {
    EXPECT_FALSE(is_ball_name(std::string(no))) << no;
  }
  EXPECT_FALSE(is_ball_name(std::nullopt));
}

TEST(SphericalJoints, MatchTolerancesAreInclusive) {
  const models::SphereFeature ball{Vec3::Zero(), 1.0, 1.0};
  EXPECT_TRUE(spheres_match(ball, {{0.25, 0, 0}, 1.0, 1.0}));
  // With a larger radius of 1.0 the centres may lie 0.25 apart, so 0.2501 is just outside.
  EXPECT_FALSE(spheres_match(ball, {{0.2501, 0, 0}, 1.0, 1.0}));
  EXPECT_TRUE(spheres_match(ball, {Vec3::Zero(), 0.8, 1.0}));
  // Swapping the arguments still scales by 1.0, not 0.8, so the radius difference of 0.2 stays
  // within the limit.
  EXPECT_TRUE(spheres_match({Vec3::Zero(), 0.8, 1.0}, ball));
  EXPECT_FALSE(spheres_match(ball, {Vec3::Zero(), 0.79, 1.0}));
}

TEST(SphericalJoints, PromotionTable) {
  const models::SphereFeature ball{{0.1, 0, 0}, 0.01, 2e-3};
  // This socket fits the ball: the centres are 0.001 apart against a limit of 0.25 * 0.0105 =
  // 0.002625, and the radii differ by 0.0005 against 0.0021.
  const models::SphereFeature socket{{0.1, 0, 0.001}, 0.0105, 1e-3};
  // Its radius equals the ball's, so only the 0.4 between the centres rules it out as a socket.
  const models::SphereFeature elsewhere{{0.5, 0, 0}, 0.01, 1e-3};
  struct Case {
    const char* name;
    Parts parts;
    models::JointPrediction joint;
    const char* source;  // nullptr: unchanged
    // Origin and confidence are read only for rows that have a source.
    Vec3 origin;
    double confidence;
  };
  // The unchanged rows pin down the lookups. A ball-joint name counts only when a part carries it,
  // not when it appears just in the joint, and a missing child stops the pass whatever the names
  // say. In the equal-areas row the first sphere, at x = 0.5, is taken as dominant and misses the
  // socket at 0.1, although the second would fit. In the last row the later part named "c" has no
  // sphere and hides the earlier one that does.
  const Case cases[] = {
      {"ball in socket, plain names", {with_spheres("p", {socket}), with_spheres("c", {ball})}, joint("p", "c"),
       "brep:spherical", ball.center, 0.9},
      {"fixed ball in socket", {with_spheres("p", {socket}), with_spheres("c", {ball})},
       joint("p", "c", JointKind::FIXED), "brep:spherical", ball.center, 0.9},
      {"socket elsewhere, rod end name", {with_spheres("p", {elsewhere}), with_spheres("rod_end_left", {ball})},
       joint("p", "rod_end_left"), "brep:spherical", ball.center, 0.9},
      {"sphere but no socket and no name", {with_spheres("p", {}), with_spheres("c", {ball})}, joint("p", "c"),
       nullptr, {}, 0},
      {"mesh only, heim joint", {with_spheres("p", {}), with_spheres("heim_joint", {})}, joint("p", "heim_joint"),
       "name:spherical", {1, 2, 3}, 0.6},
      {"confidence kept", {with_spheres("p", {}), with_spheres("heim_joint", {})},
       joint("p", "heim_joint", JointKind::REVOLUTE, "x", 0.97), "name:spherical", {1, 2, 3}, 0.97},
      {"parent name", {with_spheres("ball_joint", {}), with_spheres("c", {})}, joint("ball_joint", "c"),
       "name:spherical", {1, 2, 3}, 0.6},
      {"parent name without a parent part", {with_spheres("c", {})}, joint("ball_joint", "c"), nullptr, {}, 0},
      {"child missing", {with_spheres("p", {socket})}, joint("p", "rod_end"), nullptr, {}, 0},
      {"declared mate", {with_spheres("p", {socket}), with_spheres("c", {ball})},
       joint("p", "c", JointKind::REVOLUTE, "step:ap242-revolute_pair"), nullptr, {}, 0},
      {"human", {with_spheres("p", {socket}), with_spheres("c", {ball})},
       joint("p", "c", JointKind::REVOLUTE, "human:review"), nullptr, {}, 0},
      {"already spherical", {with_spheres("p", {socket}), with_spheres("c", {ball})},
       joint("p", "c", JointKind::SPHERICAL), nullptr, {}, 0},
      {"dominant is the first of equal areas",
       {with_spheres("p", {socket}), with_spheres("c", {{{0.5, 0, 0}, 0.01, 2e-3}, ball})}, joint("p", "c"), nullptr,
       {}, 0},
      {"later part of one name", {with_spheres("p", {socket}), with_spheres("c", {ball}), with_spheres("c", {})},
       joint("p", "c"), nullptr, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [out, n] = detect_spherical(c.parts, {c.joint});
    // Left empty for rows that expect no change.
    std::function<void(models::JointPrediction&)> rewrite;
    if (c.source != nullptr) {
      // The actuated flag is not among the rewritten fields, since promotion leaves it alone.
      rewrite = [&c](models::JointPrediction& j) {
        j.kind = JointKind::SPHERICAL;
        j.axis = std::nullopt;
        j.limits = std::nullopt;
        j.origin_xyz = c.origin;
        j.confidence = c.confidence;
        j.source = c.source;
      };
    }
    test_support::expect_single_joint_pass(out, n, c.joint, rewrite);
  }
  EXPECT_EQ(detect_spherical({}, {}).second, 0);
}

}  // namespace
}  // namespace vantorel::joints
