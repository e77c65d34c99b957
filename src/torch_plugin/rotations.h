#pragma once
// Random rotations for training augmentation, shared by every network that
// learns from point clouds.

#include <cstdint>

#include <torch/torch.h>

namespace vantorel::torch_plugin {

// `b` uniformly random proper rotations (b x 3 x 3) from normal quaternions,
// drawn from the device's global generator.
torch::Tensor rand_rotations(std::int64_t b, const torch::Device& device);

// The quaternion rows (w, x, y, z; unit length) as rotation matrices.
torch::Tensor quaternion_matrices(const torch::Tensor& q);

}  // namespace vantorel::torch_plugin
