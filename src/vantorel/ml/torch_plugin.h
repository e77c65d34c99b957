#pragma once
// The tensor-library plugin, opened on first use from the directory of
// libvantorel itself (never from a search path or an environment variable),
// so that no process loads libtorch unless it uses a learned network.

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

}  // namespace vantorel::ml
