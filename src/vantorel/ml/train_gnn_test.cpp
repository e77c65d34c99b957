#include "vantorel/ml/train_gnn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include "test_support/test_support.h"
#include "vantorel/ml/gnn_checkpoint_test.h"
#include "vantorel/ml/predict_gnn.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;
namespace npz = util::npz;

// Corners of a box of half sizes (1, 0.3, 0.1): its principal axes are z, y,
// x in that order (ascending spread).
std::vector<double> slab_points(double shift) {
  std::vector<double> out;
  for (int i = 0; i < 8; ++i) {
    out.push_back(((i & 1) ? 1.0 : -1.0) + shift);
    out.push_back((i & 2) ? 0.3 : -0.3);
    out.push_back((i & 4) ? 0.1 : -0.1);
  }
  return out;
}

struct GraphSpec {
  std::string robot = "arm";
  std::int64_t n_nodes = 3;
  std::vector<std::int64_t> edges = {0, 1, 1, 2, 0, 2};
  std::vector<bool> is_joint = {true, true, false};
  std::vector<std::int64_t> edge_type = {1, 0, -1};
  std::vector<float> edge_axis = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<bool> articulated = {true, false, false};
  bool edge_feats = true;
  bool cand_axis = true;
  bool actuated = true;
};

npz::ArrayRecord graph_record(const GraphSpec& s) {
  npz::ArrayRecord r;
  r.fields["robot"] = s.robot;
  std::vector<double> pts;
  for (std::int64_t i = 0; i < s.n_nodes; ++i) {
    const std::vector<double> p = slab_points(0.1 * static_cast<double>(i));
    pts.insert(pts.end(), p.begin(), p.end());
  }
  const auto n = s.n_nodes;
  const auto e = static_cast<std::int64_t>(s.is_joint.size());
  r.arrays = {{"node_points", npz::float16_array(pts, {n, 8, 3})},
              {"node_feats", npz::float32_array(std::vector<float>(static_cast<std::size_t>(7 * n), 0.25F), {n, 7})},
              {"edges", npz::int64_array(s.edges, {static_cast<std::int64_t>(s.edges.size() / 2), 2})},
              {"is_joint", npz::bool_array(s.is_joint, {e})},
              {"edge_type", npz::int64_array(s.edge_type, {e})},
              {"edge_axis", npz::float32_array(s.edge_axis, {e, 3})},
              {"edge_articulated", npz::bool_array(s.articulated, {e})}};
  if (s.cand_axis) {
    std::vector<float> axes(static_cast<std::size_t>(3 * n), 0.0F);
    for (std::int64_t i = 0; i < n; ++i) axes[static_cast<std::size_t>(3 * i + 1)] = -0.5F;  // along -y
    r.arrays.emplace_back("node_cand_axis", npz::float32_array(axes, {n, 3}));
  }
  if (s.actuated) r.arrays.emplace_back("edge_actuated", npz::bool_array(std::vector<bool>(static_cast<std::size_t>(e), true), {e}));
  if (s.edge_feats) r.arrays.emplace_back("edge_feats", npz::float32_array(std::vector<float>(static_cast<std::size_t>(3 * e), 0.5F), {e, 3}));
  return r;
}

GraphSpec edgeless(const std::string& robot) {
  GraphSpec s;
  s.robot = robot;
  s.edges = {};
  s.is_joint = {};
  s.edge_type = {};
  s.edge_axis = {};
  s.articulated = {};
  return s;
}

TEST(GnnTraining, ClassWeightsFromJointCounts) {
  struct Case {
    std::array<double, 4> counts;
    std::array<float, 4> weights;
  };
  const std::vector<Case> cases = {
      {{10, 60, 5, 0}, {1.875F, 0.3125F, 3.75F, 18.75F}},
      {{0, 0, 0, 0}, {0.0F, 0.0F, 0.0F, 0.0F}},
      {{1, 1, 1, 1}, {1.0F, 1.0F, 1.0F, 1.0F}},
  };
  for (const Case& c : cases) EXPECT_EQ(class_weights(c.counts), c.weights);
}

