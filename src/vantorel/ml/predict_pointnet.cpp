#include "vantorel/ml/predict_pointnet.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantorel/ml/features.h"
#include "vantorel/ml/local_cloud.h"
#include "vantorel/ml/model_cache.h"
#include "vantorel/ml/pointnet_frame.h"
#include "vantorel/ml/torch_plugin.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;

struct LoadedPointNet {
  PointNetPtr net;
  vt_pointnet_info info{};
};
using Loaded = std::shared_ptr<const LoadedPointNet>;

Loaded load(const fs::path& model_dir) {
  static ModelCache<LoadedPointNet> cache(2);
  return cached_model(cache, model_dir, kPointNetCheckpoint, [](const vt_torch_api& api, const fs::path& file) -> Loaded {
    vt_error err{};
    vt_pointnet* raw = nullptr;
    check_plugin_call(api.pointnet_load(file.c_str(), &raw, &err), err);
    auto loaded = std::make_shared<LoadedPointNet>();
    loaded->net = PointNetPtr(raw, PointNetDeleter{&api});
    api.pointnet_info(raw, &loaded->info);
    return loaded;
  });
}

}  // namespace

namespace detail {

models::JointPrediction decode_pointnet(const float type_logits[4], const float axis_logits[3],
                                        const float axis_reg[3], const Eigen::Ref<const mesh::Points>& child_points,
                                        bool use_regression) {
  float probs[4];
  const float top = std::max(std::max(type_logits[0], type_logits[1]), std::max(type_logits[2], type_logits[3]));
  float sum = 0.0F;
  for (int k = 0; k < 4; ++k) sum += probs[k] = std::exp(type_logits[k] - top);
  for (float& p : probs) p /= sum;
  const int i = first_max(probs, 4);
  models::JointPrediction out;
  out.kind = models::joint_kind_from_string(TYPE_CLASSES[static_cast<std::size_t>(i)]);
  out.confidence = static_cast<double>(probs[i]);
  out.source = "ml:pointnet";
  if (out.kind == models::JointKind::FIXED) return out;
  const Eigen::Matrix3d frame = principal_axes(child_points);
  out.axis = use_regression ? regression_axis(frame, axis_reg) : Eigen::Vector3d(frame.col(first_max(axis_logits, 3)));
  return out;
}

}  // namespace detail

bool pointnet_available(const fs::path& model_dir) { return load(model_dir) != nullptr; }

std::optional<models::JointPrediction> predict_joint_pointnet(const models::AssemblyPart& parent_part,
                                                              const models::AssemblyPart& child_part,
                                                              const models::Vec3& interface_xyz,
                                                              const fs::path& model_dir) {
  const Loaded loaded = load(model_dir);
  if (!loaded) return std::nullopt;
  const vt_pointnet_info& info = loaded->info;
  const LocalCloud cloud = local_cloud(part_mesh(parent_part), part_mesh(child_part), interface_xyz);

  const FeatureMap features = joint_features(parent_part, child_part, interface_xyz);
  if (info.feat_mu == nullptr || info.feat_sd == nullptr) {
    throw std::runtime_error("checkpoint 'joint_pointnet.pt' has no feature statistics ('feat_mu', 'feat_sd')");
  }
  if (info.n_feats != static_cast<std::int64_t>(FEATURE_NAMES.size())) {
    throw std::runtime_error("checkpoint 'joint_pointnet.pt' expects " + std::to_string(info.n_feats) +
                             " joint features, not " + std::to_string(FEATURE_NAMES.size()));
  }
  std::vector<float> fv(FEATURE_NAMES.size());
  for (std::size_t k = 0; k < FEATURE_NAMES.size(); ++k) {
    const std::optional<double> value = feature_value(features, FEATURE_NAMES[k]);
    if (!value) throw std::runtime_error("joint feature '" + std::string(FEATURE_NAMES[k]) + "' is missing");
    fv[k] = (finite_or_clamped(*value) - info.feat_mu[k]) / info.feat_sd[k];
  }

  float type_logits[4], axis_logits[3], axis_reg[3];
  vt_error err{};
  const vt_torch_api* api = loaded->net.get_deleter().api;
  check_plugin_call(api->pointnet_forward(loaded->net.get(), cloud.data(), 1, cloud.rows(), fv.data(), type_logits,
                                          axis_logits, axis_reg, &err),
                    err);
  const mesh::Points child = cloud.bottomRows(cloud.rows() - POINTS_PER_PART).leftCols(3).cast<double>();
  models::JointPrediction out = detail::decode_pointnet(type_logits, axis_logits, axis_reg, child, info.has_axis_reg != 0);
  out.parent = parent_part.mesh.name;
  out.child = child_part.mesh.name;
  out.origin_xyz = interface_xyz;
  return out;
}

}  // namespace vantorel::ml
