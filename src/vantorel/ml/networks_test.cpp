// The forward passes on Eigen against the tensor plugin's, on seeded networks
// the plugin writes, over graphs that take every branch: edge features or
// none, candidate axes given or left to zeros, a repeated edge, a node
// without edges, clouds of one point.
#include "vantorel/ml/networks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "test_support/test_support.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/package_data.h"
#include "vantorel/ml/predict_gnn.h"
#include "vantorel/ml/predict_pointnet.h"
#include "vantorel/ml/predict_segment.h"
#include "vantorel/ml/torch_plugin.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;

// A macro because it declares `api` in the test's own scope and GTEST_SKIP returns from the
// function it stands in; inside a helper it would leave only the helper. The last statement has no
// semicolon, so the caller supplies it.
#define REQUIRE_PLUGIN()                                   \
  const vt_torch_api* api = torch_plugin();                \
  if (api == nullptr) GTEST_SKIP() << "no tensor plugin beside libvantorel"; \
  api->set_num_threads(2)

// As the shipped networks' test holds them: 1e-5, relative above 1.
void expect_close(const std::vector<float>& want, const std::vector<float>& got, const std::string& what) {
  // A size mismatch returns from this helper before the loop can index past the end of `got`; the
  // calling test carries on.
  ASSERT_EQ(want.size(), got.size()) << what;
  for (std::size_t k = 0; k < want.size(); ++k) {
    // A wanted value of 50 allows a difference of 5e-4, one of 0.2 allows 1e-5. A NaN on either
    // side makes the comparison false, so it fails here too.
    EXPECT_LE(std::abs(want[k] - got[k]), 1e-5F * std::max(1.0F, std::abs(want[k]))) << what << " [" << k << "]";
  }
}

// Each call advances the caller's generator, so the values depend on the seed and on every draw
// made before.
std::vector<float> normal_values(std::size_t n, std::mt19937& rng, float scale = 1.0F) {
  std::normal_distribution<float> normal(0.0F, scale);
  std::vector<float> out(n);
  for (float& v : out) v = normal(rng);
  return out;
}

// One graph to draw and the sizes of the network to run it on. `n_axis_extra` is what the graph
// network is built to take; `axis_given` says whether the graph supplies those columns.
struct GraphCase {
  const char* name;
  std::int64_t nodes, points;
  std::vector<std::int64_t> edges;  // pairs
  std::int64_t n_edge_feats;
  std::int64_t n_axis_extra;
  bool axis_given;
};

// Draws points, node features, edge features and candidate axes in that order from the shared
// generator; reordering the draws or the cases changes the later inputs. Inputs a case does not
// give are left unset.
GraphInputs random_graph(const GraphCase& c, std::int64_t n_feats, std::mt19937& rng) {
  GraphInputs g;
  g.n_nodes = c.nodes;
  g.n_points = c.points;
  g.n_feats = n_feats;
  // Two entries make one edge: the chain's twelve entries are six edges.
  g.n_edges = static_cast<std::int64_t>(c.edges.size() / 2);
  g.node_points = normal_values(static_cast<std::size_t>(c.nodes * c.points * 3), rng);
  g.node_feats = normal_values(static_cast<std::size_t>(c.nodes * n_feats), rng);
  g.edges = c.edges;
  if (c.n_edge_feats > 0) {
    g.n_edge_feats = c.n_edge_feats;
    g.edge_feats = normal_values(static_cast<std::size_t>(g.n_edges * c.n_edge_feats), rng);
  }
  if (c.axis_given) {
    g.n_axis_extra = c.n_axis_extra;
    g.axis_extra = normal_values(static_cast<std::size_t>(g.n_edges * c.n_axis_extra), rng);
  }
  return g;
}

// In the third graph, edges (0,1), (0,1) and (1,0) give nodes 0 and 1 a degree of 3 each, so
// repeats count again in the mean. Node 4 receives nothing; its degree is raised from 0 to 1 and
// its mean message stays zero.
const std::vector<GraphCase> kGraphs = {
    {"a chain with edge features and candidate axes", 6, 32, {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 0, 2}, 3, 3, true},
    {"candidate axes left out", 5, 16, {0, 1, 1, 2, 2, 3, 3, 4}, 3, 3, false},
    {"a repeated edge and a node without edges", 5, 8, {0, 1, 0, 1, 1, 0, 2, 3}, 3, 3, true},
    {"no edge features, clouds of one point", 4, 1, {0, 1, 2, 3, 1, 2}, 0, 0, false},
};

