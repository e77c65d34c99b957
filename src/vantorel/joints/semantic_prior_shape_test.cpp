/*
 * Checks how three shape ratios become a bucket name, how that bucket's table entry yields a joint
 * type or a limit range, and how measured features are cached. The first tests feed hand-made
 * descriptors straight to shape_signature. The suggestion tests then use descriptors that land in
 * "disc|sym", the one bucket shape_table fills, so the entry under test decides the outcome. The
 * cache tests run the feature extractor on generated meshes and check that its output lands in the
 * expected buckets.
 */
#include "vantorel/joints/semantic_prior_shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/meshes.h"
#include "test_support/prisms.h"

namespace vantorel::joints {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The bucket depends on the last three values; log_volume is a filler that the JSON tests below
// leave out without effect.
ml::FeatureMap descriptors(double mid, double min, double gap) {
  return {{"log_volume", -3.0}, {"extent_ratio_mid", mid}, {"extent_ratio_min", min}, {"inertia_gap_min", gap}};
}

// Rows sit at or on either side of a threshold. With mid 0.9, a min of 0.6 or 0.55 gives blocky,
// while 0.1 gives disc or plate and leaves the choice to the gap: 0.02 counts as symmetric and
// makes a disc, 0.1 does not and makes a plate.
TEST(ShapeSignature, BucketsAndTheirBoundaries) {
  struct Case {
    double mid, min, gap;
    const char* bucket;
  };
  const std::vector<Case> cases = {
      {0.9, 0.6, 0.05, "blocky|sym"},
      {0.9, 0.6, 0.5, "blocky|asym"},
      {0.3, 0.1, 0.5, "rod|asym"},
      {0.3, 0.1, 0.0, "rod|sym"},
      {0.9, 0.1, 0.02, "disc|sym"},
      {0.9, 0.1, 0.1, "plate|asym"},  // the gap test is strict
      {0.5, 0.3, 0.5, "mid|asym"},
      {0.5, 0.3, 0.01, "mid|sym"},
      {0.9, 0.55, 0.5, "blocky|asym"},  // min exactly 0.55 is blocky
      {0.35, 0.3, 0.5, "mid|asym"},     // mid exactly 0.35 is no rod
      {0.5, 0.2, 0.5, "mid|asym"},      // min exactly 0.2 is no plate
      {kNaN, kNaN, 0.01, "mid|sym"},    // NaN fails every threshold
      {0.9, 0.1, kNaN, "plate|asym"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bucket);
    EXPECT_EQ(shape_signature(c.mid, c.min, c.gap), c.bucket);
    const ml::FeatureMap map = descriptors(c.mid, c.min, c.gap);
    EXPECT_EQ(shape_signature(&map), c.bucket);
  }
  // The cast makes the pointer overload explicit, as a Json can also be built from nullptr.
  EXPECT_EQ(shape_signature(static_cast<const ml::FeatureMap*>(nullptr)), std::nullopt);
  // Without inertia_gap_min there is no bucket at all, not even the part of the name that the two
  // ratios could settle.
  const ml::FeatureMap partial = {{"extent_ratio_mid", 0.5}, {"extent_ratio_min", 0.3}};
  EXPECT_EQ(shape_signature(&partial), std::nullopt);
}

TEST(ShapeSignature, JsonValuesMayBeNumericTexts) {
  EXPECT_EQ(shape_signature(Json{{"extent_ratio_mid", "0.4"}, {"extent_ratio_min", 0.3}, {"inertia_gap_min", 0.5}}),
            "mid|asym");
  // Text that does not parse acts like a missing value: no bucket and no exception.
  EXPECT_EQ(shape_signature(Json{{"extent_ratio_mid", "abc"}, {"extent_ratio_min", 0.3}, {"inertia_gap_min", 0.5}}),
            std::nullopt);
  EXPECT_EQ(shape_signature(Json{{"extent_ratio_min", 0.3}, {"inertia_gap_min", 0.5}}), std::nullopt);
  EXPECT_EQ(shape_signature(Json()), std::nullopt);
}

// A brace list becomes a JSON object when each element is a pair that starts with a string, which
// is what the nested braces here and in the cases rely on.
Json shape_table(const Json& entry) { return {{"tokens", Json::object()}, {"shapes", {{"disc|sym", entry}}}}; }

TEST(SuggestTypeShape, SupportPurityAndTheCappedRamp) {
  const ml::FeatureMap disc = descriptors(0.9, 0.1, 0.02);
  struct Case {
    const char* label;
    Json entry;
    std::optional<std::string> type;
    double confidence, purity;
    std::int64_t support;
  };
  const std::vector<Case> cases = {
      {"n 19", {{"n", 19}, {"types", {{"continuous", 25}}}}, std::nullopt, 0, 0, 0},
      {"purity 0.6", {{"n", 20}, {"types", {{"revolute", 12}, {"fixed", 8}}}}, "revolute", 0.55, 0.6, 20},
      {"purity 1", {{"n", 20}, {"types", {{"continuous", 25}}}}, "continuous", 0.78, 1.0, 25},
      {"too few typed", {{"n", 40}, {"types", {{"continuous", 19}}}}, std::nullopt, 0, 0, 0},
      {"below purity", {{"n", 40}, {"types", {{"revolute", 11}, {"fixed", 9}}}}, std::nullopt, 0, 0, 0},
      {"unsuggestable top", {{"n", 40}, {"types", {{"spherical", 30}}}}, std::nullopt, 0, 0, 0},
      {"fractional support", {{"n", 40}, {"types", {{"fixed", 20.5}, {"revolute", 0.5}}}}, "fixed", 0.7663, 0.9762, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Json table = shape_table(c.entry);
    const auto s = suggest_type_shape(&disc, &table);
    // Stops the test on a mismatch, because the checks below dereference both optionals.
    ASSERT_EQ(s.has_value(), c.type.has_value());
    if (!s) continue;
    EXPECT_EQ(s->type, *c.type);
    EXPECT_EQ(s->kind, *kind_from_str(*c.type));
    EXPECT_DOUBLE_EQ(s->confidence, c.confidence);
    EXPECT_DOUBLE_EQ(s->purity, c.purity);
    EXPECT_EQ(s->support, c.support);
    EXPECT_EQ(s->shape, "disc|sym");
    EXPECT_TRUE(s->tokens.empty());
  }
  const Json empty = Json::object();
  EXPECT_FALSE(suggest_type_shape(&disc, &empty));
  // This table would give the disc a suggestion, so the null features alone cause the empty
  // result.
  const Json table = shape_table({{"n", 30}, {"types", {{"continuous", 30}}}});
  EXPECT_FALSE(suggest_type_shape(nullptr, &table));
  // A count that is text is an error, not a zero that would quietly reject the entry.
  const Json bad = shape_table({{"n", "many"}});
  EXPECT_THROW(suggest_type_shape(&disc, &bad), std::invalid_argument);
}

TEST(SuggestLimitsShape, LimitEntryOfTheKind) {
  const ml::FeatureMap disc = descriptors(0.9, 0.1, 0.02);
  using Range = std::optional<std::pair<double, double>>;
  const auto limits = [&](const Json& revolute, JointKind kind) {
    // The bucket's own "n" is not consulted for limits.
    const Json table = shape_table({{"n", 1}, {"limits", {{"revolute", revolute}}}});
    return suggest_limits_shape(&disc, kind, &table);
  };
  // Five samples are too few and six are enough; the bounds are the same in both rows.
  EXPECT_EQ(limits({{"n", 5}, {"lower", -1.2}, {"upper", 1.2}}, JointKind::REVOLUTE), Range());
  EXPECT_EQ(limits({{"n", 6}, {"lower", -1.2}, {"upper", 1.2}}, JointKind::REVOLUTE), Range(std::pair{-1.2, 1.2}));
  EXPECT_EQ(limits({{"n", 6}, {"lower", "-0.5"}, {"upper", "0.5"}}, JointKind::REVOLUTE), Range(std::pair{-0.5, 0.5}));
  // Equal bounds, like the reversed ones after them, give no range.
  EXPECT_EQ(limits({{"n", 6}, {"lower", 1.0}, {"upper", 1.0}}, JointKind::REVOLUTE), Range());
  EXPECT_EQ(limits({{"n", 6}, {"lower", 1.0}, {"upper", 0.5}}, JointKind::REVOLUTE), Range());
  // A continuous joint has no limits to suggest, and the prismatic row finds none because the
  // table holds a revolute entry alone.
  EXPECT_EQ(limits({{"n", 6}, {"lower", -1.2}, {"upper", 1.2}}, JointKind::CONTINUOUS), Range());
  EXPECT_EQ(limits({{"n", 6}, {"lower", -1.2}, {"upper", 1.2}}, JointKind::PRISMATIC), Range());
  EXPECT_ANY_THROW(limits({{"n", 6}, {"lower", -1.2}}, JointKind::REVOLUTE));
}

TEST(ShapeFeatureCache, MeasuresEachPartOnceAndRetriesFailures) {
  int calls = 0;
  // Wraps the extractor to count its runs, which tells a cached answer from a new measurement.
  ShapeFeatureCache cache([&](const models::AssemblyPart& part) {
    ++calls;
    return ml::part_features(part);
  });
  models::AssemblyPart wheel;
  const auto m = test_support::polygon_prism(test_support::regular_polygon(48, 0.1), 0.02);
  wheel.mesh.vertices = m.vertices;
  wheel.mesh.faces = m.faces;
  const ml::FeatureMap* first = cache.get(&wheel);
  ASSERT_NE(first, nullptr);
  // The same pointer comes back, so the map is stored in the cache and not rebuilt for each
  // caller.
  EXPECT_EQ(cache.get(&wheel), first);
  EXPECT_EQ(calls, 1);
  // A thin disc from the real feature extractor lands in the disc bucket.
  EXPECT_EQ(shape_signature(first), "disc|sym");

  models::AssemblyPart empty;
  EXPECT_EQ(cache.get(&empty), nullptr);
  EXPECT_EQ(cache.get(&empty), nullptr);
  // One run for the wheel plus two for the empty part: a failed measurement is not remembered.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(cache.get(nullptr), nullptr);
}

TEST(ShapeFeatureCache, RealFeaturesOfARodAndABlock) {
  ShapeFeatureCache cache;
  const auto part_of = [](const mesh::TriMesh& m) {
    models::AssemblyPart p;
    p.mesh.vertices = m.vertices;
    p.mesh.faces = m.faces;
    return p;
  };
  const auto shaft = part_of(test_support::polygon_prism(test_support::regular_polygon(48, 0.01), 0.5));
  // The sides give ratios 0.08 / 0.1 = 0.8 and 0.056 / 0.1 = 0.56, the second just over the 0.55
  // that blocky needs.
  const auto block = part_of(test_support::box_mesh(models::Vec3(0.1, 0.08, 0.056)));
  EXPECT_EQ(shape_signature(cache.get(&shaft)), "rod|sym");
  EXPECT_EQ(shape_signature(cache.get(&block)), "blocky|asym");
}

}  // namespace
}  // namespace vantorel::joints
