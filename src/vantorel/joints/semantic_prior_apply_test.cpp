/*
 * Builds a small prior table, disc-shaped parts and single joints, runs them through
 * apply_semantic_priors and checks both the joints and the report that come back. The first test
 * drives a list of cases through one loop, each with its own part, and feeds the result in again
 * to show that it is stable. The later tests turn to the shape buckets, the order in which ranges
 * are looked up, parts that share a name, and the early returns. Each call passes its table
 * explicitly, so no result depends on the shared one.
 */
#include "vantorel/joints/semantic_prior_apply.h"

#include <gtest/gtest.h>

#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "test_support/prisms.h"
#include "vantorel/parts/semantic_prior.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;
using Range = std::optional<std::pair<double, double>>;
constexpr double kPi = std::numbers::pi;

// "n" stays 40 whatever the votes add up to, so it clears the shape support of 20 without deciding
// purity, which comes from the votes in `types`. The "limits" key is left out when there are none.
Json types_entry(const Json& types, const Json& limits = Json::object()) {
  Json e = {{"n", 40}, {"types", types}};
  if (!limits.empty()) e["limits"] = limits;
  return e;
}

// The filled cases show that an "n" of 10 is enough samples for a range to be used.
Json range_entry(double lower, double upper) { return {{"n", 10}, {"lower", lower}, {"upper", upper}}; }

// A small hand-made table: every number here is a fixture, not a statistic.
Json fixture_table() {
  // The votes sit on the thresholds: edgy has purity 14/20 = 0.7, just enough to promote, and flap
  // 61/100 = 0.61, too little. Cover has the 20 votes a veto needs, guard one fewer. Rail is split
  // evenly, so it cannot veto, yet it carries a prismatic range. There is no global range, which
  // leaves door and slider without limits of their own.
  return {{"tokens",
           {{"hinge", types_entry({{"revolute", 20}}, {{"revolute", range_entry(-1.0, 1.0)}})},
            {"door", types_entry({{"revolute", 20}})},
            {"slider", types_entry({{"prismatic", 20}})},
            {"rail", types_entry({{"fixed", 20}, {"prismatic", 20}}, {{"prismatic", range_entry(0.0, 0.2)}})},
            {"wheel", types_entry({{"continuous", 40}})},
            {"edgy", types_entry({{"revolute", 14}, {"fixed", 6}})},
            {"flap", types_entry({{"revolute", 61}, {"fixed", 39}})},
            {"cover", types_entry({{"fixed", 20}})},
            {"guard", types_entry({{"fixed", 19}})}}},
          {"shapes",
           {{"disc|sym", types_entry({{"revolute", 30}}, {{"revolute", range_entry(-0.5, 0.5)}})}}}};
}

// The states promotion tells apart: a B-Rep with a cylinder, no B-Rep at all, and a B-Rep whose
// cylinder list is empty. Only the first can yield an axis.
enum class Geometry { kCylinders, kMeshOnly, kNoCylinders };

// Makes the same flat disc under any name, so a case varies only in its name and its B-Rep data.
models::AssemblyPart disc_part(const std::string& name, Geometry geometry) {
  models::AssemblyPart p;
  p.mesh.name = name;
  // The disc is thin and round enough to land in the "disc|sym" bucket of the fixture table.
  const auto m = test_support::polygon_prism(test_support::regular_polygon(48, 0.1), 0.02);
  p.mesh.vertices = m.vertices;
  p.mesh.faces = m.faces;
  if (geometry == Geometry::kCylinders) {
    // One cylinder about z, the axis a promoted joint is expected to take.
    p.mesh.brep = models::BRepFeatures{{{Vec3::Zero(), Vec3(0, 0, 1), 0.1, 0.0125}}, {}, {}};
  } else if (geometry == Geometry::kNoCylinders) {
    // Present but empty, which reaches the cylinder check rather than the check for a missing
    // B-Rep.
    p.mesh.brep = models::BRepFeatures{};
  }
  return p;
}

