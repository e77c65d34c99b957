/*
 * Predicts the joint between one parent and one child part from a sampled point cloud and a vector
 * of normalised joint features. The predictor loads the cached model, gathers both inputs, checks
 * the features against the checkpoint, runs the network and decodes its three outputs. The decoder
 * is kept apart from the network and is shared with the graph network, which relabels the source.
 */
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
#include "vantorel/ml/networks.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;

using Loaded = std::shared_ptr<const PointNetModel>;

Loaded load(const fs::path& model_dir) {
  static ModelCache<PointNetModel> cache(2);
  return cached_model(cache, model_dir, kPointNetCheckpoint, [](const fs::path& file) -> Loaded {
    return std::make_shared<const PointNetModel>(PointNetModel::load(file));
  });
}

}  // namespace

namespace detail {

models::JointPrediction decode_pointnet(const float type_logits[4], const float axis_logits[3],
                                        const float axis_reg[3], const Eigen::Ref<const mesh::Points>& child_points,
                                        bool use_regression) {
  float probs[4];
  // Subtracting the largest logit makes the largest exponent 0, so exp cannot overflow and the sum
  // is at least 1. The probabilities are unchanged by the shift.
  const float top = std::max(std::max(type_logits[0], type_logits[1]), std::max(type_logits[2], type_logits[3]));
  float sum = 0.0F;
  for (int k = 0; k < 4; ++k) sum += probs[k] = std::exp(type_logits[k] - top);
  for (float& p : probs) p /= sum;
  // Ties go to the earlier class: logits 0, 1, 1, 0 choose index 1 with a confidence of about
  // 0.37.
  const int i = first_max(probs, 4);
  models::JointPrediction out;
  out.kind = models::joint_kind_from_string(TYPE_CLASSES[static_cast<std::size_t>(i)]);
  out.confidence = static_cast<double>(probs[i]);
  out.source = "ml:pointnet";
  // Leaves before the principal frame is computed, so the child points are not read for a fixed
  // joint.
  if (out.kind == models::JointKind::FIXED) return out;
  const Eigen::Matrix3d frame = principal_axes(child_points);
  // The class head picks a whole column of the frame, so logits 1, 1, 0 take column 0. The
  // regression head instead gives coefficients in that frame.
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
  const PointNetModel& info = *loaded;
  const LocalCloud cloud = local_cloud(part_mesh(parent_part), part_mesh(child_part), interface_xyz);

  const FeatureMap features = joint_features(parent_part, child_part, interface_xyz);
  // Must come before the loop below, which dereferences both statistics.
  if (!info.feat_mu || !info.feat_sd) {
    throw std::runtime_error("checkpoint 'joint_pointnet.pt' has no feature statistics ('feat_mu', 'feat_sd')");
  }
  if (info.n_feats != static_cast<std::int64_t>(FEATURE_NAMES.size())) {
    throw std::runtime_error("checkpoint 'joint_pointnet.pt' expects " + std::to_string(info.n_feats) +
                             " joint features, not " + std::to_string(FEATURE_NAMES.size()));
  }
  std::vector<float> fv(FEATURE_NAMES.size());
  // FEATURE_NAMES fixes the order of the network's feature inputs, so reordering it would feed
  // values to the wrong weights.
  for (std::size_t k = 0; k < FEATURE_NAMES.size(); ++k) {
    const std::optional<double> value = feature_value(features, FEATURE_NAMES[k]);
    if (!value) throw std::runtime_error("joint feature '" + std::string(FEATURE_NAMES[k]) + "' is missing");
    // A value of 5 with mean 3 and deviation 2 becomes 1.
    fv[k] = (finite_or_clamped(*value) - (*info.feat_mu)[k]) / (*info.feat_sd)[k];
  }

  float type_logits[4], axis_logits[3], axis_reg[3];
  loaded->forward(cloud.data(), cloud.rows(), fv.data(), type_logits, axis_logits, axis_reg);
  // Skips the first POINTS_PER_PART rows and keeps the coordinates of the rest, which are the
  // child's, so the axis frame comes from the same points the network saw.
  const mesh::Points child = cloud.bottomRows(cloud.rows() - POINTS_PER_PART).leftCols(3).cast<double>();
  models::JointPrediction out = detail::decode_pointnet(type_logits, axis_logits, axis_reg, child, info.has_axis_reg);
  out.parent = parent_part.mesh.name;
  out.child = child_part.mesh.name;
  out.origin_xyz = interface_xyz;
  return out;
}

}  // namespace vantorel::ml
