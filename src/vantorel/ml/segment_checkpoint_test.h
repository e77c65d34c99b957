#pragma once
// For tests and benchmarks: segmentation-network checkpoints written through
// the tensor plugin, seeded or with a fixed answer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/ml/predict_segment.h"
#include "vantorel/ml/torch_plugin.h"

namespace vantorel::ml::testing {

// Writes <dir>/segment_gnn.pt: a fresh network of seven node features seeded
// from `seed`; with `logit`, its edge layer zeroed so that every edge of every
// graph gets that logit.
inline void write_segment_gnn(const vt_torch_api& api, const std::filesystem::path& dir, std::int64_t width,
                              std::int64_t n_edge_feats, std::uint64_t seed, std::optional<float> logit = std::nullopt) {
  vt_error err{};
  vt_segment_gnn* raw = nullptr;
  check_plugin_call(api.segment_create(7, width, n_edge_feats, seed, &raw, &err), err);
  const SegmentGnnPtr net(raw, SegmentGnnDeleter{&api});
  const auto set = [&](const char* name, const std::vector<float>& values) {
    check_plugin_call(api.segment_set_param(raw, name, values.data(), static_cast<std::int64_t>(values.size()), &err), err);
  };
  if (logit) {
    const auto w = static_cast<std::size_t>(width);
    set("edge.0.weight", std::vector<float>(w * (2 * w + static_cast<std::size_t>(n_edge_feats)), 0.0F));
    set("edge.0.bias", std::vector<float>(w, 0.0F));
    set("same_head.bias", {*logit});
  }
  std::filesystem::create_directories(dir);
  check_plugin_call(api.segment_save(raw, (dir / kSegmentCheckpoint).c_str(), &err), err);
}

}  // namespace vantorel::ml::testing
