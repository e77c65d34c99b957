#include "torch_plugin/gnn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "torch_plugin/gnn_test_graph.h"
#include "torch_plugin/parameters.h"
#include "torch_plugin/test_files.h"

namespace vantorel::torch_plugin {
namespace {

using Shape = std::vector<std::int64_t>;

using testing::ArrayGraph;

std::vector<float> random_floats(std::int64_t count, std::uint64_t seed) {
  torch::manual_seed(seed);
  const torch::Tensor t = torch::randn({count});
  return {t.data_ptr<float>(), t.data_ptr<float>() + count};
}

// n nodes, every pair (i, i+1) a candidate, no targets set.
ArrayGraph chain_graph(std::int64_t n, std::int64_t n_feats, std::int64_t n_edge_feats, std::uint64_t seed) {
  ArrayGraph g;
  g.n = n;
  g.e = std::max<std::int64_t>(n - 1, 0);
  g.points = random_floats(n * g.p * 3, seed);
  g.feats = random_floats(n * n_feats, seed + 1);
  for (std::int64_t i = 0; i + 1 < n; ++i) g.edges.insert(g.edges.end(), {i, i + 1});
  g.edge_feats = random_floats(g.e * n_edge_feats, seed + 2);
  g.axis_extra = random_floats(g.e * 3, seed + 3);
  g.axis_reg.assign(static_cast<std::size_t>(g.e * 3), 0.0F);
  g.edge_type.assign(static_cast<std::size_t>(g.e), 0);
  g.axis_cls.assign(static_cast<std::size_t>(g.e), 0);
  g.is_joint.assign(static_cast<std::size_t>(g.e), 0);
  g.articulated.assign(static_cast<std::size_t>(g.e), 0);
  g.actuated.assign(static_cast<std::size_t>(g.e), 0);
  return g;
}

TEST(AssemblyGNN, ParameterLayoutFollowsTheConfiguration) {
  struct Case {
    std::int64_t n_edge_feats, n_axis_extra;
  };
  const std::int64_t w = 16, f = 7;
  for (const Case c : {Case{3, 3}, Case{0, 0}}) {
    SCOPED_TRACE("n_edge_feats " + std::to_string(c.n_edge_feats));
    AssemblyGNN net(GnnConfig{f, w, c.n_edge_feats, c.n_axis_extra});
    const std::vector<std::pair<std::string, Shape>> expected = {
        {"enc.0.weight", {64, 3}},
        {"enc.0.bias", {64}},
        {"enc.2.weight", {128, 64}},
        {"enc.2.bias", {128}},
        {"enc.4.weight", {w, 128}},
        {"enc.4.bias", {w}},
        {"node0.0.weight", {w, w + f}},
        {"node0.0.bias", {w}},
        {"mp.0.0.weight", {w, 2 * w}},
        {"mp.0.0.bias", {w}},
        {"mp.1.0.weight", {w, 2 * w}},
        {"mp.1.0.bias", {w}},
        {"edge.0.weight", {w, 2 * w + c.n_edge_feats}},
        {"edge.0.bias", {w}},
        {"struct_head.weight", {1, w}},
        {"struct_head.bias", {1}},
        {"type_head.weight", {4, w}},
        {"type_head.bias", {4}},
        {"axis_head.weight", {3, w + c.n_axis_extra}},
        {"axis_head.bias", {3}},
        {"axis_reg_head.weight", {3, w + c.n_axis_extra}},
        {"axis_reg_head.bias", {3}},
        {"actuated_head.weight", {1, w}},
        {"actuated_head.bias", {1}},
    };
    const NamedTensors params = named_parameters(net);
    ASSERT_EQ(params.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(params[k].first, expected[k].first);
      EXPECT_EQ(params[k].second.sizes().vec(), expected[k].second) << expected[k].first;
    }
    EXPECT_TRUE(net->buffers().empty());
  }
  EXPECT_THROW(AssemblyGNN(GnnConfig{7, 0, 0, 0}), std::invalid_argument);
  EXPECT_THROW(AssemblyGNN(GnnConfig{7, 16, -1, 0}), std::invalid_argument);
  EXPECT_THROW(AssemblyGNN(GnnConfig{INT64_MAX - 4, 16, 0, 0}), std::invalid_argument);
  EXPECT_THROW(AssemblyGNN(GnnConfig{7, std::int64_t{1} << 62, 0, 0}), std::invalid_argument);
}

TEST(AssemblyGNN, OutputShapesIncludingAGraphWithoutEdges) {
  struct Case {
    std::int64_t n_edge_feats, n_axis_extra, nodes;
  };
  for (const Case c : {Case{3, 3, 6}, Case{0, 0, 6}, Case{3, 3, 1}, Case{0, 3, 1}, Case{3, 0, 0}}) {
    SCOPED_TRACE("nodes " + std::to_string(c.nodes) + ", edge feats " + std::to_string(c.n_edge_feats));
    torch::manual_seed(1);
    AssemblyGNN net(GnnConfig{5, 16, c.n_edge_feats, c.n_axis_extra});
    const ArrayGraph g = chain_graph(c.nodes, 5, c.n_edge_feats, 2);
    const GnnOutputs out = evaluate(net, graph_tensors(g.view(), net->config, torch::kCPU, false));
    const std::int64_t e = g.e;
    EXPECT_EQ(out.struct_logit.sizes().vec(), (Shape{e}));
    EXPECT_EQ(out.type_logits.sizes().vec(), (Shape{e, 4}));
    EXPECT_EQ(out.axis_logits.sizes().vec(), (Shape{e, 3}));
    EXPECT_EQ(out.axis_reg.sizes().vec(), (Shape{e, 3}));
    EXPECT_EQ(out.actuated.sizes().vec(), (Shape{e}));
  }
}

// Width 1 with hand-set weights: the encoder gives 0, node states start as
// the one feature, each layer replaces a state by its neighbours' mean, the
// edge state is h[first] + 10 h[second] and reaches every head; the axis
// heads read the candidate-axis input alone.
AssemblyGNN tiny_network() {
  AssemblyGNN net(GnnConfig{1, 1, 0, 3});
  torch::NoGradGuard no_grad;
  for (auto& p : net->parameters()) p.zero_();
  const auto set = [&](const std::string& name, std::vector<float> values) {
    set_parameter(*net, name, values.data(), static_cast<std::int64_t>(values.size()));
  };
  set("node0.0.weight", {0.0F, 1.0F});
  set("mp.0.0.weight", {0.0F, 1.0F});
  set("mp.1.0.weight", {0.0F, 1.0F});
  set("edge.0.weight", {1.0F, 10.0F});
  set("struct_head.weight", {1.0F});
  set("type_head.weight", {1.0F, 2.0F, 3.0F, 4.0F});
  set("actuated_head.weight", {-1.0F});
  set("axis_head.weight", {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  set("axis_reg_head.weight", {0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2});
  net->eval();
  return net;
}

TEST(AssemblyGNN, SettingAParameterChecksNameSizeAndValues) {
  AssemblyGNN net = tiny_network();
  const std::vector<float> four = {1.0F, 2.0F, 3.0F, 4.0F};
  EXPECT_THROW(set_parameter(*net, "type_head.weight", four.data(), 3), std::invalid_argument);
  EXPECT_THROW(set_parameter(*net, "mp.2.0.weight", four.data(), 2), std::invalid_argument);
  // The C table hands its caller's pointer through unchecked.
  EXPECT_THROW(set_parameter(*net, "type_head.weight", nullptr, 4), std::invalid_argument);
  set_parameter(*net, "type_head.weight", four.data(), 4);
  EXPECT_TRUE(torch::equal(net->type_head->weight.flatten(), torch::tensor(four)));
}

TEST(AssemblyGNN, MessagesFlowBothWaysAlongEveryEdge) {
  AssemblyGNN net = tiny_network();
  torch::NoGradGuard no_grad;
  const torch::Tensor pts = torch::randn({4, 5, 3});
  const torch::Tensor feats = torch::tensor({1.0F, 2.0F, 4.0F, 7.0F}).reshape({4, 1});
  // Chain 0-1-2 and an isolated node 3. Layer one: (2, 2.5, 2, 0); layer
  // two: (2.5, 2, 2.5, 0). One-way messages would give other values.
  const torch::Tensor edges = torch::tensor({0, 1, 1, 2}, torch::kLong).reshape({2, 2});
  const torch::Tensor extra = torch::tensor({1.0F, -2.0F, 3.0F, 0.5F, 0.0F, -1.0F}).reshape({2, 3});
  const GnnOutputs out = net->forward(pts, feats, edges, std::nullopt, extra);
  EXPECT_TRUE(torch::allclose(out.struct_logit, torch::tensor({22.5F, 27.0F})));
  EXPECT_TRUE(torch::allclose(out.type_logits[1], torch::tensor({27.0F, 54.0F, 81.0F, 108.0F})));
  EXPECT_TRUE(torch::allclose(out.actuated, torch::tensor({-22.5F, -27.0F})));
  EXPECT_TRUE(torch::equal(out.axis_logits, extra));
  EXPECT_TRUE(torch::equal(out.axis_reg, 2 * extra));

  // Swapping one edge's ends keeps the node states but reorders its input.
  const GnnOutputs swapped = net->forward(pts, feats, edges.flip(1), std::nullopt, extra);
  EXPECT_TRUE(torch::allclose(swapped.struct_logit, torch::tensor({27.0F, 22.5F})));
  // A self-edge sends two messages to its node: the mean is its own state.
  const GnnOutputs self = net->forward(pts, feats, torch::tensor({3, 3}, torch::kLong).reshape({1, 2}));
  EXPECT_TRUE(torch::allclose(self.struct_logit, torch::tensor({77.0F})));

  // Without the candidate-axis input the axis heads see zeros; the other
  // heads do not change.
  const GnnOutputs absent = net->forward(pts, feats, edges);
  EXPECT_TRUE(torch::equal(absent.axis_logits, torch::zeros({2, 3})));
  EXPECT_TRUE(torch::equal(absent.struct_logit, out.struct_logit));
  EXPECT_TRUE(torch::equal(absent.type_logits, out.type_logits));
}

TEST(AssemblyGNN, EvaluationRepeatsAndTrainingModeDropsOut) {
  torch::manual_seed(5);
  AssemblyGNN net(GnnConfig{5, 32, 3, 3});
  const ArrayGraph g = chain_graph(12, 5, 3, 9);
  const GnnGraphTensors t = graph_tensors(g.view(), net->config, torch::kCPU, false);
  const GnnOutputs a = evaluate(net, t), b = evaluate(net, t);
  EXPECT_TRUE(torch::equal(a.type_logits, b.type_logits));
  net->train();
  torch::NoGradGuard no_grad;
  const GnnOutputs c = net->forward(t.node_points, t.node_feats, t.edges, t.edge_feats, t.axis_extra);
  EXPECT_FALSE(torch::equal(a.type_logits, c.type_logits));
}

// The library shares one loaded network between the threads that convert
// assemblies; a pass must only read it.
TEST(AssemblyGNN, ConcurrentPassesOverOneNetworkAgree) {
  torch::manual_seed(6);
  AssemblyGNN net(GnnConfig{5, 32, 3, 3});
  net->eval();
  const ArrayGraph g = chain_graph(30, 5, 3, 11);
  const GnnOutputs expected = evaluate(net, graph_tensors(g.view(), net->config, torch::kCPU, false));
  std::atomic<int> differing{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        const GnnOutputs out = evaluate(net, graph_tensors(g.view(), net->config, torch::kCPU, false));
        if (!torch::equal(out.type_logits, expected.type_logits) || !torch::equal(out.axis_reg, expected.axis_reg)) {
          ++differing;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(differing.load(), 0);
  EXPECT_FALSE(net->is_training());
}

TEST(AssemblyGNN, RejectsEdgesOutsideTheGraphBeforeIndexing) {
  AssemblyGNN net = tiny_network();
  const torch::Tensor pts = torch::zeros({3, 2, 3}), feats = torch::zeros({3, 1});
  for (const std::vector<std::int64_t>& bad : {std::vector<std::int64_t>{0, 1, 1, 3}, {0, 1, -1, 2}}) {
    try {
      net->forward(pts, feats, torch::tensor(bad, torch::kLong).reshape({2, 2}));
      FAIL() << "an edge outside the graph was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("edge 1 joins nodes"), std::string::npos) << e.what();
    }
  }
  ArrayGraph g = chain_graph(3, 1, 0, 1);
  g.edges[3] = 7;
  EXPECT_THROW(graph_tensors(g.view(), net->config, torch::kCPU, false), std::invalid_argument);
}

TEST(AssemblyGNN, RefusesArraySizesWhoseCountOverflows) {
  AssemblyGNN net = tiny_network();
  const ArrayGraph g = chain_graph(3, 1, 0, 1);
  struct Case {
    std::int64_t nodes, points, edges;
  };
  const std::int64_t big = std::int64_t{1} << 62;
  for (const Case c : {Case{big, 4, 2}, Case{std::int64_t{1} << 32, std::int64_t{1} << 32, 2}, Case{3, 8, big}}) {
    SCOPED_TRACE(std::to_string(c.nodes) + " nodes, " + std::to_string(c.points) + " points");
    vt_gnn_graph v = g.view();
    v.n_nodes = c.nodes;
    v.n_points = c.points;
    v.n_edges = c.edges;
    EXPECT_THROW(graph_tensors(v, net->config, torch::kCPU, false), std::invalid_argument);
  }
}

TEST(AssemblyGNN, EdgeFeaturesAreRequiredExactlyWhenTheNetworkTakesThem) {
  torch::manual_seed(2);
  AssemblyGNN with(GnnConfig{5, 8, 3, 0});
  AssemblyGNN without(GnnConfig{5, 8, 0, 0});
  ArrayGraph g = chain_graph(4, 5, 3, 3);
  g.with_edge_feats = false;
  EXPECT_THROW(graph_tensors(g.view(), with->config, torch::kCPU, false), std::invalid_argument);
  const GnnOutputs a = evaluate(without, graph_tensors(g.view(), without->config, torch::kCPU, false));
  g.with_edge_feats = true;
  const GnnOutputs b = evaluate(without, graph_tensors(g.view(), without->config, torch::kCPU, false));
  EXPECT_TRUE(torch::equal(a.struct_logit, b.struct_logit));
  const torch::Tensor pts = torch::zeros({4, 2, 3}), feats = torch::zeros({4, 5});
  const torch::Tensor edges = torch::tensor({0, 1}, torch::kLong).reshape({1, 2});
  EXPECT_THROW(with->forward(pts, feats, edges, torch::zeros({1, 2})), std::invalid_argument);
  EXPECT_THROW(with->forward(pts, torch::zeros({4, 4}), edges, torch::zeros({1, 3})), std::invalid_argument);
}

TEST(FocalLoss, ReducesToCrossEntropyAndDividesByTheExampleCount) {
  namespace F = torch::nn::functional;
  torch::manual_seed(3);
  const torch::Tensor logits = torch::randn({6, 4}, torch::kFloat64);
  const torch::Tensor target = torch::tensor({0, 1, 1, 3, 2, 1}, torch::kLong);
  const torch::Tensor ones = torch::ones({4}, torch::kFloat64);
  EXPECT_NEAR(focal_ce(logits, target, ones, 0.0).item<double>(), F::cross_entropy(logits, target).item<double>(),
              1e-12);
  const torch::Tensor w = torch::tensor({1.875, 0.3125, 3.75, 18.75}, torch::kFloat64);
  const double weighted = F::cross_entropy(logits, target, F::CrossEntropyFuncOptions().weight(w)).item<double>();
  const double sum_w = w.index_select(0, target).sum().item<double>();
  EXPECT_NEAR(focal_ce(logits, target, w, 0.0).item<double>(), weighted * sum_w / 6.0, 1e-12);
  // Focusing only ever shrinks a term, and a certain example costs nothing.
  EXPECT_LT(focal_ce(logits, target, ones, 1.5).item<double>(), focal_ce(logits, target, ones, 0.0).item<double>());
  const torch::Tensor certain = torch::tensor({{0.0, 200.0, -200.0, -200.0}}, torch::kFloat64);
  EXPECT_EQ(focal_ce(certain, torch::tensor({1}, torch::kLong), ones, 1.5).item<double>(), 0.0);
  // With gamma 1: -(1 - p) log p for the one example.
  const torch::Tensor half = torch::tensor({{0.0, 0.0}}, torch::kFloat64);
  EXPECT_NEAR(focal_ce(half, torch::tensor({0}, torch::kLong), torch::ones({2}, torch::kFloat64), 1.0).item<double>(),
              0.5 * std::log(2.0), 1e-12);
  EXPECT_THROW(focal_ce(torch::zeros({0, 4}), torch::zeros({0}, torch::kLong), torch::ones({4}), 1.0),
               std::invalid_argument);
  const torch::Tensor grad_in = logits.clone().requires_grad_(true);
  focal_ce(grad_in, target, w, 1.5).backward();
  EXPECT_TRUE(grad_in.grad().defined());
}

using testing::TempFile;

TEST(GnnCheckpoint, HoldsTheEightEntriesAndReloadsExactly) {
  TempFile file;
  torch::manual_seed(4);
  AssemblyGNN net(GnnConfig{7, 16, 3, 3});
  net->eval();
  save_gnn(net, file.path, false);
  const Checkpoint ckpt = Checkpoint::load(file.path);
  EXPECT_EQ(ckpt.keys(), (std::vector<std::string>{"state_dict", "n_feats", "width", "n_edge_feats", "n_axis_extra",
                                                   "has_actuated_head", "has_axis_reg", "type_classes"}));
  EXPECT_TRUE(ckpt.get_bool("has_actuated_head"));
  EXPECT_EQ(ckpt.get_strings("type_classes"),
            (std::vector<std::string>{"fixed", "revolute", "continuous", "prismatic"}));
  const LoadedGnn loaded = load_gnn(file.path);
  EXPECT_TRUE(loaded.has_actuated_head);
  EXPECT_FALSE(loaded.has_axis_reg);
  EXPECT_FALSE(loaded.net->is_training());
  EXPECT_EQ(loaded.net->config.n_axis_extra, 3);
  const ArrayGraph g = chain_graph(9, 7, 3, 5);
  AssemblyGNN reloaded = loaded.net;
  const GnnOutputs a = evaluate(net, graph_tensors(g.view(), net->config, torch::kCPU, false));
  const GnnOutputs b = evaluate(reloaded, graph_tensors(g.view(), net->config, torch::kCPU, false));
  for (const auto& [x, y] : {std::pair{a.struct_logit, b.struct_logit},
                             {a.type_logits, b.type_logits},
                             {a.axis_logits, b.axis_logits},
                             {a.axis_reg, b.axis_reg},
                             {a.actuated, b.actuated}}) {
    EXPECT_TRUE(torch::equal(x, y));
  }
}

NamedTensors without(NamedTensors state, const std::vector<std::string>& heads) {
  std::erase_if(state, [&](const auto& entry) {
    for (const std::string& h : heads) {
      if (entry.first.rfind(h + ".", 0) == 0) return true;
    }
    return false;
  });
  return state;
}

TEST(GnnCheckpoint, DefaultsOptionalHeadsAndStrictness) {
  TempFile file;
  const NamedTensors plain = named_parameters(AssemblyGNN(GnnConfig{7, 128, 0, 0}));
  const auto write = [&](const NamedTensors* state, std::optional<std::int64_t> n_feats,
                         std::vector<std::pair<std::string, bool>> flag_values = {}) {
    Checkpoint ckpt;
    if (state != nullptr) ckpt.set_tensors("state_dict", *state);
    if (n_feats) ckpt.set_int("n_feats", *n_feats);
    for (const auto& [key, value] : flag_values) ckpt.set_bool(key, value);
    ckpt.save(file.path);
  };
  // Only the two required entries: width 128, no optional inputs, no flags.
  write(&plain, 7);
  LoadedGnn loaded = load_gnn(file.path);
  EXPECT_EQ(loaded.net->config.width, 128);
  EXPECT_EQ(loaded.net->config.n_edge_feats, 0);
  EXPECT_FALSE(loaded.has_actuated_head || loaded.has_axis_reg);

  const NamedTensors headless = without(plain, {"axis_reg_head", "actuated_head"});
  write(&headless, 7);
  loaded = load_gnn(file.path);
  EXPECT_FALSE(loaded.has_actuated_head || loaded.has_axis_reg);
  write(&headless, 7, {{"has_axis_reg", false}, {"has_actuated_head", false}});
  EXPECT_NO_THROW(load_gnn(file.path));

  struct Bad {
    const char* what;
    NamedTensors state;
    std::optional<std::int64_t> n_feats;
    std::vector<std::pair<std::string, bool>> flags;
    bool with_state = true;
  };
  NamedTensors extra = plain;
  extra.emplace_back("mp.2.0.weight", torch::zeros({128, 256}));
  NamedTensors half_head = without(plain, {"actuated_head"});
  half_head.emplace_back("actuated_head.bias", torch::zeros({1}));
  const std::vector<Bad> bad = {
      {"no n_feats", plain, std::nullopt, {}},
      {"no state_dict", {}, 7, {}, false},
      {"width disagrees with the tensors", named_parameters(AssemblyGNN(GnnConfig{7, 64, 0, 0})), 7, {}},
      {"a core layer missing", without(plain, {"type_head"}), 7, {}},
      {"axis regression claimed without its head", headless, 7, {{"has_axis_reg", true}}},
      {"actuation claimed without its head", headless, 7, {{"has_actuated_head", true}}},
      {"half a head", half_head, 7, {}},
      {"an entry of no layer", extra, 7, {}},
      {"n_feats disagrees with the tensors", plain, 5, {}},
  };
  // Sizes far beyond the stored tensors, as a damaged file may hold them,
  // fail as a damaged checkpoint before any network is built.
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::int64_t>>{
           {"n_feats", INT64_MAX - 4}, {"width", std::int64_t{1} << 20}, {"width", std::int64_t{1} << 62},
           {"n_edge_feats", INT64_MAX}, {"n_axis_extra", std::int64_t{1} << 40}}) {
    SCOPED_TRACE(key + " " + std::to_string(value));
    Checkpoint ckpt;
    ckpt.set_tensors("state_dict", plain);
    ckpt.set_int("n_feats", 7);
    ckpt.set_int(key, value);
    ckpt.save(file.path);
    EXPECT_THROW(load_gnn(file.path), CheckpointError);
  }
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    write(b.with_state ? &b.state : nullptr, b.n_feats, b.flags);
    EXPECT_THROW(load_gnn(file.path), CheckpointError);
  }
}

}  // namespace
}  // namespace vantorel::torch_plugin
