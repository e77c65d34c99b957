#include "vantorel/ml/train_segment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "test_support/test_support.h"
#include "vantorel/ml/gnn_checkpoint_test.h"
#include "vantorel/ml/predict_segment.h"
#include "vantorel/ml/segment_checkpoint_test.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;
namespace npz = util::npz;

// A chain of fragments in two bodies: the first half body 0, the rest body
// 1, each fragment joined to the next; clouds of 8 points in half precision.
npz::ArrayRecord chain_record(const std::string& robot, std::int64_t n, bool edge_feats = true) {
  npz::ArrayRecord r;
  r.fields["robot"] = robot;
  std::vector<double> pts;
  for (std::int64_t i = 0; i < n * 8; ++i) {
    for (int c = 0; c < 3; ++c) pts.push_back(0.125 * static_cast<double>((i * 3 + c) % 17) - 1.0);
  }
  std::vector<std::int64_t> edges, labels;
  std::vector<bool> same;
  for (std::int64_t i = 0; i < n; ++i) labels.push_back(i < n / 2 ? 0 : 1);
  for (std::int64_t i = 0; i + 1 < n; ++i) {
    edges.insert(edges.end(), {i, i + 1});
    same.push_back(labels[static_cast<std::size_t>(i)] == labels[static_cast<std::size_t>(i + 1)]);
  }
  const auto e = static_cast<std::int64_t>(same.size());
  std::vector<float> feats;
  for (std::int64_t i = 0; i < n; ++i) {
    for (int c = 0; c < 7; ++c) feats.push_back(labels[static_cast<std::size_t>(i)] == 0 ? 0.2F : 0.8F);
  }
  r.arrays = {{"node_points", npz::float16_array(pts, {n, 8, 3})},
              {"node_feats", npz::float32_array(feats, {n, 7})},
              {"frag_label", npz::int64_array(labels, {n})},
              {"edges", npz::int64_array(edges, {e, 2})},
              {"same_part", npz::bool_array(same, {e})}};
  if (edge_feats) r.arrays.emplace_back("edge_feats", npz::float32_array(std::vector<float>(static_cast<std::size_t>(3 * e), 0.5F), {e, 3}));
  return r;
}

std::vector<npz::ArrayRecord> chains(int count, bool edge_feats = true) {
  std::vector<npz::ArrayRecord> out;
  for (int i = 0; i < count; ++i) out.push_back(chain_record("robot_" + std::to_string(i), 4 + i % 3, edge_feats));
  return out;
}

TEST(SegmentTraining, AdjustedRandIndexTable) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> truth, pred;
    double ari;
  };
  const std::vector<Case> cases = {
      {"one body split off", {0, 0, 1, 1}, {0, 0, 1, 2}, 0.5714285714285714},
      {"renamed", {0, 0, 1, 1}, {7, 7, -3, -3}, 1.0},
      {"all merged against two bodies", {0, 0, 1, 1}, {5, 5, 5, 5}, 0.0},
      {"all split against two bodies", {0, 0, 1, 1}, {0, 1, 2, 3}, 0.0},
      {"both all singletons", {0, 1, 2}, {2, 1, 0}, 1.0},
      {"no items", {}, {}, 1.0},
      {"crossed", {0, 0, 0, 1, 1, 1}, {0, 0, 1, 1, 2, 2}, 0.24242424242424243},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(merge_ari(c.truth, c.pred), c.ari, 1e-12);
    EXPECT_NEAR(merge_ari(c.pred, c.truth), c.ari, 1e-12);
  }
  EXPECT_EQ(util::py_round(merge_ari({0, 0, 1, 1}, {0, 0, 1, 2}), 6), 0.571429);
  EXPECT_THROW(merge_ari({0, 1}, {0}), std::invalid_argument);
}

TEST(SegmentTraining, ClassWeightFromTheTrainingLabels) {
  SegmentGraph a, b;
  a.same_part = {1, 0, 0, 0};
  b.same_part = {0, 0};
  EXPECT_EQ(same_part_weight({&a, &b}), 5.0F);
  // Without positives the weight is the edge count; without edges, 1.
  EXPECT_EQ(same_part_weight({&b}), 2.0F);
  EXPECT_EQ(same_part_weight({}), 1.0F);
}

