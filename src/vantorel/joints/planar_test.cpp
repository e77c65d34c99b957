/*
 * Checks the name matcher against strings it must accept and refuse, then runs detect_planar on
 * one joint per table row. Two builders supply the parts and joints, and their defaults let a row
 * spell out little beyond what it is about. A row's source doubles as the switch between expecting
 * a promotion and expecting no change.
 */
#include "vantorel/joints/planar.h"

#include <gtest/gtest.h>

#include "test_support/joint_tables.h"
#include "test_support/part_tables.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;

// The mesh is a single vertex at the origin. An empty list leaves brep unset, which is how rows
// reach the name:planar fallback.
models::AssemblyPart with_planes(const std::string& name, std::vector<models::PlaneFeature> planes) {
  auto p = test_support::part_from_points({Vec3::Zero()}, name);
  if (!planes.empty()) p.mesh.brep = models::BRepFeatures{{}, std::move(planes), {}};
  return p;
}

// Starts with limits set and, by default, a confidence below 0.6, so a promotion has to change
// both.
models::JointPrediction joint(const std::string& parent, const std::string& child,
                              std::optional<Vec3> axis = Vec3::UnitX(), JointKind kind = JointKind::PRISMATIC,
                              const std::string& source = "brep:slide", double confidence = 0.4) {
  auto j = test_support::joint_between(parent, child, kind, axis, {1, 2, 3}, source);
  j.limits = std::make_pair(0.0, 0.2);
  j.confidence = confidence;
  return j;
}

TEST(PlanarJoints, PlanarNames) {
  for (const char* yes : {"xy_stage", "XYStage", "x_y_stage", "x y stage", "slider plate", "sliding_plate", "Puck_3",
                          "hockey_puck", "floating_plate", "planar"}) {
    EXPECT_TRUE(is_planar_name(std::string(yes))) << yes;
  }
  // The hyphen is not an accepted separator, and in pucks and coplanar_bracket a letter touches
  // the word.
  for (const char* no : {"x-y-stage", "pucks", "coplanar_bracket", ""}) {
    EXPECT_FALSE(is_planar_name(std::string(no))) << no;
  }
  EXPECT_FALSE(is_planar_name(std::nullopt));
}

TEST(PlanarJoints, PromotionTable) {
  // The normal has length 2, so an expected axis of {0, 0, -1} needs it normalised with its sign
  // kept. Its last value, 1e-2 against 1e-3, lets it win although the row lists it after the small
  // face.
  const models::PlaneFeature down{Vec3::Zero(), {0, 0, -2}, 1e-2};
  const models::PlaneFeature small{Vec3::Zero(), {1, 0, 0}, 1e-3};
  struct Case {
    const char* name;
    Parts parts;
    models::JointPrediction joint;
    const char* source;  // nullptr: unchanged
    Vec3 axis;
    double confidence;
  };
  // The confidence expected of a promoted joint is the larger of its own and 0.6: the default 0.4
  // rises to 0.6, while 0.8 stays. In rows with a null source the axis and confidence are fillers
  // that are not read.
  const Case cases[] = {
      {"largest face, its sign kept", {with_planes("table", {small}), with_planes("puck", {small, down})},
       joint("table", "puck"), "brep:planar", {0, 0, -1}, 0.6},
      {"parent name suffices without the parent part", {with_planes("carriage", {})}, joint("xy_stage", "carriage"),
       "name:planar", {1, 0, 0}, 0.6},
      {"mesh only, axis normalised", {with_planes("puck", {})},
       joint("t", "puck", Vec3{0, 0, 2}, JointKind::FIXED, "x", 0.8), "name:planar", {0, 0, 1}, 0.8},
      {"no axis", {with_planes("puck", {})}, joint("t", "puck", std::nullopt, JointKind::REVOLUTE), "name:planar",
       {0, 0, 1}, 0.6},
      {"zero axis", {with_planes("puck", {})}, joint("t", "puck", Vec3::Zero()), nullptr, {}, 0},
      {"plain names", {with_planes("table", {down}), with_planes("block", {down})}, joint("table", "block"), nullptr,
       {}, 0},
      {"child missing", {with_planes("table", {down})}, joint("table", "puck"), nullptr, {}, 0},
      {"spherical kept", {with_planes("puck", {down})}, joint("t", "puck", Vec3::UnitZ(), JointKind::SPHERICAL),
       nullptr, {}, 0},
      {"screw kept", {with_planes("puck", {down})}, joint("t", "puck", Vec3::UnitZ(), JointKind::SCREW), nullptr, {},
       0},
      {"onshape mate", {with_planes("puck", {down})}, joint("t", "puck", Vec3::UnitZ(), JointKind::FIXED, "onshape:m"),
       nullptr, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [out, n] = detect_planar(c.parts, {c.joint});
    std::function<void(models::JointPrediction&)> rewrite;
    if (c.source != nullptr) {
      // Mirrors the five fields a promotion writes, so a change to those assignments in
      // detect_planar needs the same change here.
      rewrite = [&c](models::JointPrediction& j) {
        j.kind = JointKind::PLANAR;
        j.axis = c.axis;
        j.limits = std::nullopt;
        j.confidence = c.confidence;
        j.source = c.source;
      };
    }
    test_support::expect_single_joint_pass(out, n, c.joint, rewrite);
  }
}

}  // namespace
}  // namespace vantorel::joints
