#include "torch_plugin/pointnet.h"

#include <stdexcept>
#include <string>

namespace vantorel::torch_plugin {

namespace nn = torch::nn;
using torch::indexing::Slice;

PointNetJointImpl::PointNetJointImpl(std::int64_t n_feats_, std::int64_t width_) : n_feats(n_feats_), width(width_) {
  if (width < 4) throw std::invalid_argument("network width must be at least 4, got " + std::to_string(width));
  if (n_feats < 0) throw std::invalid_argument("feature count must not be negative");
  const std::int64_t h1 = width / 4;
  const std::int64_t h2 = width / 2;
  enc = register_module("enc", nn::Sequential(nn::Linear(4, h1), nn::ReLU(), nn::Linear(h1, h2), nn::ReLU(),
                                              nn::Linear(h2, width), nn::ReLU()));
  trunk = register_module("trunk", nn::Sequential(nn::Linear(width + n_feats, width), nn::ReLU(),
                                                  nn::Dropout(0.2), nn::Linear(width, h2), nn::ReLU()));
  type_head = register_module("type_head", nn::Linear(h2, kTypeClasses));
  axis_head = register_module("axis_head", nn::Linear(h2, 3));
  axis_reg_head = register_module("axis_reg_head", nn::Linear(h2, 3));
}

std::tuple<torch::Tensor, torch::Tensor, torch::Tensor> PointNetJointImpl::forward(const torch::Tensor& pts,
                                                                                   const torch::Tensor& feats) {
  const torch::Tensor h = std::get<0>(enc->forward(pts).max(1));
  const torch::Tensor z = trunk->forward(torch::cat({h, feats}, 1));
  return {type_head->forward(z), axis_head->forward(z), axis_reg_head->forward(z)};
}

namespace {

// The stored sizes against the stored layers that carry them: the first
// encoder layer fixes the width, the trunk's input the features.
void check_stored_sizes(std::int64_t n_feats, std::int64_t width, const NamedTensors& state) {
  if (width < 4 || n_feats < 0) return;  // the network's own check names them
  std::int64_t trunk_in = 0;
  if (__builtin_add_overflow(width, n_feats, &trunk_in)) {
    throw std::invalid_argument("\"width\" and \"n_feats\" too large (" + std::to_string(width) + ", " +
                                std::to_string(n_feats) + ")");
  }
  expect_stored_shape(state, "enc.0.weight", width / 4, 4, "\"width\"");
  expect_stored_shape(state, "trunk.0.weight", width, trunk_in, "\"width\" and \"n_feats\"");
}

}  // namespace

LoadedPointNet load_pointnet(const std::filesystem::path& path) {
  const Checkpoint ckpt = Checkpoint::load(path);
  const std::string origin = "checkpoint '" + path.filename().string() + "'";
  const std::int64_t n_feats = ckpt.get_int("n_feats");
  const std::int64_t width = ckpt.find_int("width").value_or(kDefaultWidth);
  const NamedTensors state = ckpt.get_tensors("state_dict");
  LoadedPointNet out;
  try {
    check_stored_sizes(n_feats, width, state);
    out.net = PointNetJoint(n_feats, width);
  } catch (const std::invalid_argument& e) {
    throw CheckpointError(origin + ": " + e.what());
  }
  load_parameters(out.net, state);
  out.net->eval();
  out.has_axis_reg = ckpt.find_bool("has_axis_reg").value_or(false);
  // Inference reads n_feats values of each; a shorter array would be read
  // past its end.
  const auto statistics = [&](const char* key) -> std::optional<std::vector<float>> {
    if (!ckpt.contains(key)) return std::nullopt;
    std::vector<float> values = ckpt.get_floats(key);
    if (static_cast<std::int64_t>(values.size()) != out.net->n_feats) {
      throw CheckpointError("checkpoint '" + path.filename().string() + "': '" + key + "' holds " +
                            std::to_string(values.size()) + " values, the network takes " +
                            std::to_string(out.net->n_feats) + " features");
    }
    return values;
  };
  out.feat_mu = statistics("feat_mu");
  out.feat_sd = statistics("feat_sd");
  return out;
}

void save_pointnet(const PointNetJoint& net, const std::filesystem::path& path, const std::vector<float>& feat_mu,
                   const std::vector<float>& feat_sd, bool has_axis_reg) {
  Checkpoint ckpt;
  ckpt.set_tensors("state_dict", named_parameters(net));
  ckpt.set_floats("feat_mu", feat_mu);
  ckpt.set_floats("feat_sd", feat_sd);
  ckpt.set_int("n_feats", net->n_feats);
  ckpt.set_int("width", net->width);
  ckpt.set_bool("has_axis_reg", has_axis_reg);
  ckpt.set_strings("type_classes", kTypeClassNames);
  ckpt.save(path);
}

std::vector<double> class_weights(const std::vector<double>& counts) {
  double total = 0.0;
  for (const double c : counts) total += c;
  const auto k = static_cast<double>(counts.size());
  std::vector<double> out;
  for (const double c : counts) out.push_back(total / (k * std::max(c, 1.0)));
  return out;
}

torch::Tensor batch_loss(const torch::Tensor& type_logits, const torch::Tensor& axis_logits,
                         const torch::Tensor& axis_reg, const torch::Tensor& type, const torch::Tensor& axis_cls,
                         const torch::Tensor& axis_coeffs, const torch::Tensor& articulated,
                         const torch::Tensor& class_weights) {
  namespace F = torch::nn::functional;
  torch::Tensor loss = F::cross_entropy(type_logits, type, F::CrossEntropyFuncOptions().weight(class_weights));
  if (articulated.any().item<bool>()) {
    loss = loss + F::cross_entropy(axis_logits.index({articulated}), axis_cls.index({articulated}));
    const auto unit = F::NormalizeFuncOptions().p(2).dim(1).eps(1e-12);
    const torch::Tensor pred = F::normalize(axis_reg.index({articulated}), unit);
    const torch::Tensor tgt = F::normalize(axis_coeffs.index({articulated}), unit);
    loss = loss + (1.0 - (pred * tgt).sum(1).abs()).mean();
  }
  return loss;
}

PointNetJoint train_network(const TrainData& data, const TrainSettings& settings) {
  const std::int64_t n_train = data.train_idx.numel();
  if (n_train == 0) throw std::invalid_argument("no training examples: every robot is held out");
  if (settings.epochs < 1) throw std::invalid_argument("epochs must be at least 1, got " + std::to_string(settings.epochs));
  if (settings.batch_size < 1) {
    throw std::invalid_argument("batch size must be at least 1, got " + std::to_string(settings.batch_size));
  }
  const torch::Tensor train_types = data.type.index_select(0, data.train_idx);
  if (train_types.numel() > 0 && (train_types.min().item<std::int64_t>() < 0 ||
                                  train_types.max().item<std::int64_t>() >= kTypeClasses)) {
    throw std::invalid_argument("a training joint type id lies outside the four type classes");
  }
  torch::manual_seed(settings.seed);
  const torch::Device device = torch::cuda::is_available() ? torch::kCUDA : torch::kCPU;

  const torch::Tensor counts = torch::bincount(train_types, {}, kTypeClasses).to(torch::kFloat64);
  const std::vector<double> weights =
      class_weights(std::vector<double>(counts.data_ptr<double>(), counts.data_ptr<double>() + counts.numel()));
  const torch::Tensor cw = torch::tensor(weights, torch::kFloat64).to(torch::kFloat32).to(device);

  const torch::Tensor P = data.points.to(device), F = data.feats.to(device), T = data.type.to(device),
                      AC = data.axis_cls.to(device), ARG = data.axis_coeffs.to(device),
                      Art = data.articulated.to(device), tr_idx = data.train_idx.to(device);

  PointNetJoint model(data.feats.size(1), settings.width);
  model->to(device);
  torch::optim::Adam opt(model->parameters(), torch::optim::AdamOptions(1e-3).weight_decay(1e-4));

  for (std::int64_t ep = 0; ep < settings.epochs; ++ep) {
    model->train();
    const torch::Tensor perm = tr_idx.index_select(0, torch::randperm(n_train, torch::TensorOptions().device(device).dtype(torch::kLong)));
    for (std::int64_t i = 0; i < n_train; i += settings.batch_size) {
      const torch::Tensor b = perm.index({Slice(i, i + settings.batch_size)});
      const torch::Tensor pts = P.index_select(0, b);
      const torch::Tensor R = rand_rotations(pts.size(0), device);
      const torch::Tensor xyz = torch::bmm(pts.index({Slice(), Slice(), Slice(0, 3)}), R.transpose(1, 2));
      const torch::Tensor turned = torch::cat({xyz, pts.index({Slice(), Slice(), Slice(3, 4)})}, -1);
      auto [type_logits, axis_logits, axis_reg] = model->forward(turned, F.index_select(0, b));
      const torch::Tensor loss = batch_loss(type_logits, axis_logits, axis_reg, T.index_select(0, b),
                                            AC.index_select(0, b), ARG.index_select(0, b), Art.index_select(0, b), cw);
      opt.zero_grad();
      loss.backward();
      opt.step();
    }
  }
  return model;
}

}  // namespace vantorel::torch_plugin
