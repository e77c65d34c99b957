#pragma once
// The point-cloud joint network and its training on the tensor library's C++
// frontend. Lives in the plugin only; libvantorel reaches it through the C
// table of vantorel/ml/torch_plugin_abi.h.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <tuple>
#include <vector>

#include <torch/torch.h>

#include "torch_plugin/checkpoint.h"
#include "torch_plugin/parameters.h"
#include "torch_plugin/rotations.h"

namespace vantorel::torch_plugin {

inline constexpr std::int64_t kDefaultWidth = 256;

// A shared per-point encoder, a max over the points, the pooled vector joined
// with the joint features, a trunk, and three heads: type logits (B x 4),
// axis-class logits (B x 3) and axis coefficients in the child's principal
// frame (B x 3). Parameter names are the checkpoint's: "enc.0.weight" ...
// "axis_reg_head.bias", sixteen tensors in registration order.
struct PointNetJointImpl : torch::nn::Module {
  // Throws std::invalid_argument for a width below 4 (empty hidden layers)
  // or a negative feature count.
  PointNetJointImpl(std::int64_t n_feats, std::int64_t width);

  std::tuple<torch::Tensor, torch::Tensor, torch::Tensor> forward(const torch::Tensor& pts, const torch::Tensor& feats);

  std::int64_t n_feats;
  std::int64_t width;
  torch::nn::Sequential enc{nullptr};
  torch::nn::Sequential trunk{nullptr};
  torch::nn::Linear type_head{nullptr};
  torch::nn::Linear axis_head{nullptr};
  torch::nn::Linear axis_reg_head{nullptr};
};
TORCH_MODULE(PointNetJoint);

// A network rebuilt from its checkpoint file, in evaluation mode.
struct LoadedPointNet {
  PointNetJoint net{nullptr};
  bool has_axis_reg = false;  // absent: false
  std::optional<std::vector<float>> feat_mu;
  std::optional<std::vector<float>> feat_sd;
};

// Reads "n_feats" (required), "width" (default 256), "state_dict" (required,
// every parameter with its shape), "has_axis_reg" and the feature
// statistics. Throws CheckpointError.
LoadedPointNet load_pointnet(const std::filesystem::path& path);

// Writes the seven-entry record: "state_dict", "feat_mu", "feat_sd",
// "n_feats", "width", "has_axis_reg", "type_classes".
void save_pointnet(const PointNetJoint& net, const std::filesystem::path& path, const std::vector<float>& feat_mu,
                   const std::vector<float>& feat_sd, bool has_axis_reg);

// Class weights of the type loss: S / (K * max(count, 1)) per class, S the
// number of examples, K the number of classes counted.
std::vector<double> class_weights(const std::vector<double>& counts);

// The summed training loss of one batch: class-weighted type cross-entropy,
// plus, over the articulated rows, the axis-class cross-entropy and the mean
// of 1 - |cos| between the regressed and the target coefficients.
torch::Tensor batch_loss(const torch::Tensor& type_logits, const torch::Tensor& axis_logits,
                         const torch::Tensor& axis_reg, const torch::Tensor& type, const torch::Tensor& axis_cls,
                         const torch::Tensor& axis_coeffs, const torch::Tensor& articulated,
                         const torch::Tensor& class_weights);

struct TrainData {
  torch::Tensor points;       // N x M x 4 float
  torch::Tensor feats;        // N x F float
  torch::Tensor type;         // N int64
  torch::Tensor axis_cls;     // N int64
  torch::Tensor axis_coeffs;  // N x 3 float
  torch::Tensor articulated;  // N bool
  torch::Tensor train_idx;    // N_train int64
};

struct TrainSettings {
  std::int64_t epochs = 120;
  std::int64_t width = kDefaultWidth;
  std::int64_t batch_size = 64;
  std::uint64_t seed = 0;
};

// Trains a fresh network (Adam, learning rate 1e-3, coupled weight decay
// 1e-4) with a new random rotation of every example at every step. Throws
// std::invalid_argument before any work when no optimisation step would be
// taken (no training examples, epochs or batch size below 1) or a type id
// lies outside the four classes. The network is left in training mode.
PointNetJoint train_network(const TrainData& data, const TrainSettings& settings);

}  // namespace vantorel::torch_plugin
