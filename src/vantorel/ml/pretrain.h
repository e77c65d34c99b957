#pragma once
// Pretraining of a point encoder without labels: a masked point autoencoder
// (in the tensor plugin) learns to rebuild whole clouds from clouds with a
// random part of their points moved to the origin, scored by the symmetric
// chamfer distance; the encoder's weights are saved as
// "pointnet_pretrained.pt". Every permutation and mask is drawn here from one
// seeded generator, the weights from the plugin's generator seeded alike.
// No other part of the system reads the checkpoint.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::ml {

// N clouds of P points, x y z per point, row-major.
struct PointClouds {
  std::vector<float> values;  // N x P x 3
  std::int64_t n = 0;
  std::int64_t p = 0;
};

// The result: n_clouds, n_points, recon_loss (the last step's loss before its
// update) and out (the checkpoint path).
struct PretrainResult {
  std::int64_t n_clouds = 0;
  std::int64_t n_points = 0;
  double recon_loss = 0.0;
  std::filesystem::path out;
  Json to_json() const;
};

// `shape` and `values` of an array as clouds: exactly three axes, the last of
// 3, at least one cloud (and at least one point). Throws
// std::invalid_argument "clouds must be (N, P, 3) and non-empty" otherwise.
PointClouds as_point_clouds(const std::vector<double>& values, const std::vector<std::int64_t>& shape);

// Trains a fresh autoencoder (width `width`, decoding P points) for `epochs`
// steps, each over all clouds in a new random order with every point hidden
// with probability `mask_ratio`, then writes the checkpoint (parents
// created, replaced atomically): "encoder_state" (the encoder's three linear
// layers, keys "0.*", "2.*", "4.*"), "width", "n_points", "recon_loss",
// "pretext" = "masked-chamfer". Throws std::runtime_error when epochs is
// below 1 (no step would be taken) or the tensor plugin is absent, and the
// plugin's errors; nothing is written then.
PretrainResult pretrain_encoder_masked(const PointClouds& clouds, const std::filesystem::path& out_path,
                                       std::int64_t epochs = 30, double mask_ratio = 0.4, std::int64_t width = 256,
                                       std::uint64_t seed = 0, const std::string& device = "cpu");

}  // namespace vantorel::ml
