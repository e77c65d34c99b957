#include "torch_plugin/segment_gnn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "torch_plugin/parameters.h"
#include "torch_plugin/rotations.h"
#include "torch_plugin/segment_train.h"
#include "torch_plugin/test_files.h"

namespace vantorel::torch_plugin {
namespace {

using Shape = std::vector<std::int64_t>;
using testing::TempFile;

torch::Tensor long_pairs(const std::vector<std::int64_t>& flat) {
  return torch::tensor(flat, torch::kLong).reshape({-1, 2});
}

TEST(SegmentGNN, FourteenTensorsInTheCheckpointsLayout) {
  const std::int64_t w = 96, f = 7;
  for (const std::int64_t ef : {std::int64_t{3}, std::int64_t{0}}) {
    SCOPED_TRACE("n_edge_feats " + std::to_string(ef));
    SegmentGNN net(SegmentConfig{f, w, ef});
    const std::vector<std::pair<std::string, Shape>> expected = {
        {"enc.0.weight", {64, 3}},          {"enc.0.bias", {64}},          {"enc.2.weight", {w, 64}},
        {"enc.2.bias", {w}},                {"node0.0.weight", {w, w + f}}, {"node0.0.bias", {w}},
        {"mp.0.0.weight", {w, 2 * w}},      {"mp.0.0.bias", {w}},          {"mp.1.0.weight", {w, 2 * w}},
        {"mp.1.0.bias", {w}},               {"edge.0.weight", {w, 2 * w + ef}}, {"edge.0.bias", {w}},
        {"same_head.weight", {1, w}},       {"same_head.bias", {1}},
    };
    const NamedTensors params = named_parameters(net);
    ASSERT_EQ(params.size(), expected.size());
    std::int64_t count = 0;
    for (std::size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(params[k].first, expected[k].first);
      EXPECT_EQ(params[k].second.sizes().vec(), expected[k].second) << expected[k].first;
      EXPECT_EQ(params[k].second.scalar_type(), torch::kFloat32);
      count += params[k].second.numel();
    }
    EXPECT_EQ(count, ef == 3 ? 72449 : 72161);
    EXPECT_TRUE(net->buffers().empty());
  }
  EXPECT_THROW(SegmentGNN(SegmentConfig{7, 0, 0}), std::invalid_argument);
  EXPECT_THROW(SegmentGNN(SegmentConfig{7, 96, -1}), std::invalid_argument);
  EXPECT_THROW(SegmentGNN(SegmentConfig{INT64_MAX - 4, 96, 0}), std::invalid_argument);
}

// Width 1 with hand-set weights: the encoder gives 0, node states start as
// the one feature, each layer replaces a state by its neighbours' mean, and
// the logit is h[a] + h[b] (sum weight 1, difference weight `diff`).
SegmentGNN tiny_network(float diff = 0.0F) {
  SegmentGNN net(SegmentConfig{1, 1, 0});
  torch::NoGradGuard no_grad;
  for (auto& p : net->parameters()) p.zero_();
  const auto set = [&](const std::string& name, std::vector<float> values) {
    set_parameter(*net, name, values.data(), static_cast<std::int64_t>(values.size()));
  };
  set("node0.0.weight", {0.0F, 1.0F});
  set("mp.0.0.weight", {0.0F, 1.0F});
  set("mp.1.0.weight", {0.0F, 1.0F});
  set("edge.0.weight", {1.0F, diff});
  set("same_head.weight", {1.0F});
  net->eval();
  return net;
}

TEST(SegmentGNN, MeanMessagesAndARepeatedEdgeCountingTwice) {
  SegmentGNN net = tiny_network();
  torch::NoGradGuard no_grad;
  const torch::Tensor pts = torch::randn({3, 5, 3});
  const torch::Tensor feats = torch::tensor({1.0F, 2.0F, 4.0F}).reshape({3, 1});
  // Chain 0-1-2. Layer one: (2, 2.5, 2); layer two: (2.5, 2, 2.5).
  EXPECT_TRUE(torch::allclose(net->forward(pts, feats, long_pairs({0, 1, 1, 2})), torch::tensor({4.5F, 4.5F})));
  // (0, 1) listed twice: node 1 hears node 0 twice. Layer one: (2, 2, 2).
  const torch::Tensor twice = net->forward(pts, feats, long_pairs({0, 1, 0, 1, 1, 2}));
  EXPECT_TRUE(torch::allclose(twice, torch::tensor({4.0F, 4.0F, 4.0F})));
  // No candidate edge: no logit, every node keeps a zero mean.
  EXPECT_EQ(net->forward(pts, feats, torch::zeros({0, 2}, torch::kLong)).sizes().vec(), (Shape{0}));
}

TEST(SegmentGNN, BothOrientationsOfAPairScoreAlike) {
  torch::manual_seed(3);
  SegmentGNN net(SegmentConfig{7, 32, 0});
  net->eval();
  torch::NoGradGuard no_grad;
  const torch::Tensor pts = torch::randn({5, 16, 3}), feats = torch::randn({5, 7});
  const torch::Tensor logits = net->forward(pts, feats, long_pairs({0, 3, 3, 0, 1, 2, 2, 4, 4, 2}));
  // The two orientations give the edge layers the same row; the matrix
  // kernels may still round rows at different places of one batch apart in
  // the last bit (they do on AVX-512), so alike is to float rounding. An
  // orientation that reached the scores would move them far more.
  EXPECT_FLOAT_EQ(logits[0].item<float>(), logits[1].item<float>());
  EXPECT_FLOAT_EQ(logits[3].item<float>(), logits[4].item<float>());
  EXPECT_NE(logits[0].item<float>(), logits[2].item<float>());
  // Edge features given to a network that takes none change nothing.
  const torch::Tensor with = net->forward(pts, feats, long_pairs({0, 3, 3, 0, 1, 2, 2, 4, 4, 2}), torch::randn({5, 3}));
  EXPECT_TRUE(torch::equal(with, logits));
}

TEST(SegmentGNN, EvaluationRepeatsAndTrainingModeDropsOut) {
  torch::manual_seed(5);
  SegmentGNN net(SegmentConfig{7, 32, 3});
  const torch::Tensor pts = torch::randn({12, 8, 3}), feats = torch::randn({12, 7});
  std::vector<std::int64_t> flat;
  for (std::int64_t i = 0; i + 1 < 12; ++i) flat.insert(flat.end(), {i, i + 1});
  const SegmentGraphTensors g{pts, feats, long_pairs(flat), torch::randn({11, 3}), torch::Tensor()};
  const torch::Tensor a = evaluate_segment(net, g), b = evaluate_segment(net, g);
  EXPECT_TRUE(torch::equal(a, b));
  net->train();
  torch::NoGradGuard no_grad;
  EXPECT_FALSE(torch::equal(a, net->forward(g.node_points, g.node_feats, g.edges, g.edge_feats)));
}

TEST(SegmentGNN, RefusesInputsThatDoNotFit) {
  torch::manual_seed(2);
  SegmentGNN with(SegmentConfig{5, 8, 3});
  const torch::Tensor pts = torch::zeros({4, 2, 3}), feats = torch::zeros({4, 5});
  const torch::Tensor edges = long_pairs({0, 1});
  EXPECT_THROW(with->forward(pts, feats, edges), std::invalid_argument);
  EXPECT_THROW(with->forward(pts, feats, edges, torch::zeros({1, 2})), std::invalid_argument);
  EXPECT_THROW(with->forward(pts, torch::zeros({4, 4}), edges, torch::zeros({1, 3})), std::invalid_argument);
  try {
    with->forward(pts, feats, long_pairs({0, 1, 2, 4}), torch::zeros({2, 3}));
    FAIL() << "an edge outside the graph was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("edge 1 joins nodes 2 and 4"), std::string::npos) << e.what();
  }
}

torch::Tensor logits_of(SegmentGNN& net, std::int64_t ef) {
  torch::manual_seed(11);
  const torch::Tensor pts = torch::randn({6, 10, 3}), feats = torch::randn({6, 7});
  const SegmentGraphTensors g{pts, feats, long_pairs({0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 0, 5}),
                              ef > 0 ? std::optional(torch::randn({6, ef})) : std::nullopt, torch::Tensor()};
  return evaluate_segment(net, g);
}

TEST(SegmentCheckpoint, FourEntriesInOrderAndAnExactRoundTrip) {
  TempFile file;
  torch::manual_seed(4);
  SegmentGNN net(SegmentConfig{7, 64, 3});
  save_segment_gnn(net, file.path);
  const Checkpoint ckpt = Checkpoint::load(file.path);
  EXPECT_EQ(ckpt.keys(), (std::vector<std::string>{"state_dict", "n_feats", "width", "n_edge_feats"}));
  EXPECT_EQ(ckpt.get_tensors("state_dict").size(), 14U);
  SegmentGNN loaded = load_segment_gnn(file.path);
  EXPECT_FALSE(loaded->is_training());
  EXPECT_EQ(loaded->config.width, 64);
  EXPECT_EQ(loaded->config.n_edge_feats, 3);
  EXPECT_TRUE(torch::equal(logits_of(net, 3), logits_of(loaded, 3)));
}

TEST(SegmentCheckpoint, DefaultsAndStrictLoading) {
  TempFile file;
  const NamedTensors plain = named_parameters(SegmentGNN(SegmentConfig{7, 96, 0}));
  const auto write = [&](const NamedTensors* state, std::optional<std::int64_t> n_feats,
                         std::vector<std::pair<std::string, std::int64_t>> sizes = {}) {
    Checkpoint ckpt;
    if (state != nullptr) ckpt.set_tensors("state_dict", *state);
    if (n_feats) ckpt.set_int("n_feats", *n_feats);
    for (const auto& [key, value] : sizes) ckpt.set_int(key, value);
    ckpt.save(file.path);
  };
  // The two required entries alone: width 96 and no edge features.
  write(&plain, 7);
  const SegmentGNN loaded = load_segment_gnn(file.path);
  EXPECT_EQ(loaded->config.width, 96);
  EXPECT_EQ(loaded->config.n_edge_feats, 0);

  NamedTensors missing = plain;
  std::erase_if(missing, [](const auto& entry) { return entry.first == "mp.1.0.bias"; });
  NamedTensors extra = plain;
  extra.emplace_back("mp.2.0.weight", torch::zeros({96, 192}));
  const NamedTensors width64 = named_parameters(SegmentGNN(SegmentConfig{7, 64, 0}));
  struct Bad {
    const char* what;
    const NamedTensors* state;
    std::optional<std::int64_t> n_feats;
    std::vector<std::pair<std::string, std::int64_t>> sizes;
    const char* names;
  };
  const std::vector<Bad> bad = {
      {"no n_feats", &plain, std::nullopt, {}, "n_feats"},
      {"no state_dict", nullptr, 7, {}, "state_dict"},
      {"a parameter missing", &missing, 7, {}, "mp.1.0.bias"},
      {"an entry of no layer", &extra, 7, {}, "mp.2.0.weight"},
      {"written at width 64, read without its width", &width64, 7, {}, "width"},
      {"n_feats disagrees with the tensors", &plain, 5, {}, "n_feats"},
      {"edge features the tensors lack", &plain, 7, {{"n_edge_feats", 3}}, "n_edge_feats"},
      {"a width far beyond the tensors", &plain, 7, {{"width", std::int64_t{1} << 40}}, "width"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    write(b.state, b.n_feats, b.sizes);
    try {
      load_segment_gnn(file.path);
      FAIL() << "loaded";
    } catch (const CheckpointError& e) {
      EXPECT_NE(std::string(e.what()).find(b.names), std::string::npos) << e.what();
    }
  }
  // The width-64 tensors with their width load and keep their logits.
  write(&width64, 7, {{"width", 64}});
  EXPECT_EQ(load_segment_gnn(file.path)->config.width, 64);
}

TEST(SegmentRotation, ProperOrthogonalAndLengthPreserving) {
  torch::manual_seed(9);
  const torch::Tensor pts = torch::randn({4, 32, 3});
  for (int k = 0; k < 200; ++k) {
    const torch::Tensor r = qr_rotation(torch::kCPU);
    ASSERT_EQ(r.sizes().vec(), (Shape{3, 3}));
    ASSERT_EQ(r.scalar_type(), torch::kFloat32);
    EXPECT_TRUE(torch::allclose(torch::matmul(r, r.t()), torch::eye(3), 1e-5, 1e-5));
    EXPECT_NEAR(torch::linalg_det(r).item<float>(), 1.0F, 1e-5F);
    const torch::Tensor turned = torch::matmul(pts, r.t());
    EXPECT_TRUE(torch::allclose(turned.norm(2, -1), pts.norm(2, -1), 1e-5, 1e-5));
  }
  // Seeded: the same seed draws the same rotation.
  torch::manual_seed(1);
  const torch::Tensor a = qr_rotation(torch::kCPU);
  torch::manual_seed(1);
  EXPECT_TRUE(torch::equal(a, qr_rotation(torch::kCPU)));
}

// Inputs that would take no optimisation step, or a meaningless one, are
// refused before any network is built.
TEST(SegmentTraining, RefusesRunsWithoutAStep) {
  const std::vector<float> pts(2 * 4 * 3, 0.5F), feats(2 * 7, 0.1F);
  const std::vector<std::int64_t> edges = {0, 1};
  const std::vector<std::uint8_t> same = {1};
  const vt_segment_graph with_edge{pts.data(), 2, 4, feats.data(), edges.data(), 1, nullptr, same.data()};
  const vt_segment_graph without{pts.data(), 2, 4, feats.data(), nullptr, 0, nullptr, nullptr};
  const std::vector<std::int64_t> order = {0, 0};
  struct Case {
    const char* what;
    const vt_segment_graph* graph;
    std::int64_t epochs;
    float pos_weight;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no epochs", &with_edge, 0, 1.0F, "no optimisation step"},
      {"no graph with edges", &without, 2, 1.0F, "no training graph has candidate edges"},
      {"a weight of zero", &with_edge, 2, 0.0F, "class weight"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const vt_segment_train_input in{c.graph, 1, order.data(), c.epochs, 7, 8, 0, c.pos_weight, 0, "cpu"};
    try {
      train_segment_gnn(in);
      FAIL() << "trained";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // One graph with an edge trains, and the result is in evaluation mode.
  const vt_segment_train_input ok{&with_edge, 1, order.data(), 2, 7, 8, 0, 1.0F, 0, "cpu"};
  EXPECT_FALSE(train_segment_gnn(ok)->is_training());
}

}  // namespace
}  // namespace vantorel::torch_plugin
