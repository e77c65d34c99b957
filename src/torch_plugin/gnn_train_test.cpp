#include "torch_plugin/gnn_train.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "torch_plugin/compute_lock.h"
#include "torch_plugin/gnn_test_graph.h"
#include "torch_plugin/parameters.h"

namespace vantorel::torch_plugin {
namespace {

// One small assembly: a chain of five parts joined in turn, plus two
// candidate pairs that skip a part and are no joints. A part is a rod (long
// along x; a revolute, actuated child about its third principal axis) or a
// plate (a fixed child); its first feature says which, its second where it
// sits in the chain.
testing::ArrayGraph toy_graph(int index) {
  testing::ArrayGraph g;
  g.n = 5;
  g.p = 16;
  g.edges = {0, 1, 1, 2, 2, 3, 3, 4, 0, 2, 1, 3};
  g.e = 6;
  torch::manual_seed(100 + index);
  const auto rod = [&](std::int64_t node) { return (node + index) % 2 == 1; };
  torch::Tensor pts = torch::rand({g.n, g.p, 3}) - 0.5;
  for (std::int64_t k = 0; k < g.n; ++k) {
    if (rod(k)) pts[k].select(1, 0).mul_(6.0);
    g.feats.push_back(rod(k) ? 1.0F : -1.0F);
    g.feats.push_back(static_cast<float>(k) / static_cast<float>(g.n));
  }
  g.points.assign(pts.data_ptr<float>(), pts.data_ptr<float>() + pts.numel());
  for (std::int64_t j = 0; j < g.e; ++j) {
    const bool joint = j < 4;
    const bool child_rod = rod(g.edges[static_cast<std::size_t>(2 * j + 1)]);
    const std::uint8_t moves = joint && child_rod ? 1 : 0;
    g.is_joint.push_back(joint ? 1 : 0);
    g.edge_type.push_back(moves);
    g.articulated.push_back(moves);
    g.actuated.push_back(moves);
    g.axis_cls.push_back(child_rod ? 2 : 0);
    g.axis_reg.insert(g.axis_reg.end(), {0.0F, 0.0F, child_rod ? 1.0F : 0.0F});
    g.edge_feats.insert(g.edge_feats.end(), {joint ? 1.0F : 0.0F, 0.5F, 0.0F});
    g.axis_extra.insert(g.axis_extra.end(), {0.0F, 0.0F, child_rod ? 0.9F : 0.1F});
  }
  return g;
}

struct ToySet {
  std::vector<testing::ArrayGraph> graphs;
  std::vector<vt_gnn_graph> views;
  std::vector<std::int64_t> order;
  std::vector<float> class_weights = {1.0F, 1.0F, 2.0F, 2.0F};
  vt_gnn_train_input input{};