// The default confidence of 0.5 lies below the promotion ceiling of 0.6, so a case that leaves it
// out is not held back by that limit.
models::JointPrediction joint(const std::string& child, JointKind kind, const std::string& source,
                              double confidence = 0.5, Range limits = std::nullopt) {
  models::JointPrediction j;
  j.parent = "base";
  j.child = child;
  j.kind = kind;
  j.source = source;
  j.confidence = confidence;
  j.limits = limits;
  // Points along x, unlike the part's cylinder, so a refinement that wrongly took the part's axis
  // would show up.
  if (kind != JointKind::FIXED) j.axis = Vec3(1, 0, 0);
  return j;
}

struct Expect {
  JointKind kind;
  std::string source;
  Range limits;
  const char* counter;  // the one count that rises, or nullptr
};

// The child name in `in` is also used to name the part, which is how the pass finds its geometry.
struct Case {
  const char* label;
  Geometry geometry;
  models::JointPrediction in;
  Expect out;
};

// Runs each rule on one joint at a time, so a change in the counts can be traced to a single case.
TEST(ApplySemanticPriors, RulesJointByJoint) {
  using K = JointKind;
  const auto F = Geometry::kCylinders;
  // Equals the revolute placeholder: it is expected after a promotion without a range, and given
  // as input where a fill is tested.
  const std::pair<double, double> full{-kPi, kPi};
  // The cases go through promotion, refinement, veto and limit filling, mostly as pairs on either
  // side of a condition. For example, hinge_a at confidence 0.6 is promoted and at 0.61 is not;
  // guard alone lacks the support for a veto, while guard_cover passes and names both tokens in
  // its source.
  const std::vector<Case> cases = {
      {"promote at 0.6", F, joint("hinge_a", K::FIXED, "geometric:fixed-default", 0.6),
       {K::REVOLUTE, "corpus:prior(revolute)", std::pair{-1.0, 1.0}, "promoted"}},
      {"no promotion at 0.61", F, joint("hinge_a", K::FIXED, "geometric:fixed-default", 0.61),
       {K::FIXED, "geometric:fixed-default", std::nullopt, nullptr}},
      {"default source", F, joint("hinge", K::FIXED, "default"), {K::REVOLUTE, "corpus:prior(revolute)", std::pair{-1.0, 1.0}, "promoted"}},
      {"ml source", F, joint("hinge", K::FIXED, "ml:tier1"), {K::REVOLUTE, "corpus:prior(revolute)", std::pair{-1.0, 1.0}, "promoted"}},
      {"empty source", F, joint("hinge", K::FIXED, ""), {K::REVOLUTE, "corpus:prior(revolute)", std::pair{-1.0, 1.0}, "promoted"}},
      {"brep never promoted", F, joint("hinge", K::FIXED, "brep:coaxial-pair"), {K::FIXED, "brep:coaxial-pair", std::nullopt, nullptr}},
      {"library never promoted", F, joint("hinge", K::FIXED, "library:bearing"), {K::FIXED, "library:bearing", std::nullopt, nullptr}},
      {"mesh-only part", Geometry::kMeshOnly, joint("hinge", K::FIXED, "default"), {K::FIXED, "default", std::nullopt, nullptr}},
      {"no cylinder face", Geometry::kNoCylinders, joint("hinge", K::FIXED, "default"), {K::FIXED, "default", std::nullopt, nullptr}},
      {"purity 0.7 promotes", F, joint("edgy", K::FIXED, "default", 0.5), {K::REVOLUTE, "corpus:prior(revolute)", full, "promoted"}},
      {"equal confidence does not", F, joint("edgy", K::FIXED, "default", 0.6225), {K::FIXED, "default", std::nullopt, nullptr}},
      {"purity 0.61 does not", F, joint("flap", K::FIXED, "default", 0.1), {K::FIXED, "default", std::nullopt, nullptr}},
      {"revolute without range", F, joint("door", K::FIXED, "default"), {K::REVOLUTE, "corpus:prior(revolute)", full, "promoted"}},
      {"prismatic without range", F, joint("slider", K::FIXED, "default"), {K::PRISMATIC, "corpus:prior(prismatic)", std::nullopt, "promoted"}},
      {"continuous promotion", F, joint("wheel", K::FIXED, "default"), {K::CONTINUOUS, "corpus:prior(continuous)", std::nullopt, "promoted"}},
      {"refine brep", F, joint("wheel", K::REVOLUTE, "brep:coaxial-pair", 0.9, full),
       {K::CONTINUOUS, "corpus:prior(continuous|brep:coaxial-pair)", std::nullopt, "refined"}},
      {"refine empty source", F, joint("wheel", K::REVOLUTE, "", 0.9), {K::CONTINUOUS, "corpus:prior(continuous|)", std::nullopt, "refined"}},
      {"refine keeps a corpus source", F, joint("wheel", K::REVOLUTE, "corpus:motion", 0.9), {K::CONTINUOUS, "corpus:motion", std::nullopt, "refined"}},
      // A guess stays one, so the gate still sends it to review.
      {"refine keeps a guess", F, joint("wheel", K::REVOLUTE, "guess:no-motion(held)", 0.5),
       {K::CONTINUOUS, "guess:no-motion(held)+corpus:prior(continuous)", std::nullopt, "refined"}},
      {"promotion keeps a guess", F, joint("hinge", K::FIXED, "guess:no-motion(held)", 0.5),
       {K::REVOLUTE, "guess:no-motion(held)+corpus:prior(revolute)", std::pair{-1.0, 1.0}, "promoted"}},
      {"human not refined", F, joint("wheel", K::REVOLUTE, "human", 0.9, full), {K::REVOLUTE, "human", full, nullptr}},
      {"veto", F, joint("cover", K::REVOLUTE, "geometric:whole-symmetry", 0.3), {K::FIXED, "corpus:veto(cover|geometric:whole-symmetry)", std::nullopt, "vetoed"}},
      {"veto two tokens", F, joint("guard_cover", K::PRISMATIC, "brep:coaxial-pair", 0.3),
       {K::FIXED, "corpus:veto(guard+cover|brep:coaxial-pair)", std::nullopt, "vetoed"}},
      {"support 19 no veto", F, joint("guard", K::REVOLUTE, "geometric", 0.3, std::pair{-1.0, 1.0}), {K::REVOLUTE, "geometric", std::pair{-1.0, 1.0}, nullptr}},
      {"ineligible no veto", F, joint("cover", K::REVOLUTE, "brep:servo-output", 0.3, std::pair{-1.0, 1.0}), {K::REVOLUTE, "brep:servo-output", std::pair{-1.0, 1.0}, nullptr}},
      {"fill brep placeholder", F, joint("hinge", K::REVOLUTE, "brep:coaxial-pair", 0.9, full), {K::REVOLUTE, "brep:coaxial-pair", std::pair{-1.0, 1.0}, "limits_filled"}},
      {"human keeps placeholder", F, joint("hinge", K::REVOLUTE, "human", 0.9, full), {K::REVOLUTE, "human", full, nullptr}},
      {"real range kept", F, joint("hinge", K::REVOLUTE, "geometric", 0.9, std::pair{-0.3, 0.3}), {K::REVOLUTE, "geometric", std::pair{-0.3, 0.3}, nullptr}},
      {"equal range not counted", F, joint("hinge", K::REVOLUTE, "geometric", 0.9, std::pair{-1.0, 1.0}), {K::REVOLUTE, "geometric", std::pair{-1.0, 1.0}, nullptr}},
      {"slider full turn filled", F, joint("rail", K::PRISMATIC, "brep:prismatic-walls", 0.9, full), {K::PRISMATIC, "brep:prismatic-walls", std::pair{0.0, 0.2}, "limits_filled"}},
      {"continuous never filled", F, joint("hinge", K::CONTINUOUS, "geometric", 0.9), {K::CONTINUOUS, "geometric", std::nullopt, nullptr}},
  };
  // Name rules only: without the shape section no disc bucket answers.
  Json table = fixture_table();
  // With the section left in, door would take the disc bucket's (-0.5, 0.5), since that range is
  // tried before the placeholder is given.
  table.erase("shapes");
  for (const auto& c : cases) {
    // Adds the label to any failure, as the checks below share the same lines for all cases.
    SCOPED_TRACE(c.label);
    const Parts parts = {disc_part(c.in.child, c.geometry)};
    // The joint is copied into the call, so `c.in` still holds the input for the comparisons
    // below.
    auto [out, report] = apply_semantic_priors(parts, {c.in}, true, &table);
    // Guards the index below; a failure here ends the whole test, not just this case.
    ASSERT_EQ(out.size(), 1U);
    const auto& j = out[0];
    EXPECT_EQ(j.kind, c.out.kind);
    EXPECT_EQ(j.source, c.out.source);
    EXPECT_EQ(j.limits, c.out.limits);
    for (const char* key : {"promoted", "refined", "vetoed", "limits_filled"}) {
      // The null check must come first, because a std::string cannot be built from a null pointer.
      const int expected = c.out.counter != nullptr && std::string(c.out.counter) == key ? 1 : 0;
      EXPECT_EQ(report[key], expected) << key;
    }
    // No rule may touch these fields, even when the limits themselves are replaced.
    EXPECT_EQ(j.parent, c.in.parent);
    EXPECT_EQ(j.origin_xyz, c.in.origin_xyz);
    EXPECT_EQ(j.limits_source, c.in.limits_source);
    if (c.out.counter != nullptr && std::string(c.out.counter) == "promoted") {
      // Stops before an absent axis is dereferenced.
      ASSERT_TRUE(j.axis);
      // Compared with a tolerance because the axis is derived from the geometry; z shows that it
      // came from the cylinder.
      EXPECT_TRUE(j.axis->isApprox(Vec3(0, 0, 1)));
    }
    if (c.out.counter != nullptr && std::string(c.out.counter) == "vetoed") {
      // A joint turned back to fixed has no motion left, so it keeps no axis.
      EXPECT_FALSE(j.axis);
      EXPECT_GE(j.confidence, c.in.confidence);
    }
    if (c.out.counter != nullptr && std::string(c.out.counter) == "refined") {
      // Refinement changes the kind, limits and source, but leaves the axis and confidence as they
      // were.
      EXPECT_EQ(j.axis, c.in.axis);
      EXPECT_EQ(j.confidence, c.in.confidence);
    }
    // A second run on the result changes nothing.
    auto [again, report2] = apply_semantic_priors(parts, out, true, &table);
    // Each change closes its own condition: a promoted joint is no longer fixed, a refined one no
    // longer revolute and a vetoed one no longer movable. Door keeps its placeholder because the
    // lookup still finds no range.
    EXPECT_EQ(again, out);
    // Filled limits record no event, so only the comparison above would catch a second fill.
    EXPECT_TRUE(report2["events"].empty());
  }
}

