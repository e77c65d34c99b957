/*
 * Tests the segmentation scores through the public functions, with small networks written to a
 * temporary directory by the shared checkpoint helpers. One network with a fixed logit checks the
 * numbers, and a seeded one checks how edges become keys. The rest covers a missing checkpoint, an
 * empty edge list, endpoints out of range and a damaged file. Tests that write a network skip
 * without the plugin.
 */
#include "vantorel/ml/predict_segment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/ml/gnn_checkpoint_test.h"
#include "vantorel/ml/segment_checkpoint_test.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;
using models::Vec3;
using test_support::box_mesh;
using test_support::make_part;

// Declares api in the enclosing scope, so it has to stand as a statement of its own in the test
// body, before the first use of *api.
#define REQUIRE_PLUGIN()                                                       \
  const vt_torch_api* api = testing::gnn_plugin();                             \
  if (api == nullptr) GTEST_SKIP() << "no tensor plugin beside libvantorel"

// Four boxes along x, of growing size.
std::vector<models::AssemblyPart> four_fragments() {
  std::vector<models::AssemblyPart> parts;
  for (int i = 0; i < 4; ++i) {
    // The x size runs 0.5, 0.75, 1.0, 1.25, so the fragments differ in shape and not just in
    // position.
    const double s = 0.5 + 0.25 * i;
    parts.push_back(make_part("frag_" + std::to_string(i), box_mesh(Vec3(s, 0.5, 0.4), Vec3(1.0 * i, 0, 0))));
  }
  return parts;
}

// A fragment whose face names a vertex it does not have: reading it fails.
models::AssemblyPart broken_fragment() {
  models::AssemblyPart part = make_part("broken", box_mesh());
  (*part.mesh.faces)(0, 0) = 999;
  return part;
}

TEST(PredictSegment, NoCheckpointMeansNoModelAndNoScores) {
  test_support::TempDir dir;
  EXPECT_FALSE(segment_model_available(dir.path()));
  EXPECT_TRUE(predict_same_part(four_fragments(), {{0, 1}}, dir.path()).empty());
  EXPECT_TRUE(predict_cut_boundary(four_fragments(), {{0, 1}}, dir.path()).empty());
}

// A logit of 1.5 on each edge gives 1 / (1 + exp(-1.5)), about 0.818, and a cut score of about
// 0.182.
TEST(PredictSegment, FixedLogitGivesItsSigmoidAndTheCutItsComplement) {
  REQUIRE_PLUGIN();
  test_support::TempDir dir;
  testing::write_segment_gnn(*api, dir.path(), 8, 3, 0, 1.5F);
  ASSERT_TRUE(segment_model_available(dir.path()));
  const std::vector<PartPair> edges = {{0, 1}, {1, 2}, {3, 2}};
  const PairProbabilities same = predict_same_part(four_fragments(), edges, dir.path());
  const PairProbabilities cut = predict_cut_boundary(four_fragments(), edges, dir.path());
  // Worked out in float and then widened, because the logit is a float; the tolerance below is of
  // the order of float rounding.
  const double p = static_cast<double>(1.0F / (1.0F + std::exp(-1.5F)));
  ASSERT_EQ(same.size(), 3U);
  for (const PartPair& e : edges) {
    EXPECT_NEAR(same.at(e), p, 1e-7);
    EXPECT_EQ(cut.at(e), 1.0 - same.at(e));
  }
}

// Five edges give four keys: {0, 1} occurs twice and folds, while {1, 0} stays a key of its own.
TEST(PredictSegment, KeysKeepTheCallersOrientationAndRepeatsFold) {
  REQUIRE_PLUGIN();
  test_support::TempDir dir;
  testing::write_segment_gnn(*api, dir.path(), 16, 0, 7);
  const std::vector<PartPair> edges = {{0, 1}, {1, 0}, {2, 1}, {0, 1}, {3, 0}};
  const PairProbabilities a = predict_same_part(four_fragments(), edges, dir.path());
  EXPECT_EQ(a.size(), 4U);
  for (const PartPair& e : edges) EXPECT_TRUE(a.contains(e)) << e.first << "," << e.second;
  // Without edge features a pair scores alike both ways.
  EXPECT_EQ(a.at({0, 1}), a.at({1, 0}));
  // Guards the equality above, which a network giving one constant score would also pass.
  EXPECT_NE(a.at({0, 1}), a.at({2, 1}));
  for (const auto& [e, p] : a) EXPECT_TRUE(p > 0.0 && p < 1.0);
  // Seeded clouds and evaluation mode: the same call answers the same.
  EXPECT_EQ(predict_same_part(four_fragments(), edges, dir.path()), a);
}

// The broken fragment is node 4, the last one. An empty edge list must return before any fragment
// is read, so the same list that throws with edge {0, 4} gives an empty result without edges.
TEST(PredictSegment, NoEdgesLeaveTheFragmentsUnreadAndBadEndpointsThrow) {
  REQUIRE_PLUGIN();
  test_support::TempDir dir;
  testing::write_segment_gnn(*api, dir.path(), 8, 3, 0);
  std::vector<models::AssemblyPart> parts = four_fragments();
  parts.push_back(broken_fragment());
  EXPECT_TRUE(predict_same_part(parts, {}, dir.path()).empty());
  // The same fragments with an edge are read, and the broken one refused.
  EXPECT_ANY_THROW(predict_same_part(parts, {{0, 4}}, dir.path()));
  // Four fragments make 0 to 3 the valid endpoints; the first list goes past the end and the
  // second below zero.
  const std::vector<std::vector<PartPair>> bad = {{{0, 4}, {0, 5}}, {{-1, 0}}};
  for (const auto& edges : bad) EXPECT_THROW(predict_same_part(four_fragments(), edges, dir.path()), std::out_of_range);
}

// Both entry points must throw: a damaged file is not reported as a missing model.
TEST(PredictSegment, AnUnreadableCheckpointRaisesEveryTime) {
  test_support::TempDir dir;
  { std::ofstream(dir.path() / kSegmentCheckpoint) << "not a checkpoint"; }
  if (torch_plugin() == nullptr) GTEST_SKIP() << "no tensor plugin beside libvantorel";
  EXPECT_THROW(segment_model_available(dir.path()), std::runtime_error);
  // Nothing was cached: the next question reads the file again.
  EXPECT_THROW(predict_same_part(four_fragments(), {{0, 1}}, dir.path()), std::runtime_error);
}

}  // namespace
}  // namespace vantorel::ml
