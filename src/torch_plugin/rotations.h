#pragma once
// Random rotations for training augmentation, shared by every network that
// learns from point clouds.

#include <torch/torch.h>

#include <cstdint>

namespace vantorel::torch_plugin {

// `b` uniformly random proper rotations (b x 3 x 3) from normal quaternions,
// drawn from the device's global generator.
torch::Tensor rand_rotations(std::int64_t b, const torch::Device& device);

// The quaternion rows (w, x, y, z; unit length) as rotation matrices.
torch::Tensor quaternion_matrices(const torch::Tensor& q);

// One uniformly random proper rotation (3 x 3 float on `device`) from the
// device's global generator: the Q of a QR factorisation of a 3 x 3 normal
// matrix, each column's sign taken from R's diagonal, the first column
// negated when the determinant is negative.
torch::Tensor qr_rotation(const torch::Device& device);

}  // namespace vantorel::torch_plugin