  ToySet(int n, std::int64_t epochs, std::uint64_t seed, const std::function<void(testing::ArrayGraph&)>& edit = {}) {
    for (int i = 0; i < n; ++i) {
      graphs.push_back(toy_graph(i));
      if (edit) edit(graphs.back());
    }
    for (const testing::ArrayGraph& g : graphs) views.push_back(g.view());
    for (std::int64_t ep = 0; ep < epochs; ++ep) {
      for (int i = 0; i < n; ++i) order.push_back((i * 3 + ep) % n);
    }
    input = {views.data(), n, order.data(), epochs, 2, 16, 3, 3, class_weights.data(), 1.0, seed, "cpu"};
  }
};

double mean_loss(AssemblyGNN& net, const ToySet& set) {
  torch::NoGradGuard no_grad;
  net->eval();
  const torch::Tensor cw = torch::tensor(set.class_weights);
  double total = 0.0;
  for (const vt_gnn_graph& view : set.views) {
    const GnnTrainGraph g = train_graph(view, net->config, torch::kCPU);
    const GnnOutputs out = net->forward(g.tensors.node_points, g.tensors.node_feats, g.tensors.edges,
                                        g.tensors.edge_feats, g.tensors.axis_extra);
    total += graph_loss(out, g, cw, set.input.gamma).item<double>();
  }
  return total / static_cast<double>(set.views.size());
}

AssemblyGNN fresh_network(const vt_gnn_train_input& in) {
  torch::manual_seed(in.seed);
  return AssemblyGNN(GnnConfig{in.n_feats, in.width, in.n_edge_feats, in.n_axis_extra});
}

TEST(GnnTraining, SameSeedSameNetworkBitForBit) {
  set_intra_op_threads(2);
  const ToySet set(3, 2, 7);
  const NamedTensors a = named_parameters(train_gnn(set.input));
  const NamedTensors b = named_parameters(train_gnn(set.input));
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_TRUE(torch::equal(a[k].second, b[k].second)) << a[k].first;
  ToySet other(3, 2, 8);
  const NamedTensors c = named_parameters(train_gnn(other.input));
  EXPECT_FALSE(torch::equal(a[0].second, c[0].second));
}

TEST(GnnTraining, LossFallsOnASeparableSet) {
  set_intra_op_threads(2);
  const ToySet set(6, 40, 0);
  AssemblyGNN before = fresh_network(set.input);
  AssemblyGNN after = train_gnn(set.input);
  EXPECT_FALSE(after->is_training());
  const double start = mean_loss(before, set), end = mean_loss(after, set);
  EXPECT_LT(end, 0.5 * start) << "from " << start << " to " << end;
}

// A head whose loss term never applies takes no step at all: it keeps its
// fresh weights exactly, while the heads whose terms apply move.
TEST(GnnTraining, LossTermsNestAndAMissingTermLeavesItsHeadAlone) {
  struct Case {
    const char* what;
    std::function<void(testing::ArrayGraph&)> edit;
    std::vector<std::string> untouched;
  };
  const std::vector<std::string> heads = {"struct_head", "type_head", "axis_head", "axis_reg_head", "actuated_head"};
  const std::vector<Case> cases = {
      {"every term", {}, {}},
      {"no actuation in the records", [](testing::ArrayGraph& g) { g.with_actuated = false; }, {"actuated_head"}},
      {"joints, none articulated",
       [](testing::ArrayGraph& g) { std::fill(g.articulated.begin(), g.articulated.end(), 0); },
       {"axis_head", "axis_reg_head", "actuated_head"}},
      {"no joints: structure only",
       [](testing::ArrayGraph& g) { std::fill(g.is_joint.begin(), g.is_joint.end(), 0); },
       {"type_head", "axis_head", "axis_reg_head", "actuated_head"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToySet set(2, 2, 3, c.edit);
    const NamedTensors trained = named_parameters(train_gnn(set.input));
    const NamedTensors fresh = named_parameters(fresh_network(set.input));
    for (const std::string& head : heads) {
      const bool untouched = std::find(c.untouched.begin(), c.untouched.end(), head) != c.untouched.end();
      for (std::size_t k = 0; k < trained.size(); ++k) {
        if (trained[k].first.rfind(head + ".", 0) != 0) continue;
        EXPECT_EQ(torch::equal(trained[k].second, fresh[k].second), untouched) << trained[k].first;
      }
    }
  }
}

// A step whose graph has no joint edges leaves the joint heads exactly where
// the previous step put them: their gradients are dropped, not zeroed, so
// neither momentum nor weight decay moves them.
TEST(GnnTraining, AStepWithoutATermDoesNotMoveItsHead) {
  const ToySet one(1, 1, 4);
  ToySet two(2, 1, 4, [](testing::ArrayGraph& g) {
    if (g.feats[0] > 0.0F) std::fill(g.is_joint.begin(), g.is_joint.end(), 0);  // graph 1 only
  });
  two.order = {0, 1};
  two.input.order = two.order.data();
  const NamedTensors a = named_parameters(train_gnn(one.input));
  const NamedTensors b = named_parameters(train_gnn(two.input));
  for (std::size_t k = 0; k < a.size(); ++k) {
    const std::string& name = a[k].first;
    const bool joint_head = name.rfind("struct_head.", 0) != 0 && name.find("_head.") != std::string::npos;
    EXPECT_EQ(torch::equal(a[k].second, b[k].second), joint_head) << name;
  }
}

TEST(GnnTraining, RefusesRunsWithoutAStepAndMalformedInput) {
  struct Case {
    const char* what;
    std::function<void(ToySet&)> edit;
  };
  const std::vector<Case> cases = {
      {"zero epochs", [](ToySet& s) { s.input.epochs = 0; }},
      {"no graphs", [](ToySet& s) { s.input.n_graphs = 0; }},
      {"a graph without candidate edges", [](ToySet& s) { s.views[1].n_edges = 0; }},
      {"an edge outside its graph", [](ToySet& s) { s.graphs[0].edges[3] = 5; }},
      {"a joint type outside the classes", [](ToySet& s) { s.graphs[1].edge_type[0] = 4; }},
      {"an axis class outside 0..2",
       [](ToySet& s) {
         s.graphs[0].articulated[0] = 1;
         s.graphs[0].axis_cls[0] = 3;
       }},
      {"a visiting order outside the graphs", [](ToySet& s) { s.order[1] = 2; }},
      {"an unknown device", [](ToySet& s) { s.input.device = "tpu"; }},
      {"negative edge features", [](ToySet& s) { s.input.n_edge_feats = -3; }},
      {"negative axis extra", [](ToySet& s) { s.input.n_axis_extra = -3; }},
      {"zero width", [](ToySet& s) { s.input.width = 0; }},
      {"more steps than can be counted", [](ToySet& s) { s.input.epochs = std::int64_t{1} << 62; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToySet set(2, 1, 0);
    c.edit(set);
    EXPECT_THROW(train_gnn(set.input), std::invalid_argument);
  }
  ToySet set(2, 0, 0);
  try {
    train_gnn(set.input);
    FAIL() << "zero epochs trained";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("no optimisation step"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace vantorel::torch_plugin
