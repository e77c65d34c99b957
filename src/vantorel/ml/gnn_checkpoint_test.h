#pragma once
// For tests and benchmarks: graph-network checkpoints written through the
// tensor plugin with hand-set weights.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vantorel/ml/predict_gnn.h"
#include "vantorel/ml/torch_plugin.h"

namespace vantorel::ml::testing {

// The plugin, when it is built beside libvantorel (a table of this ABI
// version carries the graph network); nullptr otherwise.
inline const vt_torch_api* gnn_plugin() {
  const vt_torch_api* api = torch_plugin();
  if (api == nullptr) return nullptr;
  api->set_num_threads(2);
  return api;
}

// The head biases of a network whose edge state is zero on every edge, so
// that each head answers its bias whatever the assembly.
struct GnnBiases {
  float structure = 0.0F;
  std::array<float, 4> type = {0, 0, 0, 0};
  std::array<float, 3> axis = {0, 0, 0};
  std::array<float, 3> axis_reg = {0, 0, 0};
  float actuated = 0.0F;
};

inline void set_gnn_param(const vt_torch_api& api, vt_gnn* net, const std::string& name, const std::vector<float>& values) {
  vt_error err{};
  check_plugin_call(api.gnn_set_param(net, name.c_str(), values.data(), static_cast<std::int64_t>(values.size()), &err), err);
}

// Writes <dir>/joint_gnn.pt: a fresh network of the given sizes (seven node
// features) with the edge layer and the axis heads' weights zeroed and the
// head biases of `biases`.
inline void write_biased_gnn(const vt_torch_api& api, const std::filesystem::path& dir, const GnnBiases& biases,
                             bool has_axis_reg, std::int64_t width = 4, std::int64_t n_edge_feats = 0,
                             std::int64_t n_axis_extra = 0) {
  vt_error err{};
  vt_gnn* raw = nullptr;
  check_plugin_call(api.gnn_create(7, width, n_edge_feats, n_axis_extra, 0, &raw, &err), err);
  const GnnPtr net(raw, GnnDeleter{&api});
  const auto w = static_cast<std::size_t>(width);
  set_gnn_param(api, raw, "edge.0.weight", std::vector<float>(w * (2 * w + static_cast<std::size_t>(n_edge_feats)), 0.0F));
  set_gnn_param(api, raw, "edge.0.bias", std::vector<float>(w, 0.0F));
  // The axis heads also read the candidate-axis columns: their weights go too.
  const std::size_t axis_in = w + static_cast<std::size_t>(n_axis_extra);
  set_gnn_param(api, raw, "axis_head.weight", std::vector<float>(3 * axis_in, 0.0F));
  set_gnn_param(api, raw, "axis_reg_head.weight", std::vector<float>(3 * axis_in, 0.0F));
  set_gnn_param(api, raw, "struct_head.bias", {biases.structure});
  set_gnn_param(api, raw, "type_head.bias", {biases.type.begin(), biases.type.end()});
  set_gnn_param(api, raw, "axis_head.bias", {biases.axis.begin(), biases.axis.end()});
  set_gnn_param(api, raw, "axis_reg_head.bias", {biases.axis_reg.begin(), biases.axis_reg.end()});
  set_gnn_param(api, raw, "actuated_head.bias", {biases.actuated});
  std::filesystem::create_directories(dir);
  check_plugin_call(api.gnn_save(raw, (dir / kGnnCheckpoint).c_str(), has_axis_reg ? 1 : 0, &err), err);
}

}  // namespace vantorel::ml::testing
