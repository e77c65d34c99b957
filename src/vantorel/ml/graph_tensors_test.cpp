#include "vantorel/ml/graph_tensors.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vantorel::ml {
namespace {

namespace npz = util::npz;

TEST(EdgeCandCoeffs, SignCanonicalTable) {
  struct Case {
    const char* what;
    std::vector<double> cand;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {"positive largest stays", {0.1, 0.7, 0.2}, {0.1F, 0.7F, 0.2F}},
      {"negative largest flips the row", {0.1, -0.7, 0.2}, {-0.1F, 0.7F, -0.2F}},
      {"a tie: the first of the tied decides", {-0.5, 0.5, 0.0}, {0.5F, -0.5F, 0.0F}},
      {"a zero row stays zero", {0.0, 0.0, 0.0}, {0.0F, 0.0F, 0.0F}},
  };
  const std::vector<double> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(edge_cand_coeffs(identity, c.cand), c.expected);
  }
  EXPECT_TRUE(edge_cand_coeffs({}, {}).empty());
  EXPECT_THROW(edge_cand_coeffs(identity, std::vector<double>{1.0, 0.0}), std::invalid_argument);
}

// Coefficient k is the candidate's component along the frame's column k
// (the frame is row-major, so column k is elements k, 3 + k, 6 + k).
TEST(EdgeCandCoeffs, ComponentsAlongTheFrameColumns) {
  // Columns: x, then z, then -y.
  const std::vector<double> frames = {1, 0, 0, 0, 0, -1, 0, 1, 0,  //
                                      1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::vector<double> cand = {0.0, 0.2, 0.6, 0.3, 0.0, 0.0};
  EXPECT_EQ(edge_cand_coeffs(frames, cand), (std::vector<float>{0.0F, 0.6F, -0.2F, 0.3F, 0.0F, 0.0F}));
}

npz::ArrayRecord two_node_record() {
  npz::ArrayRecord r;
  r.fields["robot"] = "arm";
  std::vector<double> pts(2 * 4 * 3);
  for (std::size_t i = 0; i < pts.size(); ++i) pts[i] = 0.1 * static_cast<double>(i) + 0.05;
  r.arrays = {{"node_points", npz::float16_array(pts, {2, 4, 3})},
              {"node_feats", npz::float32_array(std::vector<float>(14, 0.5F), {2, 7})},
              {"edges", npz::int64_array({0, 1, 1, 0, 1, 1}, {3, 2})}};
  return r;
}

TEST(GraphPrep, RecordToInputs) {
  npz::ArrayRecord r = two_node_record();
  GraphInputs g = prep(r);
  EXPECT_EQ(g.n_nodes, 2);
  EXPECT_EQ(g.n_points, 4);
  EXPECT_EQ(g.n_feats, 7);
  EXPECT_EQ(g.n_edges, 3);
  EXPECT_EQ(g.edges, (std::vector<std::int64_t>{0, 1, 1, 0, 1, 1}));
  ASSERT_EQ(g.node_points.size(), 24u);
  // Half precision widened: 0.15 is stored as the nearest half, 0.1500244140625.
  EXPECT_EQ(g.node_points[1], 0.1500244140625F);
  EXPECT_FALSE(g.edge_feats);
  EXPECT_EQ(g.view().edge_feats, nullptr);

  r.arrays.emplace_back("edge_feats", npz::float32_array({1, 2, 3, 4, 5, 6, 7, 8, 9}, {3, 3}));
  g = prep(r);
  EXPECT_EQ(g.n_edge_feats, 3);
  ASSERT_TRUE(g.edge_feats);
  EXPECT_EQ(g.view().edge_feats, g.edge_feats->data());
  EXPECT_EQ((*g.edge_feats)[8], 9.0F);
}

TEST(GraphPrep, RefusesWhatTheNetworkCannotRead) {
  struct Case {
    const char* what;
    std::string key;
    std::optional<npz::NpyArray> array;  // nullopt: the key is removed
    const char* message;
  };
  const std::vector<Case> cases = {
      {"edge past the last node", "edges", npz::int64_array({0, 2}, {1, 2}), "edge 0 names node 2, outside 0..1"},
      {"negative edge index", "edges", npz::int64_array({-1, 0}, {1, 2}), "names node -1"},
      {"no node points", "node_points", std::nullopt, "robot 'arm' has no array 'node_points'"},
      {"features of other nodes", "node_feats", npz::float32_array(std::vector<float>(21, 0.0F), {3, 7}), "'node_feats' has shape"},
      {"edges not pairs", "edges", npz::int64_array({0, 1, 1}, {1, 3}), "'edges' has shape"},
      {"edge features of other edges", "edge_feats", npz::float32_array({1, 2, 3}, {1, 3}), "'edge_feats' has shape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    npz::ArrayRecord r = two_node_record();
    std::erase_if(r.arrays, [&](const auto& m) { return m.first == c.key; });
    if (c.array) r.arrays.emplace_back(c.key, *c.array);
    try {
      prep(r);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vantorel::ml
