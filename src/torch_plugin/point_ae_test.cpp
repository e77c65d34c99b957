#include "torch_plugin/point_ae.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "torch_plugin/checkpoint.h"
#include "torch_plugin/parameters.h"
#include "torch_plugin/test_files.h"

namespace vantorel::torch_plugin {
namespace {

using Shape = std::vector<std::int64_t>;

torch::Tensor cloud(std::vector<float> xyz) {
  const auto p = static_cast<std::int64_t>(xyz.size() / 3);
  return torch::tensor(xyz).reshape({1, p, 3});
}

// The distance of the full matrix, as the loss is defined: each set's mean
// distance to its nearest point of the other, summed.
torch::Tensor full_chamfer(const torch::Tensor& a, const torch::Tensor& b) {
  const torch::Tensor d = torch::cdist(a, b);
  return std::get<0>(d.min(2)).mean() + std::get<0>(d.min(1)).mean();
}

TEST(Chamfer, WorkedExampleSymmetryAndSelf) {
  const torch::Tensor a = cloud({0, 0, 0}), b = cloud({1, 0, 0, 3, 0, 0});
  EXPECT_FLOAT_EQ(chamfer(a, b).item<float>(), 3.0F);
  EXPECT_FLOAT_EQ(chamfer(b, a).item<float>(), 3.0F);
  torch::manual_seed(1);
  const torch::Tensor x = torch::randn({3, 40, 3}), y = torch::randn({3, 25, 3});
  EXPECT_EQ(chamfer(x, x).item<float>(), 0.0F);
  EXPECT_NEAR(chamfer(x, y).item<float>(), chamfer(y, x).item<float>(), 1e-6);
  EXPECT_THROW(chamfer(x, torch::randn({2, 25, 3})), std::invalid_argument);
  EXPECT_THROW(chamfer(x, torch::randn({3, 25, 2})), std::invalid_argument);
}

TEST(Chamfer, ChunkedMatchingGivesTheFullMatrixValueAndGradient) {
  torch::manual_seed(2);
  const torch::Tensor target = torch::randn({4, 30, 3});
  const torch::Tensor base = torch::randn({4, 30, 3});
  // Budgets that split the batch by clouds, by rows of one cloud, and to one
  // distance at a time must all find the same nearest points.
  for (const std::int64_t budget : {std::int64_t{1} << 22, std::int64_t{1000}, std::int64_t{7}, std::int64_t{1}}) {
    SCOPED_TRACE(budget);
    const torch::Tensor full = std::get<1>(torch::cdist(base, target).min(2));
    EXPECT_TRUE(torch::equal(nearest_indices(base, target, budget), full));
  }
  const torch::Tensor p1 = base.clone().requires_grad_(true), p2 = base.clone().requires_grad_(true);
  const torch::Tensor ours = chamfer(p1, target), reference = full_chamfer(p2, target);
  EXPECT_NEAR(ours.item<float>(), reference.item<float>(), 1e-6);
  ours.backward();
  reference.backward();
  EXPECT_TRUE(torch::allclose(p1.grad(), p2.grad(), 1e-5, 1e-6));
}

TEST(MaskedPointAE, LayersEncodingAndOutputShape) {
  torch::manual_seed(3);
  MaskedPointAE ae(512, kPointAeDefaultWidth);
  const NamedTensors enc = named_parameters(*ae->enc);
  std::vector<std::string> names;
  for (const auto& [name, t] : enc) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"0.weight", "0.bias", "2.weight", "2.bias", "4.weight", "4.bias"}));
  EXPECT_EQ(enc[4].second.sizes().vec(), (Shape{256, 128}));
  const NamedTensors all = named_parameters(*ae);
  EXPECT_EQ(all.back().first, "dec.2.bias");
  EXPECT_EQ(all.back().second.sizes().vec(), (Shape{1536}));

  torch::NoGradGuard no_grad;
  const torch::Tensor pts = torch::randn({2, 50, 3});
  const torch::Tensor code = ae->encode(pts);
  EXPECT_EQ(code.sizes().vec(), (Shape{2, 256}));
  // The order of the points and a repeated point change nothing (up to the
  // rounding of a differently blocked product).
  const torch::Tensor shuffled = pts.index_select(1, torch::randperm(50));
  EXPECT_TRUE(torch::allclose(ae->encode(shuffled), code, 1e-5, 1e-6));
  EXPECT_TRUE(torch::allclose(ae->encode(torch::cat({pts, pts.slice(1, 0, 1)}, 1)), code, 1e-5, 1e-6));
  // Clouds at the origin all encode alike, whatever their size.
  const torch::Tensor a = ae->encode(torch::zeros({1, 5, 3})), b = ae->encode(torch::zeros({1, 70, 3}));
  EXPECT_TRUE(torch::allclose(a, b, 1e-5, 1e-6));
  EXPECT_EQ(ae->forward(torch::randn({3, 17, 3})).sizes().vec(), (Shape{3, 512, 3}));
  EXPECT_THROW(ae->encode(torch::randn({2, 5, 4})), std::invalid_argument);
  EXPECT_THROW(MaskedPointAE(0, 8), std::invalid_argument);
}

TEST(MaskedPointAE, StepsAreSeededAndTheCheckpointHoldsTheEncoderOnly) {
  torch::manual_seed(4);
  const torch::Tensor batch = torch::randn({5, 16, 3});
  const torch::Tensor visible = torch::rand({5, 16}) >= 0.4;
  const auto run = [&] {
    PointAeTraining t(16, 32, 9, torch::kCPU);
    std::vector<double> losses;
    for (int i = 0; i < 5; ++i) losses.push_back(t.step(batch, visible));
    return std::pair(std::move(t), losses);
  };
  auto [first, losses] = run();
  auto [second, again] = run();
  EXPECT_EQ(losses, again);
  EXPECT_LT(losses.back(), losses.front());
  EXPECT_THROW(first.step(torch::randn({5, 15, 3}), visible), std::invalid_argument);

  testing::TempFile file;
  save_point_ae(first.net, file.path, losses.back());
  const Checkpoint ckpt = Checkpoint::load(file.path);
  EXPECT_EQ(ckpt.keys(), (std::vector<std::string>{"encoder_state", "width", "n_points", "recon_loss", "pretext"}));
  EXPECT_EQ(ckpt.get_tensors("encoder_state").size(), 6U);
  EXPECT_EQ(ckpt.get_int("width"), 32);
  EXPECT_EQ(ckpt.get_int("n_points"), 16);
  EXPECT_EQ(ckpt.get_double("recon_loss"), losses.back());
  EXPECT_EQ(ckpt.get_string("pretext"), "masked-chamfer");
  const NamedTensors a = named_parameters(*first.net->enc), b = named_parameters(*second.net->enc);
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_TRUE(torch::equal(a[k].second, b[k].second)) << a[k].first;
}

}  // namespace
}  // namespace vantorel::torch_plugin
