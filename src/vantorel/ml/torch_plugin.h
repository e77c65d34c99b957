#pragma once
// The tensor-library plugin, opened on first use from the directory of
// libvantorel itself (never from a search path or an environment variable),
// so that no process loads libtorch unless it trains a network (inference
// runs the checkpoints on Eigen, ml/networks.h).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vantorel/ml/torch_plugin_abi.h"

namespace vantorel::ml {

// The plugin's function table, or nullptr when the plugin is absent, cannot
// be opened or speaks another table version. Opened once per process.
const vt_torch_api* torch_plugin();

// The tensor library's version text, or none without the plugin.
std::optional<std::string> torch_version();

// Where the plugin is looked for.
std::filesystem::path torch_plugin_path();

// Throws std::runtime_error with the plugin's message when `status` is not 0.
void check_plugin_call(int status, const vt_error& err);

// The plugin for a training run and the run's device ("auto" resolved to
// "cuda" when the plugin has it, else "cpu"). Throws std::runtime_error when
// epochs or width is below 1, the device is not "cpu", "cuda" or "auto", or
// the plugin (with `network`, for the message) is not available.
struct TrainingPlugin {
  const vt_torch_api* api = nullptr;
  std::string device;
};
TrainingPlugin training_plugin(std::int64_t epochs, std::int64_t width, const std::string& device, const char* network);

// A network owned through the plugin's free function.
struct PointNetDeleter {
  const vt_torch_api* api = nullptr;
  void operator()(vt_pointnet* net) const;
};
using PointNetPtr = std::unique_ptr<vt_pointnet, PointNetDeleter>;

struct GnnDeleter {
  const vt_torch_api* api = nullptr;
  void operator()(vt_gnn* net) const;
};
using GnnPtr = std::unique_ptr<vt_gnn, GnnDeleter>;

struct SegmentGnnDeleter {
  const vt_torch_api* api = nullptr;
  void operator()(vt_segment_gnn* net) const;
};
using SegmentGnnPtr = std::unique_ptr<vt_segment_gnn, SegmentGnnDeleter>;

struct PointAeDeleter {
  const vt_torch_api* api = nullptr;
  void operator()(vt_point_ae* ae) const;
};
using PointAePtr = std::unique_ptr<vt_point_ae, PointAeDeleter>;

}  // namespace vantorel::ml

// The module at large (its place in the map, its rules and what it leans on):
//
// `libvantorel_torch.so`, the one place that links libtorch: the learned networks on its C++
// frontend (`pointnet`: the point-cloud joint network, its loss and training loop; `gnn`: the
// assembly graph network `AssemblyGNN`, its "joint_gnn.pt" (strict except the two optional heads),
// the focal type loss and the checked conversion of the C graph arrays; `gnn_train`: its per-graph
// training loop and nested loss terms; `segment_gnn`: the segmentation network `SegmentGNN` and
// "segment_gnn.pt" (strict), `segment_train`: its class-weighted training on rotated clouds;
// `point_ae`: the masked point autoencoder, its chunked chamfer loss, one pretraining step and the
// encoder's checkpoint), what they share (`parameters`: saved parameter names, strict loading,
// one-parameter overwrite; `rotations`: random training rotations; `graph_layers`: graph input
// checks and mean-message passing; `device`: the training device and visiting-order checks) and
// the checkpoint file every network uses (`checkpoint`: one plain dictionary through libtorch's
// pickle archive, every member's CRC-32 checked by libzip before it is read, typed getters,
// written to a temporary file and renamed); exports only the C table of
// `vantorel/ml/torch_plugin_abi.h`; built beside `libvantorel`, which opens it with `dlopen` only
// to train (inference reads the same checkpoints on Eigen, `ml/networks`), so a conversion never
// loads libtorch (a test reads libvantorel's DT_NEEDED, another a converting child's loader log);
// its own tests build into `vantorel_torch_tests`.