TEST(SegmentTraining, RecordsAreWidenedExactlyAndCheckedAgainstTheFirst) {
  const npz::ArrayRecord first = chain_record("first", 4);
  const SegmentSizes sizes = segment_sizes(first);
  EXPECT_EQ(sizes.n_feats, 7);
  EXPECT_EQ(sizes.n_edge_feats, 3);
  const SegmentGraph g = prepare_segment_graph(first, sizes);
  const std::vector<double> stored = npz::as_doubles(*first.find("node_points"));
  ASSERT_EQ(g.inputs.node_points.size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(static_cast<double>(g.inputs.node_points[i]), stored[i]);
  EXPECT_EQ(g.same_part, (std::vector<std::uint8_t>{1, 0, 1}));
  EXPECT_EQ(g.frag_label, (std::vector<std::int64_t>{0, 0, 1, 1}));
  // A run without edge features drops later graphs' ones.
  EXPECT_FALSE(prepare_segment_graph(first, {7, 0}).inputs.edge_feats);

  npz::ArrayRecord short_labels = chain_record("short", 4);
  short_labels.arrays[2].second = npz::int64_array({0, 1}, {2});
  const std::vector<std::pair<npz::ArrayRecord, const char*>> bad = {
      {chain_record("bare", 4, false), "lacks the 3 edge features"},
      {short_labels, "frag_label"},
  };
  for (const auto& [record, message] : bad) {
    SCOPED_TRACE(message);
    try {
      prepare_segment_graph(record, sizes);
      FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

TEST(SegmentTraining, TalliesPoolEdgesAndScoreEachGraph) {
  SegmentGraph g;
  g.inputs.n_nodes = 4;
  g.inputs.n_edges = 3;
  g.inputs.edges = {0, 1, 1, 2, 2, 3};
  g.same_part = {1, 0, 1};
  g.frag_label = {0, 0, 1, 1};
  SegmentTallies t;
  tally_segment_graph(g, {2.0F, -1.0F, 0.0F}, t);  // a logit of exactly 0 is not same-part
  EXPECT_EQ(t.correct, 2);
  EXPECT_EQ(t.total, 3);
  EXPECT_EQ(t.tp, 1);
  EXPECT_EQ(t.fp, 0);
  EXPECT_EQ(t.fn, 1);
  ASSERT_EQ(t.ari.size(), 1U);
  EXPECT_NEAR(t.ari[0], 0.5714285714285714, 1e-12);
  EXPECT_EQ(t.count_error, (std::vector<double>{1.0}));
  // The right grouping scores 1 and no count error.
  tally_segment_graph(g, {1.0F, -1.0F, 1.0F}, t);
  EXPECT_EQ(t.ari[1], 1.0);
  EXPECT_EQ(t.count_error[1], 0.0);

  const Json m = segment_metrics({"cpu", 5, 8, 3, 6, 2}, t);
  EXPECT_EQ(util::json_dumps(m, {.indent = 2}),
            "{\n  \"device\": \"cpu\",\n  \"epochs\": 5,\n  \"width\": 8,\n  \"n_edge_feats\": 3,\n"
            "  \"n_train_graphs\": 6,\n  \"n_test_graphs\": 2,\n  \"edge_accuracy\": 0.8333,\n"
            "  \"same_precision\": 1.0,\n  \"same_recall\": 0.75,\n  \"merge_ari\": 0.7857,\n"
            "  \"part_count_mae\": 0.5\n}");
  EXPECT_EQ(segment_report(m),
            "\n=== SEGMENT GNN (held-out robots) ===\n  edge acc 0.833  same P/R 1.000/0.750\n"
            "  merge ARI 0.7857  part-count MAE 0.5\n");
  // Nothing held out: empty divisors count one, the grouping figures are null.
  const Json none = segment_metrics({"cpu", 1, 8, 0, 1, 0}, SegmentTallies{});
  EXPECT_EQ(none["same_precision"], 0.0);
  EXPECT_TRUE(none["merge_ari"].is_null());
  EXPECT_TRUE(segment_report(none).ends_with("\n  merge ARI None  part-count MAE None\n")) << segment_report(none);
}

// Chains whose fragments are all one body: a network that joins every edge
// groups them right (ARI 1), one that cuts every edge wrong (ARI 0).
TEST(SegmentTraining, MergeAriOfACheckpointOnAGraphFile) {
  const vt_torch_api* api = testing::gnn_plugin();
  if (api == nullptr) GTEST_SKIP() << "no tensor plugin beside libvantorel";
  test_support::TempDir tmp;
  std::vector<npz::ArrayRecord> records = chains(3);
  for (npz::ArrayRecord& r : records) {
    for (auto& [name, array] : r.arrays) {
      const std::int64_t n = array.shape[0];
      if (name == "frag_label") array = npz::int64_array(std::vector<std::int64_t>(static_cast<std::size_t>(n), 0), {n});
      if (name == "same_part") array = npz::bool_array(std::vector<bool>(static_cast<std::size_t>(n), true), {n});
    }
  }
  const fs::path graphs = tmp.path() / "graphs.npz";
  npz::write_records(graphs, records);
  testing::write_segment_gnn(*api, tmp.path() / "join", 8, 3, 0, 1.5F);
  testing::write_segment_gnn(*api, tmp.path() / "cut", 8, 3, 0, -1.5F);
  EXPECT_EQ(segment_merge_ari(tmp.path() / "join" / kSegmentCheckpoint, graphs), 1.0);
  EXPECT_EQ(segment_merge_ari(tmp.path() / "cut" / kSegmentCheckpoint, graphs), 0.0);
  EXPECT_EQ(segment_merge_ari(tmp.path() / "none.pt", graphs), std::nullopt);
}

TEST(SegmentTraining, TrainsMeasuresAndWritesRepeatably) {
  if (testing::gnn_plugin() == nullptr) GTEST_SKIP() << "no tensor plugin beside libvantorel";
  test_support::TempDir tmp;
  fs::create_directories(tmp.path() / "a" / "segments");
  npz::write_records(tmp.path() / "a" / "segments" / "graphs.npz", chains(8));
  // The default graphs file lies under the output root; an empty path means it too.
  const Json metrics = train_segment(tmp.path() / "a", std::nullopt, 3, 0, 8, "auto");
  EXPECT_EQ(metrics["device"], "cpu");
  EXPECT_EQ(metrics["n_train_graphs"], 6);
  EXPECT_EQ(metrics["n_test_graphs"], 2);
  EXPECT_EQ(metrics["n_edge_feats"], 3);
  const fs::path models = tmp.path() / "a" / "models";
  EXPECT_EQ(util::read_text_file(models / kSegmentMetrics), util::json_dumps(metrics, {.indent = 2}));
  EXPECT_TRUE(segment_model_available(models));
  train_segment(tmp.path() / "b", tmp.path() / "a" / "segments" / "graphs.npz", 3, 0, 8, "cpu");
  EXPECT_EQ(util::read_text_file(models / kSegmentCheckpoint),
            util::read_text_file(tmp.path() / "b" / "models" / kSegmentCheckpoint));
  fs::create_directories(tmp.path() / "b" / "segments");
  fs::copy_file(tmp.path() / "a" / "segments" / "graphs.npz", tmp.path() / "b" / "segments" / "graphs.npz");
  train_segment(tmp.path() / "b", fs::path(), 3, 0, 8, "cpu");
  EXPECT_EQ(util::read_text_file(models / kSegmentMetrics),
            util::read_text_file(tmp.path() / "b" / "models" / kSegmentMetrics));
}

// A graph without candidate edges has no loss to take (its mean would be
// NaN): training passes over it and the network stays finite.
TEST(SegmentTraining, GraphsWithoutEdgesAreSkippedInTraining) {
  const vt_torch_api* api = testing::gnn_plugin();
  if (api == nullptr) GTEST_SKIP() << "no tensor plugin beside libvantorel";
  std::vector<npz::ArrayRecord> records = chains(4);
  records.push_back(chain_record("lone", 1));
  const SegmentSizes sizes = segment_sizes(records.front());
  std::vector<SegmentGraph> graphs;
  for (const npz::ArrayRecord& r : records) graphs.push_back(prepare_segment_graph(r, sizes));
  std::vector<const SegmentGraph*> train;
  for (const SegmentGraph& g : graphs) train.push_back(&g);
  util::Rng rng(0);
  const SegmentGnnPtr net = train_segment_network(*api, train, sizes, 3, 0, 8, "cpu", rng);
  for (const SegmentGraph& g : graphs) {
    for (const float logit : run_segment(*api, net.get(), g.view())) EXPECT_TRUE(std::isfinite(logit));
  }
  EXPECT_TRUE(run_segment(*api, net.get(), graphs.back().view()).empty());
}

TEST(SegmentTraining, RunsThatCannotTrainWriteNothing) {
  if (testing::gnn_plugin() == nullptr) GTEST_SKIP() << "no tensor plugin beside libvantorel";
  test_support::TempDir tmp;
  std::vector<npz::ArrayRecord> edgeless;
  for (int i = 0; i < 3; ++i) {
    npz::ArrayRecord r = chain_record("lone_" + std::to_string(i), 1);
    edgeless.push_back(r);
  }
  struct Case {
    const char* what;
    std::vector<npz::ArrayRecord> records;
    std::int64_t epochs;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no graphs", {}, 2, "holds no graphs"},
      {"one graph, held out", chains(1), 2, "no training graphs"},
      {"no epochs", chains(4), 0, "epochs must be at least 1"},
      {"no training graph with edges", edgeless, 2, "no training graph has candidate edges"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    npz::write_records(tmp.path() / "graphs.npz", c.records);
    try {
      train_segment(tmp.path() / "out", tmp.path() / "graphs.npz", c.epochs, 0, 8, "cpu");
      FAIL() << "trained";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "out"));
  }
}

}  // namespace
}  // namespace vantorel::ml
