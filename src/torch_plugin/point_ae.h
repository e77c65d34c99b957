#pragma once
// The masked point autoencoder that pretrains a point encoder without
// labels: a per-point encoder max-pooled into one vector per cloud, a
// decoder back to a fixed number of points, the symmetric chamfer distance
// as its loss, one optimisation step over a masked batch, and the encoder's
// checkpoint. Lives in the plugin only; libvantorel drives the epochs and
// draws the permutations and masks through vantorel/ml/torch_plugin_abi.h.

#include <torch/torch.h>

#include <cstdint>
#include <filesystem>
#include <memory>

namespace vantorel::torch_plugin {

inline constexpr std::int64_t kPointAeDefaultWidth = 256;

// enc: linear 3 -> 64, ReLU, 64 -> 128, ReLU, 128 -> width, ReLU (its
// parameters keyed "0.*", "2.*", "4.*"); dec: width -> 512, ReLU, 512 ->
// n_points x 3.
struct MaskedPointAEImpl : torch::nn::Module {
  // Throws std::invalid_argument for n_points or width below 1.
  MaskedPointAEImpl(std::int64_t n_points, std::int64_t width);

  // (B, P, 3) with P >= 1 -> (B, width): the per-point features' maximum
  // over each cloud, so the order of the points does not count.
  torch::Tensor encode(const torch::Tensor& pts);
  // (B, P, 3) -> (B, n_points, 3), whatever P is.
  torch::Tensor forward(const torch::Tensor& pts);

  std::int64_t n_points;
  std::int64_t width;
  torch::nn::Sequential enc{nullptr};
  torch::nn::Sequential dec{nullptr};
};
TORCH_MODULE(MaskedPointAE);

// For every point of a (B, Pa, 3) the index of its nearest point in b
// (B, Pb, 3), as (B, Pa) int64, found without gradients with at most about
// `budget` distances held at once (ties to either). Throws
// std::invalid_argument for batches of other shapes or Pb = 0.
torch::Tensor nearest_indices(const torch::Tensor& a, const torch::Tensor& b, std::int64_t budget = std::int64_t{1} << 22);

// The symmetric chamfer distance between two batches of point sets: the
// mean over a's points of the Euclidean distance to the nearest point of b,
// plus the same from b to a. The nearest points are found first
// (nearest_indices) and the distances taken on those pairs, which gives the
// value and gradient of the minimum over the full distance matrix (up to
// ties) in memory linear in B x P. A scalar through which gradients flow.
torch::Tensor chamfer(const torch::Tensor& a, const torch::Tensor& b);

// An autoencoder in training with its Adam optimiser (learning rate 1e-3)
// on one device.
struct PointAeTraining {
  // Seeds the tensor library with `seed` before building the network.
  PointAeTraining(std::int64_t n_points, std::int64_t width, std::uint64_t seed, const torch::Device& device);

  // One optimisation step: `batch` (B, n_points, 3) masked by `visible`
  // (B, n_points, bool: hidden points put at the origin), reconstructed, and
  // scored against the whole batch. Returns the loss before the update.
  double step(const torch::Tensor& batch, const torch::Tensor& visible);

  MaskedPointAE net{nullptr};
  torch::Device device;
  std::unique_ptr<torch::optim::Adam> optimiser;
};

// Writes the five entries in order: "encoder_state" (the encoder's
// parameters only), "width", "n_points", "recon_loss", "pretext"
// ("masked-chamfer"). Atomic; throws CheckpointError.
void save_point_ae(const MaskedPointAE& net, const std::filesystem::path& path, double recon_loss);

}  // namespace vantorel::torch_plugin
