// The C table as libvantorel reaches it: the built module opened by path.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "torch_plugin/gnn_test_graph.h"
#include "vantorel/ml/torch_plugin_abi.h"

namespace {

const vt_torch_api* plugin() {
  static const vt_torch_api* api = [] {
    void* handle = ::dlopen(VT_TEST_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return static_cast<const vt_torch_api*>(nullptr);
    const auto entry = reinterpret_cast<vt_torch_entry_fn>(::dlsym(handle, VT_TORCH_ENTRY));
    return entry == nullptr ? nullptr : entry();
  }();
  return api;
}

TEST(TorchPluginTable, PointNetEntriesRefuseMissingPaths) {
  const vt_torch_api* api = plugin();
  ASSERT_NE(api, nullptr) << ::dlerror();
  vt_error err{};
  vt_pointnet* net = nullptr;
  EXPECT_NE(api->pointnet_load(nullptr, &net, &err), 0);
  EXPECT_EQ(net, nullptr);
  ASSERT_EQ(api->pointnet_create(2, 8, 0, &net, &err), 0) << err.message;
  const float stats[2] = {0.0F, 1.0F};
  EXPECT_NE(api->pointnet_save(net, nullptr, stats, stats, 0, &err), 0);
  api->pointnet_free(net);
}

TEST(TorchPluginTable, GnnEntriesRefuseMissingPaths) {
  const vt_torch_api* api = plugin();
  ASSERT_NE(api, nullptr) << ::dlerror();
  vt_error err{};
  vt_gnn* net = nullptr;
  EXPECT_NE(api->gnn_load(nullptr, &net, &err), 0);
  EXPECT_EQ(net, nullptr);
  ASSERT_EQ(api->gnn_create(7, 8, 0, 0, 0, &net, &err), 0) << err.message;
  EXPECT_NE(api->gnn_save(net, nullptr, 0, &err), 0);
  EXPECT_NE(api->gnn_set_param(net, nullptr, nullptr, 4, &err), 0);
  api->gnn_free(net);
}

// Odd graphs come back as errors or as empty answers, never as a crash.
TEST(TorchPluginTable, GnnForwardOnOddGraphs) {
  const vt_torch_api* api = plugin();
  ASSERT_NE(api, nullptr) << ::dlerror();
  vt_error err{};
  vt_gnn* net = nullptr;
  ASSERT_EQ(api->gnn_create(2, 8, 0, 0, 0, &net, &err), 0) << err.message;
  vantorel::torch_plugin::testing::ArrayGraph g;
  g.n = 2;
  g.p = 3;
  g.e = 1;
  g.points.assign(18, 0.5F);
  g.feats.assign(4, 1.0F);
  g.edges = {0, 1};
  const vt_gnn_graph whole = g.view();
  std::vector<float> s(1), t(4), a(3), r(3), act(1);
  const vt_gnn_outputs out{s.data(), t.data(), a.data(), r.data(), act.data()};
  ASSERT_EQ(api->gnn_forward(net, &whole, &out, &err), 0) << err.message;

  struct Case {
    const char* what;
    std::int64_t nodes, points, edges;
    bool null_points;
    int result;
  };
  const std::vector<Case> cases = {
      {"no points per node", 2, 0, 1, false, 1},
      {"node points missing", 2, 3, 1, true, 1},
      {"edges into an empty graph", 0, 3, 1, false, 1},
      {"an empty graph", 0, 3, 0, true, 0},
      {"nodes without edges", 2, 3, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vt_gnn_graph v = whole;
    v.n_nodes = c.nodes;
    v.n_points = c.points;
    v.n_edges = c.edges;
    if (c.null_points) v.node_points = nullptr;
    const vt_gnn_outputs none{};
    EXPECT_EQ(api->gnn_forward(net, &v, c.edges == 0 ? &none : &out, &err), c.result) << err.message;
  }
  EXPECT_NE(api->gnn_forward(net, nullptr, &out, &err), 0);
  EXPECT_NE(api->gnn_forward(net, &whole, nullptr, &err), 0);
  vt_gnn_outputs missing = out;
  missing.axis_reg = nullptr;
  EXPECT_NE(api->gnn_forward(net, &whole, &missing, &err), 0);
  api->gnn_free(net);
}

}  // namespace
