#include "torch_plugin/rotations.h"

namespace vantorel::torch_plugin {

torch::Tensor quaternion_matrices(const torch::Tensor& q) {
  const torch::Tensor w = q.select(1, 0), x = q.select(1, 1), y = q.select(1, 2), z = q.select(1, 3);
  const torch::Tensor m = torch::stack(
      {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), 2 * (x * y + w * z), 1 - 2 * (x * x + z * z),
       2 * (y * z - w * x), 2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)},
      1);
  return m.reshape({q.size(0), 3, 3});
}

torch::Tensor rand_rotations(std::int64_t b, const torch::Device& device) {
  torch::NoGradGuard no_grad;
  torch::Tensor q = torch::randn({b, 4}, torch::TensorOptions().device(device));
  q = q / q.norm(2, 1, true);
  return quaternion_matrices(q);
}

torch::Tensor qr_rotation(const torch::Device& device) {
  torch::NoGradGuard no_grad;
  const torch::Tensor a = torch::randn({3, 3}, torch::TensorOptions().device(device));
  const auto [q0, r] = torch::linalg_qr(a, "reduced");
  // The signs of R's diagonal make Q uniform over the orthogonal matrices; a
  // zero diagonal entry (probability zero) keeps its column.
  const torch::Tensor d = r.diagonal();
  torch::Tensor q = q0 * torch::where(d < 0, -1.0, 1.0).to(q0.dtype()).unsqueeze(0);
  if (torch::linalg_det(q).item<float>() < 0.0F) q.select(1, 0).neg_();
  return q;
}

}  // namespace vantorel::torch_plugin
