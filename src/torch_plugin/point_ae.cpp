#include "torch_plugin/point_ae.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "torch_plugin/checkpoint.h"
#include "torch_plugin/compute_lock.h"
#include "torch_plugin/graph_layers.h"
#include "torch_plugin/parameters.h"

namespace vantorel::torch_plugin {

namespace nn = torch::nn;

MaskedPointAEImpl::MaskedPointAEImpl(std::int64_t n_points_, std::int64_t width_) : n_points(n_points_), width(width_) {
  if (n_points < 1 || width < 1) {
    throw std::invalid_argument("point autoencoder sizes must be at least 1 (n_points " + std::to_string(n_points) +
                                ", width " + std::to_string(width) + ")");
  }
  const std::int64_t out = layer_input(n_points, 3, 0);
  // The encoder's activations are the bulk of a step's memory (one row per
  // point of the whole batch): its ReLUs work in place, which changes no
  // value and no gradient.
  const auto relu = [] { return nn::ReLU(nn::ReLUOptions().inplace(true)); };
  enc = register_module("enc", nn::Sequential(nn::Linear(3, 64), relu(), nn::Linear(64, 128), relu(),
                                              nn::Linear(128, width), relu()));
  dec = register_module("dec", nn::Sequential(nn::Linear(width, 512), nn::ReLU(), nn::Linear(512, out)));
}

torch::Tensor MaskedPointAEImpl::encode(const torch::Tensor& pts) {
  if (pts.dim() != 3 || pts.size(1) < 1 || pts.size(2) != 3) {
    throw std::invalid_argument("point autoencoder input has shape " + shape_text(pts) + ", expected [B, P >= 1, 3]");
  }
  return std::get<0>(enc->forward(pts).max(1));
}

torch::Tensor MaskedPointAEImpl::forward(const torch::Tensor& pts) {
  return dec->forward(encode(pts)).reshape({pts.size(0), n_points, 3});
}

namespace {

void check_batch(const torch::Tensor& x, const char* name) {
  if (x.dim() != 3 || x.size(2) != 3) {
    throw std::invalid_argument(std::string("chamfer distance: ") + name + " has shape " + shape_text(x) +
                                ", expected [B, P, 3]");
  }
}

// The points of b matched to each point of a, (B, Pa, 3).
torch::Tensor gather_points(const torch::Tensor& b, const torch::Tensor& index) {
  return b.gather(1, index.unsqueeze(-1).expand({-1, -1, 3}));
}

}  // namespace

torch::Tensor nearest_indices(const torch::Tensor& a, const torch::Tensor& b, std::int64_t budget) {
  check_batch(a, "the first set");
  check_batch(b, "the second set");
  if (a.size(0) != b.size(0)) {
    throw std::invalid_argument("chamfer distance: batches of " + std::to_string(a.size(0)) + " and " +
                                std::to_string(b.size(0)) + " clouds");
  }
  const std::int64_t n = a.size(0), pa = a.size(1), pb = b.size(1);
  if (pb == 0 && pa > 0) throw std::invalid_argument("chamfer distance: a cloud without points has no nearest point");
  torch::NoGradGuard no_grad;
  const torch::Tensor ad = a.detach(), bd = b.detach();
  torch::Tensor out = torch::empty({n, pa}, a.options().dtype(torch::kInt64));
  if (n == 0 || pa == 0) return out;
  // Whole clouds per chunk while one cloud's distances fit the budget, else
  // rows of one cloud at a time.
  budget = std::max<std::int64_t>(budget, 1);
  const std::int64_t clouds = pa * pb <= budget ? std::max<std::int64_t>(1, budget / (pa * pb)) : 1;
  const std::int64_t rows = pa * pb <= budget ? pa : std::max<std::int64_t>(1, budget / pb);
  for (std::int64_t c0 = 0; c0 < n; c0 += clouds) {
    const std::int64_t c1 = std::min(n, c0 + clouds);
    const torch::Tensor bc = bd.slice(0, c0, c1);
    for (std::int64_t r0 = 0; r0 < pa; r0 += rows) {
      const std::int64_t r1 = std::min(pa, r0 + rows);
      const torch::Tensor d = torch::cdist(ad.slice(0, c0, c1).slice(1, r0, r1), bc);
      out.slice(0, c0, c1).slice(1, r0, r1).copy_(d.argmin(-1));
    }
  }
  return out;
}

torch::Tensor chamfer(const torch::Tensor& a, const torch::Tensor& b) {
  const torch::Tensor a_to_b = nearest_indices(a, b);
  const torch::Tensor b_to_a = nearest_indices(b, a);
  const torch::Tensor d_ab = (a - gather_points(b, a_to_b)).norm(2, -1);
  const torch::Tensor d_ba = (b - gather_points(a, b_to_a)).norm(2, -1);
  return d_ab.mean() + d_ba.mean();
}

PointAeTraining::PointAeTraining(std::int64_t n_points, std::int64_t width, std::uint64_t seed,
                                 const torch::Device& device_)
    : device(device_) {
  torch::manual_seed(seed);
  net = MaskedPointAE(n_points, width);
  net->to(device);
  optimiser = std::make_unique<torch::optim::Adam>(net->parameters(), torch::optim::AdamOptions(1e-3));
}

double PointAeTraining::step(const torch::Tensor& batch, const torch::Tensor& visible) {
  if (batch.dim() != 3 || batch.size(1) != net->n_points || batch.size(2) != 3) {
    throw std::invalid_argument("point autoencoder batch has shape " + shape_text(batch) + ", expected [B, " +
                                std::to_string(net->n_points) + ", 3]");
  }
  if (visible.sizes() != batch.sizes().slice(0, 2)) {
    throw std::invalid_argument("point autoencoder mask has shape " + shape_text(visible) + ", expected [" +
                                std::to_string(batch.size(0)) + ", " + std::to_string(batch.size(1)) + "]");
  }
  const auto lock = compute_lock();
  net->train();
  // Hidden points are not removed but put at the origin, so every cloud
  // keeps its P rows.
  const torch::Tensor masked = batch * visible.unsqueeze(-1).to(batch.dtype());
  const torch::Tensor loss = chamfer(net->forward(masked), batch);
  optimiser->zero_grad();
  loss.backward();
  optimiser->step();
  return loss.item<double>();
}

void save_point_ae(const MaskedPointAE& net, const std::filesystem::path& path, double recon_loss) {
  Checkpoint ckpt;
  ckpt.set_tensors("encoder_state", named_parameters(*net->enc));
  ckpt.set_int("width", net->width);
  ckpt.set_int("n_points", net->n_points);
  ckpt.set_double("recon_loss", recon_loss);
  ckpt.set_string("pretext", "masked-chamfer");
  ckpt.save(path);
}

}  // namespace vantorel::torch_plugin