TEST(GnnTraining, ByRobotSplitSizesAndRepeats) {
  const std::vector<std::pair<std::size_t, std::size_t>> n_and_test = {{2, 1}, {3, 1}, {7, 1}, {8, 2}, {12, 3}, {100, 25}};
  for (const auto& [n, n_test] : n_and_test) {
    SCOPED_TRACE(n);
    util::Rng rng(0);
    const GraphSplit split = split_graphs(n, rng);
    EXPECT_EQ(split.test.size(), n_test);
    EXPECT_EQ(split.train.size() + split.test.size(), n);
    EXPECT_TRUE(std::is_sorted(split.train.begin(), split.train.end()));
    EXPECT_TRUE(std::is_sorted(split.test.begin(), split.test.end()));
  }
  util::Rng a(0), b(0), c(1);
  EXPECT_EQ(split_graphs(8, a).test, split_graphs(8, b).test);
  std::set<std::vector<std::size_t>> seen;
  for (std::uint64_t seed = 0; seed < 10; ++seed) {
    util::Rng r(seed);
    seen.insert(split_graphs(8, r).test);
  }
  EXPECT_GT(seen.size(), 1u);  // the seed moves the held-out robots
}

TEST(GnnTraining, EpochOrdersReshuffleThePreviousOrder) {
  util::Rng rng(3), again(3);
  const std::vector<std::int64_t> orders = epoch_orders(6, 4, rng);
  ASSERT_EQ(orders.size(), 24u);
  for (int epoch = 0; epoch < 4; ++epoch) {
    std::vector<std::int64_t> block(orders.begin() + 6 * epoch, orders.begin() + 6 * (epoch + 1));
    std::sort(block.begin(), block.end());
    EXPECT_EQ(block, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));
  }
  EXPECT_EQ(epoch_orders(6, 4, again), orders);
  // Each epoch is the previous order shuffled again, so the first epoch of a
  // longer run is the same.
  util::Rng once(3);
  const std::vector<std::int64_t> one = epoch_orders(6, 1, once);
  EXPECT_TRUE(std::equal(one.begin(), one.end(), orders.begin()));
  EXPECT_NE(std::vector<std::int64_t>(orders.begin(), orders.begin() + 6), std::vector<std::int64_t>(orders.begin() + 6, orders.begin() + 12));
}

TEST(GnnTraining, AxisTargetsInTheChildFrame) {
  const npz::ArrayRecord r = graph_record({});
  const GnnSizes sizes = graph_sizes(r);
  EXPECT_EQ(sizes.n_feats, 7);
  EXPECT_EQ(sizes.n_edge_feats, 3);
  EXPECT_EQ(sizes.n_axis_extra, 3);
  const GnnGraph g = prepare_graph(r, sizes);
  EXPECT_EQ(g.robot, "arm");
  ASSERT_EQ(g.axis_cls.size(), 3u);
  // The joint axis x is the child's largest spread: column 2.
  EXPECT_EQ(g.axis_cls[0], 2);
  EXPECT_NEAR(std::abs(g.axis_reg[2]), 1.0F, 1e-4F);
  EXPECT_NEAR(std::abs(g.axis_reg[0]) + std::abs(g.axis_reg[1]), 0.0F, 1e-4F);
  EXPECT_NEAR(std::abs(g.child_frames[2]), 1.0, 1e-4);  // row-major: element (0, 2) is column 2's x
  // A zero axis takes class 0.
  EXPECT_EQ(g.axis_cls[2], 0);
  // The candidate axis -y lies along column 1, sign made positive.
  ASSERT_TRUE(g.inputs.axis_extra);
  EXPECT_EQ(g.inputs.n_axis_extra, 3);
  EXPECT_NEAR((*g.inputs.axis_extra)[1], 0.5F, 1e-4F);
  EXPECT_NEAR(std::abs((*g.inputs.axis_extra)[0]) + std::abs((*g.inputs.axis_extra)[2]), 0.0F, 1e-4F);
  const vt_gnn_graph view = g.view();
  EXPECT_EQ(view.axis_extra, g.inputs.axis_extra->data());
  EXPECT_EQ(view.actuated, g.actuated->data());
  EXPECT_EQ(view.n_edges, 3);
}

