#include "vantorel/ml/predict.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include "vantorel/ml/joint_classes.h"
#include "vantorel/ml/model_cache.h"
#include "vantorel/ml/tier1_bundle.h"
#include "vantorel/util/lru_cache.h"

namespace vantorel::ml {

namespace {

using models::JointKind;

bool articulated(JointKind kind) {
  return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS || kind == JointKind::PRISMATIC;
}

std::optional<JointKind> kind_of(std::string_view label) {
  for (const JointKind kind : models::kAllJointKinds) {
    if (to_string(kind) == label) return kind;
  }
  return std::nullopt;
}

models::Vec3 axis_of(const std::optional<Classifier>& axis, std::span<const double> x) {
  if (axis) {
    const std::string label = most_probable(*axis, x).first;
    const auto found = std::find(AXIS_CLASSES.begin(), AXIS_CLASSES.end(), label);
    if (found != AXIS_CLASSES.end()) {
      const auto k = found - AXIS_CLASSES.begin();
      return models::Vec3::Unit(k / 2) * (k % 2 == 0 ? 1.0 : -1.0);
    }
  }
  return models::Vec3::UnitZ();
}

Classifier classifier_of(Tier1Bundle bundle) {
  auto trees = std::make_shared<const BoostedTrees>(std::move(bundle.clf));
  return Classifier{std::move(bundle.classes), [trees](std::span<const double> x) {
                      std::vector<float> row(x.begin(), x.end());
                      return trees->predict_proba(row);
                    }};
}

struct CacheEntry {
  std::optional<FileStamp> type_file;
  std::optional<FileStamp> axis_file;
  std::shared_ptr<const Tier1Models> models;
};

// Never destroyed: the models hold tree-library state, whose own globals may
// be gone by the time static objects are torn down at exit.
util::LruCache<std::string, CacheEntry>& cache() {
  static auto* entries = new util::LruCache<std::string, CacheEntry>(2);
  return *entries;
}

std::optional<Classifier> load_classifier(const std::filesystem::path& path, const std::optional<FileStamp>& stamp) {
  if (!stamp) return std::nullopt;
  return classifier_of(read_bundle(path));
}

}  // namespace

std::pair<std::string, double> most_probable(const Classifier& classifier, std::span<const double> x) {
  const std::vector<double> p = classifier.predict_proba(x);
  if (p.empty() || p.size() != classifier.classes.size()) {
    throw std::runtime_error("classifier gives " + std::to_string(p.size()) + " probabilities for " +
                             std::to_string(classifier.classes.size()) + " classes");
  }
  // max_element keeps the first of equal maxima.
  const auto best = std::max_element(p.begin(), p.end());
  return {classifier.classes[static_cast<std::size_t>(best - p.begin())], *best};
}

std::vector<double> tier1_feature_row(const FeatureMap& features) {
  std::vector<double> row;
  row.reserve(FEATURE_NAMES.size());
  // By name: the trees read their columns by position, so a map in another
  // order or with a value missing must not shift them silently.
  for (const std::string_view name : FEATURE_NAMES) {
    const std::optional<double> value = feature_value(features, name);
    if (!value) throw std::invalid_argument("joint features lack \"" + std::string(name) + "\"");
    row.push_back(safe(*value));
  }
  return row;
}

models::JointPrediction decide_joint(const Tier1Models& models, const FeatureMap& features,
                                     const std::string& parent_name, const std::string& child_name,
                                     const models::Vec3& interface_xyz) {
  if (!models.type) throw std::invalid_argument("decide_joint needs a type classifier");
  const std::vector<double> x = tier1_feature_row(features);
  const auto [label, probability] = most_probable(*models.type, x);
  models::JointPrediction joint{parent_name, child_name, kind_of(label).value_or(JointKind::FIXED)};
  if (articulated(joint.kind)) joint.axis = axis_of(models.axis, x);
  joint.origin_xyz = interface_xyz;
  joint.confidence = probability;
  joint.source = std::string(TIER1_SOURCE);
  return joint;
}

std::shared_ptr<const Tier1Models> load_tier1_models(const std::filesystem::path& model_dir) {
  if (!boosted_trees_available()) {
    static const auto none = std::make_shared<const Tier1Models>();
    return none;
  }
  const std::filesystem::path type_path = model_dir / TYPE_BUNDLE_FILE;
  const std::filesystem::path axis_path = model_dir / AXIS_BUNDLE_FILE;
  CacheEntry now{file_stamp(type_path), file_stamp(axis_path), nullptr};
  const std::string key = model_dir.string();
  if (auto hit = cache().get(key); hit && hit->type_file == now.type_file && hit->axis_file == now.axis_file) {
    return hit->models;
  }
  auto models = std::make_shared<Tier1Models>();
  models->type = load_classifier(type_path, now.type_file);
  models->axis = load_classifier(axis_path, now.axis_file);
  now.models = std::move(models);
  cache().put(key, now);
  return now.models;
}

bool models_available(const std::filesystem::path& model_dir) {
  return load_tier1_models(model_dir)->type.has_value();
}

std::optional<models::JointPrediction> predict_joint(const models::AssemblyPart& parent_part,
                                                     const models::AssemblyPart& child_part,
                                                     const models::Vec3& interface_xyz,
                                                     const std::filesystem::path& model_dir) {
  const auto models = load_tier1_models(model_dir);
  if (!models->type) return std::nullopt;
  return decide_joint(*models, joint_features(parent_part, child_part, interface_xyz), parent_part.mesh.name,
                      child_part.mesh.name, interface_xyz);
}

}  // namespace vantorel::ml
