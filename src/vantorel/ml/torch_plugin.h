#pragma once
// The tensor-library plugin, opened on first use from the directory of
// libvantorel itself (never from a search path or an environment variable),
// so that no process loads libtorch unless it uses a learned network.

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