TEST(GnnTraining, TheFirstGraphDecidesTheOptionalInputs) {
  GraphSpec bare;
  bare.cand_axis = false;
  bare.edge_feats = false;
  const GnnSizes sizes = graph_sizes(graph_record(bare));
  EXPECT_EQ(sizes.n_axis_extra, 0);
  EXPECT_EQ(sizes.n_edge_feats, 0);
  // A later graph with both still gives the network neither.
  const GnnGraph later = prepare_graph(graph_record({}), sizes);
  EXPECT_FALSE(later.inputs.axis_extra);
  EXPECT_FALSE(later.inputs.edge_feats);
  EXPECT_EQ(later.view().edge_feats, nullptr);
  // Without "edge_actuated" the graph has no actuation target.
  GraphSpec quiet;
  quiet.actuated = false;
  EXPECT_EQ(prepare_graph(graph_record(quiet), graph_sizes(graph_record({}))).view().actuated, nullptr);
}

TEST(GnnTraining, RefusedGraphsAreNamed) {
  struct Case {
    const char* what;
    GraphSpec spec;
    const char* message;
  };
  const GraphSpec no_edges = edgeless("lonely");
  GraphSpec outside;
  outside.edges = {0, 1, 1, 3, 0, 2};
  GraphSpec bad_type;
  bad_type.edge_type = {4, 0, -1};
  GraphSpec no_feats;
  no_feats.edge_feats = false;
  GraphSpec no_axes;
  no_axes.cand_axis = false;
  const std::vector<Case> cases = {
      {"no candidate edges", no_edges, "robot 'lonely' has no candidate edges"},
      {"an edge outside the nodes", outside, "edge 1 names node 3, outside 0..2"},
      {"a joint type outside the classes", bad_type, "joint edge 0 of type 4"},
      {"edge features missing after a first graph with them", no_feats, "lacks the 3 edge features"},
      {"candidate axes missing after a first graph with them", no_axes, "no array 'node_cand_axis'"},
  };
  const GnnSizes sizes = graph_sizes(graph_record({}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      prepare_graph(graph_record(c.spec), sizes);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

std::vector<npz::ArrayRecord> small_corpus(int n) {
  std::vector<npz::ArrayRecord> out;
  for (int i = 0; i < n; ++i) {
    GraphSpec s;
    s.robot = "robot" + std::to_string(i);
    if (i % 2 == 1) s.edge_type = {3, 2, -1};
    out.push_back(graph_record(s));
    out.back().fields["robot_id"] = i;
  }
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A run that cannot train refuses before anything is read or written.
TEST(GnnTraining, ArgumentsThatCannotTrainWriteNothing) {
  test_support::TempDir tmp;
  npz::write_records(tmp.path() / "graphs.npz", small_corpus(4));
  const fs::path out = tmp.path() / "out";
  EXPECT_THROW(train_gnn(tmp.path() / "graphs.npz", out, 0), std::runtime_error);
  EXPECT_THROW(train_gnn(tmp.path() / "graphs.npz", out, 5, 0, 0), std::runtime_error);
  EXPECT_THROW(train_gnn(tmp.path() / "graphs.npz", out, 5, 0, 8, 1.0, "gpu"), std::runtime_error);
  EXPECT_FALSE(fs::exists(out));
}

// A network that answers prismatic on every edge is right on the one
// prismatic joint of each odd graph: 2 of the 8 joint edges of four graphs.
TEST(GnnTraining, TypeAccuracyOfACheckpointOnAGraphFile) {
  const vt_torch_api* api = testing::gnn_plugin();
  if (api == nullptr) GTEST_SKIP() << "no tensor plugin with the graph network beside libvantorel";
  test_support::TempDir tmp;
  const fs::path graphs = tmp.path() / "graphs.npz";
  npz::write_records(graphs, small_corpus(4));
  testing::GnnBiases prismatic;
  prismatic.type = {0, 0, 0, 4};
  testing::write_biased_gnn(*api, tmp.path(), prismatic, true, 4, 3, 3);
  EXPECT_EQ(gnn_type_accuracy(tmp.path() / kGnnCheckpoint, graphs), 0.25);
  EXPECT_EQ(gnn_type_accuracy(tmp.path() / "none.pt", graphs), std::nullopt);
  EXPECT_EQ(gnn_type_accuracy(tmp.path() / kGnnCheckpoint, tmp.path() / "none.npz"), std::nullopt);
}

TEST(GnnTraining, TrainsMeasuresAndWritesRepeatably) {
  if (testing::gnn_plugin() == nullptr) GTEST_SKIP() << "no tensor plugin with the graph network beside libvantorel";
  test_support::TempDir tmp;
  const fs::path graphs = tmp.path() / "graphs.npz";
  npz::write_records(graphs, small_corpus(5));
  const Json metrics = train_gnn(graphs, tmp.path() / "a", 3, 0, 8, 1.5, "auto");
  const std::vector<std::string> keys = {"device", "epochs", "width", "gamma", "n_edge_feats", "n_axis_extra",
                                         "n_train_graphs", "n_test_graphs", "structure_precision", "structure_recall",
                                         "type_accuracy", "type_macro_recall", "type_recall_by_class",
                                         "axis_line_accuracy", "axis_median_deg", "axis_median_deg_reghead",
                                         "axis_median_deg_classhead", "axis_head_used", "actuated_accuracy"};
  std::vector<std::string> got;
  for (const auto& [key, value] : metrics.items()) got.push_back(key);
  EXPECT_EQ(got, keys);
  EXPECT_EQ(metrics["n_train_graphs"], 4);
  EXPECT_EQ(metrics["n_test_graphs"], 1);
  EXPECT_EQ(metrics["n_edge_feats"], 3);
  EXPECT_EQ(metrics["n_axis_extra"], 3);
  EXPECT_EQ(metrics["gamma"], 1.5);
  const fs::path models = tmp.path() / "a" / "models";
  EXPECT_EQ(slurp(models / kGnnMetrics), util::json_dumps(metrics, {.indent = 2}));
  EXPECT_TRUE(gnn_available(models));
  // The same file and seed give the same bytes.
  train_gnn(graphs, tmp.path() / "b", 3, 0, 8, 1.5, "auto");
  EXPECT_EQ(slurp(models / kGnnCheckpoint), slurp(tmp.path() / "b" / "models" / kGnnCheckpoint));
  EXPECT_EQ(slurp(models / kGnnMetrics), slurp(tmp.path() / "b" / "models" / kGnnMetrics));
}

TEST(GnnTraining, FilesThatCannotTrainWriteNothing) {
  if (testing::gnn_plugin() == nullptr) GTEST_SKIP() << "no tensor plugin with the graph network beside libvantorel";
  test_support::TempDir tmp;
  struct Case {
    const char* what;
    std::vector<npz::ArrayRecord> records;
    const char* message;
  };
  std::vector<npz::ArrayRecord> with_empty = small_corpus(3);
  with_empty.push_back(graph_record(edgeless("hollow")));
  const std::vector<Case> cases = {
      {"no graphs", {}, "holds no graphs"},
      {"one graph, held out", small_corpus(1), "no training graphs"},
      {"a graph without candidate edges", with_empty, "robot 'hollow' has no candidate edges"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    npz::write_records(tmp.path() / "graphs.npz", c.records);
    try {
      train_gnn(tmp.path() / "graphs.npz", tmp.path() / "out", 2, 0, 8);
      ADD_FAILURE() << "trained";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "out"));
  }
}

}  // namespace
}  // namespace vantorel::ml