TEST(ApplySemanticPriors, ShapeBucketAndReport) {
  const Json table = fixture_table();
  // "mesh_004" carries no token: the disc shape decides, and its limits too.
  const Parts parts = {disc_part("mesh_004", Geometry::kCylinders), disc_part("mesh_005", Geometry::kMeshOnly),
                       disc_part("cover", Geometry::kMeshOnly)};
  // Both meshes start as weak fixed joints and differ only in geometry; cover is movable, from a
  // source a veto may take back.
  const Joints joints = {joint("mesh_004", JointKind::FIXED, "default"),
                         joint("mesh_005", JointKind::FIXED, "default"),
                         joint("cover", JointKind::REVOLUTE, "ml:gnn", 0.4)};
  const auto [out, report] = apply_semantic_priors(parts, joints, true, &table);
  EXPECT_EQ(out[0].kind, JointKind::REVOLUTE);
  // A promotion by shape names the bucket in its source, where one by name would give the type.
  EXPECT_EQ(out[0].source, "corpus:prior(disc|sym)");
  EXPECT_EQ(out[0].limits, (std::pair{-0.5, 0.5}));
  EXPECT_EQ(out[1].kind, JointKind::FIXED);  // a mesh-only disc is never promoted
  // The first disc counts twice and the second once, because a shape suggestion is counted before
  // promotion is tried. Cover adds nothing: its name answers first, and after the veto it is fixed
  // and needs no limits.
  const Json expected = {
      {"promoted", 1},
      {"refined", 0},
      {"vetoed", 1},
      {"limits_filled", 0},
      // The promotion's suggestion and its limits, and the unpromoted disc.
      {"shape_used", 3},
      {"events",
       {{{"child", "mesh_004"}, {"action", "promote"}, {"to", "revolute"}, {"by", "shape"}},
        {{"child", "cover"}, {"action", "veto"}, {"from", "ml:gnn"}, {"tokens", {"cover"}}, {"purity", 1.0}}}}};
  EXPECT_EQ(report, expected);
}