TEST(EigenNetworks, GraphNetworkAnswersAsThePlugin) {
  REQUIRE_PLUGIN();
  std::mt19937 rng(3);
  test_support::TempDir dir;
  for (const GraphCase& c : kGraphs) {
    vt_error err{};
    vt_gnn* raw = nullptr;
    // The 7 must match the feature count given to random_graph below, since forward refuses a
    // graph with any other.
    check_plugin_call(api->gnn_create(7, 24, c.n_edge_feats, c.n_axis_extra, 11, &raw, &err), err);
    const GnnPtr net(raw, GnnDeleter{api});
    check_plugin_call(api->gnn_save(raw, (dir.path() / kGnnCheckpoint).c_str(), 1, &err), err);
    const GraphModel eigen = GraphModel::load(dir.path() / kGnnCheckpoint);
    // With both flags true, load has insisted on the two optional heads, so the last two
    // comparisons test computed values and not the zeros that stand in for a missing head.
    EXPECT_TRUE(eigen.has_actuated_head && eigen.has_axis_reg);
    const GraphInputs g = random_graph(c, 7, rng);
    const GraphOutputs want = run_graph(*api, raw, g.view());
    const GraphOutputs got = eigen.forward(g);
    expect_close(want.struct_logit, got.struct_logit, std::string(c.name) + ", structure");
    expect_close(want.type_logits, got.type_logits, std::string(c.name) + ", type");
    expect_close(want.axis_logits, got.axis_logits, std::string(c.name) + ", axis class");
    expect_close(want.axis_reg, got.axis_reg, std::string(c.name) + ", axis");
    expect_close(want.actuated, got.actuated, std::string(c.name) + ", actuation");
  }
}

TEST(EigenNetworks, SegmentationNetworkAnswersAsThePlugin) {
  REQUIRE_PLUGIN();
  std::mt19937 rng(5);
  test_support::TempDir dir;
  for (const GraphCase& c : kGraphs) {
    vt_error err{};
    vt_segment_gnn* raw = nullptr;
    check_plugin_call(api->segment_create(7, 20, c.n_edge_feats, 13, &raw, &err), err);
    const SegmentGnnPtr net(raw, SegmentGnnDeleter{api});
    check_plugin_call(api->segment_save(raw, (dir.path() / kSegmentCheckpoint).c_str(), &err), err);
    const SegmentModel eigen = SegmentModel::load(dir.path() / kSegmentCheckpoint);
    const GraphInputs g = random_graph(c, 7, rng);
    // The segmentation pass never reads the candidate axes, though random_graph still draws them
    // where the case gives them.
    expect_close(run_segment(*api, raw, segment_view(g)), eigen.forward(g), c.name);
  }
}

TEST(EigenNetworks, PointCloudNetworkAnswersAsThePlugin) {
  REQUIRE_PLUGIN();
  std::mt19937 rng(9);
  test_support::TempDir dir;
  // Width 4 is the smallest load accepts and gives encoder layers of 1, 2 and 4 outputs; width 32
  // gives 8, 16 and 32.
  for (const std::int64_t width : {4, 32}) {
    vt_error err{};
    vt_pointnet* raw = nullptr;
    check_plugin_call(api->pointnet_create(10, width, 17, &raw, &err), err);
    const PointNetPtr net(raw, PointNetDeleter{api});
    // Ten values each, as load requires for ten features, and different in the two arrays so that
    // a swap would show.
    const std::vector<float> mu(10, 0.5F), sd(10, 2.0F);
    check_plugin_call(api->pointnet_save(raw, (dir.path() / kPointNetCheckpoint).c_str(), mu.data(), sd.data(), 1, &err),
                      err);
    const PointNetModel eigen = PointNetModel::load(dir.path() / kPointNetCheckpoint);
    EXPECT_EQ(eigen.feat_mu, mu);
    EXPECT_EQ(eigen.feat_sd, sd);
    EXPECT_TRUE(eigen.has_axis_reg);
    // With a single point the max-pooling returns that point's own encoding.
    for (const std::int64_t points : {1, 512}) {
      const std::vector<float> cloud = normal_values(static_cast<std::size_t>(points * 4), rng);
      const std::vector<float> feats = normal_values(10, rng);
      // The three heads share one array: type logits at 0 to 3, axis-class logits at 4 to 6, axis
      // coefficients at 7 to 9. The index in a failure message therefore tells which head differs.
      std::vector<float> want(10), got(10);
      check_plugin_call(api->pointnet_forward(raw, cloud.data(), 1, points, feats.data(), want.data(), want.data() + 4,
                                              want.data() + 7, &err),
                        err);
      eigen.forward(cloud.data(), points, feats.data(), got.data(), got.data() + 4, got.data() + 7);
      expect_close(want, got, "width " + std::to_string(width) + ", " + std::to_string(points) + " points");
    }
  }
}

