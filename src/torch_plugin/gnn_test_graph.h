#pragma once
// Test fixture: one assembly graph held in plain arrays and handed to the
// network as the C struct libvantorel passes.

#include <cstdint>
#include <vector>

#include "vantorel/ml/torch_plugin_abi.h"

namespace vantorel::torch_plugin::testing {

struct ArrayGraph {
  std::int64_t n = 0, p = 8, e = 0;
  std::vector<float> points, feats, edge_feats, axis_extra, axis_reg;
  std::vector<std::int64_t> edges, edge_type, axis_cls;
  std::vector<std::uint8_t> is_joint, articulated, actuated;
  bool with_edge_feats = true, with_axis_extra = true, with_actuated = true;

  vt_gnn_graph view() const {
    vt_gnn_graph g{};
    g.node_points = points.data();
    g.n_nodes = n;
    g.n_points = p;
    g.node_feats = feats.data();
    g.edges = edges.data();
    g.n_edges = e;
    g.edge_feats = with_edge_feats ? edge_feats.data() : nullptr;
    g.axis_extra = with_axis_extra ? axis_extra.data() : nullptr;
    g.is_joint = is_joint.data();
    g.edge_type = edge_type.data();
    g.axis_cls = axis_cls.data();
    g.axis_reg = axis_reg.data();
    g.articulated = articulated.data();
    g.actuated = with_actuated ? actuated.data() : nullptr;
    return g;
  }
};

}  // namespace vantorel::torch_plugin::testing