TEST(ApplySemanticPriors, GlobalRangeAfterTheShapeBucketAndLaterPartWins) {
  Json table = fixture_table();
  // Lets the two lookups for lid below tell the bucket's range from the global one.
  table["global_limits"] = {{"revolute", range_entry(-2.0, 2.0)}};
  // The later of two parts named "door" is mesh-only, so the door stays fixed.
  const Parts parts = {disc_part("door", Geometry::kCylinders), disc_part("door", Geometry::kMeshOnly),
                       disc_part("lid", Geometry::kMeshOnly)};
  const auto [out, report] = apply_semantic_priors(
      parts, {joint("door", JointKind::FIXED, "default"), joint("lid", JointKind::REVOLUTE, "geometric", 0.9)}, true,
      &table);
  EXPECT_EQ(out[0].kind, JointKind::FIXED);
  // The lid has no token range; its disc bucket's range comes before the global one.
  EXPECT_EQ(out[1].limits, (std::pair{-0.5, 0.5}));
  // Only lid counts: a revolute joint without limits is treated like one with the placeholder, and
  // door never became movable.
  EXPECT_EQ(report["limits_filled"], 1);
  // With no parts there is no shape to measure, so the lookup falls through to the global range.
  const auto [no_shape, r2] = apply_semantic_priors({}, {joint("lid", JointKind::REVOLUTE, "geometric", 0.9)}, true, &table);
  EXPECT_EQ(no_shape[0].limits, (std::pair{-2.0, 2.0}));
}

TEST(ApplySemanticPriors, DisabledOrEmptyTableChangesNothing) {
  const Json table = fixture_table();
  // This hinge would be promoted under the fixture table, so an unchanged joint shows that the
  // pass did not run.
  const Parts parts = {disc_part("hinge", Geometry::kCylinders)};
  const Joints joints = {joint("hinge", JointKind::FIXED, "default")};
  // The full report with zero counts and an empty event array, so callers can read the same keys
  // after an early return.
  const Json zero = {{"promoted", 0},      {"refined", 0},    {"vetoed", 0},
                     {"limits_filled", 0}, {"shape_used", 0}, {"events", Json::array()}};
  const auto [off, r1] = apply_semantic_priors(parts, joints, false, &table);
  EXPECT_EQ(off, joints);
  EXPECT_EQ(r1, zero);
  // An empty object, not a null pointer, since null would select the shared table.
  const Json empty = Json::object();
  const auto [none, r2] = apply_semantic_priors(parts, joints, true, &empty);
  EXPECT_EQ(none, joints);
  EXPECT_EQ(r2, zero);
}

}  // namespace
}  // namespace vantorel::joints