// Inputs that do not fit the network are refused before any layer runs.
TEST(EigenNetworks, GraphsThatDoNotFitAreRefused) {
  REQUIRE_PLUGIN();
  test_support::TempDir dir;
  vt_error err{};
  vt_gnn* raw = nullptr;
  check_plugin_call(api->gnn_create(7, 8, 3, 3, 1, &raw, &err), err);
  const GnnPtr net(raw, GnnDeleter{api});
  check_plugin_call(api->gnn_save(raw, (dir.path() / kGnnCheckpoint).c_str(), 1, &err), err);
  const GraphModel eigen = GraphModel::load(dir.path() / kGnnCheckpoint);
  std::mt19937 rng(1);
  // Six nodes of 32 points and six edges, fitting the network in every size; each case below
  // spoils one thing in it.
  const GraphInputs good = random_graph(kGraphs[0], 7, rng);
  struct Case {
    const char* name;
    std::function<void(GraphInputs&)> edit;
    const char* message;
  };
  // Entry 3 of `edges` is the second end of edge 1 (2 * 1 + 1), and 6 is the first index past six
  // nodes. Dropping one value leaves 575 point coordinates where 6 * 32 * 3 = 576 are needed. The
  // candidate-axis width is checked in forward itself, after check_graph has passed the rest.
  const std::vector<Case> cases = {
      {"an edge past the nodes", [](GraphInputs& g) { g.edges[3] = 6; }, "edge 1 joins nodes 1 and 6, but the graph's nodes are 0..5"},
      {"a negative node", [](GraphInputs& g) { g.edges[0] = -1; }, "edge 0 joins nodes -1 and 1"},
      {"no edge features", [](GraphInputs& g) { g.edge_feats.reset(); }, "takes 3 edge features, the graph gives none"},
      {"node features of another width", [](GraphInputs& g) { g.n_feats = 6; }, "node features have 6 columns"},
      {"too few points", [](GraphInputs& g) { g.node_points.pop_back(); }, "node points do not fit"},
      {"candidate axes of another width", [](GraphInputs& g) { g.n_axis_extra = 2; }, "candidate-axis input has 2 columns"},
  };
  for (const Case& c : cases) {
    // A fresh copy each time, so that one case's edit does not reach the next.
    GraphInputs g = good;
    c.edit(g);
    try {
      eigen.forward(g);
      // Reached only when forward returned without throwing.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error& e) {
      // The expected text is a part of the message, which forward starts with "graph network
      // input: ".
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

// A conversion with the learned networks on serves them without ever opening
// the tensor plugin: the dynamic loader's own log of the child names every
// library it maps.
TEST(EigenNetworks, AConversionWithTheNetworksOnNeverOpensTheTensorPlugin) {
  test_support::TempDir dir;
  util::SpawnOptions options;
  options.program = util::program_beside_library("orvanel-urdf", "VANTOREL_CLI_PROGRAM");
  options.args = {"convert", (test_support::source_dir() / "examples/arm/arm.glb").string(), "-o",
                  (dir.path() / "out").string(), "--no-log"};
  // LD_DEBUG=files makes the dynamic loader write its log to standard error, so stderr.txt holds
  // that log beside the program's own messages. The model folder is named outright, so a value set
  // for the test process does not decide which networks serve.
  options.environment = util::environment_with({{"VANTOREL_USE_ML", "1"}, {"LD_DEBUG", "files"},
                                                {"VANTOREL_MODEL_DIR", util::package_data_path("models").string()}});
  options.stdout_file = dir.path() / "stdout.txt";
  options.stderr_file = dir.path() / "stderr.txt";
  ASSERT_EQ(util::exit_code(util::reap(util::spawn_process(options))), 0) << util::read_text_file(dir.path() / "stderr.txt");
  const std::string out = util::read_text_file(dir.path() / "stdout.txt");
  EXPECT_NE(out.find("learned joint models served"), std::string::npos) << out;
  // The report names a model only where it answered a joint: the network's
  // file exactly when a joint came from it.
  const std::string report = util::read_text_file(dir.path() / "out" / "arm.report.txt");
  const std::size_t served = report.find("learned joint models served: ");
  // Must stop the test here: substr would throw on a start of npos.
  ASSERT_NE(served, std::string::npos) << report;
  // Cuts out the rest of that line; if no newline follows, the huge length is clamped to the end
  // of the report.
  const std::string named = report.substr(served, report.find('\n', served) - served);
  // Passes when both texts are present or both absent, so it does not demand that the graph
  // network answered a joint.
  EXPECT_EQ(named.find(kGnnCheckpoint) != std::string::npos, report.find("from ml:gnn") != std::string::npos)
      << report;
  const std::string loads = util::read_text_file(dir.path() / "stderr.txt");
  // Shows that the log was really written; on an empty file the two absence checks below would
  // pass without proving anything.
  EXPECT_NE(loads.find("libvantorel.so"), std::string::npos) << "the loader's log is missing";
  EXPECT_EQ(loads.find(VT_TORCH_PLUGIN_FILE), std::string::npos);
  // Catches the tensor library being mapped by some route other than the plugin.
  EXPECT_EQ(loads.find("libtorch"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::ml
