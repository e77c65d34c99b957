#pragma once
// The tier-1 joint classifier's inference side: whether a trained model is
// present, and its joint for one parent-child pair.
//
// Decisions the callers rely on:
// - Model files are re-checked on every call. Each directory's loaded models
//   are kept (a cache of the two most recent directories), together with the
//   identity of the two files (inode, size, modification time); a call whose
//   files differ from the cached ones reads them again. "No model" is thus
//   never remembered beyond one call: a model written or promoted into the
//   directory later is used from the next call on, and unchanged files are
//   never read twice. A file that exists but cannot be read throws on every
//   call and leaves no cache entry.
// - Type labels outside the four joint-type classes are the type model's
//   classes like any other (the trainer learns what the table holds): a label
//   that names a joint kind gives that kind (no axis unless it is revolute,
//   continuous or prismatic), any other label ("floating") gives FIXED with
//   the label's probability.
// - Without the tree library (boosted_trees_available() false) there is no
//   model, whatever files the directory holds.
// - The default model directory is model_dir.h's default_model_dir().

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/ml/features.h"
#include "vantorel/ml/model_dir.h"
#include "vantorel/models.h"

namespace vantorel::ml {

inline constexpr std::string_view TIER1_SOURCE = "ml:tier1";

// What the predictor asks of a trained classifier: its labels, and for one
// row of the ten feature values one probability per label, in label order.
struct Classifier {
  std::vector<std::string> classes;
  std::function<std::vector<double>(std::span<const double>)> predict_proba;
};

// The two classifiers of a model directory; either may be absent.
struct Tier1Models {
  std::optional<Classifier> type;
  std::optional<Classifier> axis;
};

// The most probable label of `classifier` for `x` and its probability; of
// equal probabilities the first label wins (the labels are sorted, so the
// one that sorts first). Throws std::runtime_error when the classifier gives
// no probability or a different number than it has labels.
std::pair<std::string, double> most_probable(const Classifier& classifier, std::span<const double> x);

// The feature row of a feature map: its FEATURE_NAMES values in that order
// (other names ignored), NaN and infinities replaced by 0.0. Throws
// std::invalid_argument when a name is missing.
std::vector<double> tier1_feature_row(const FeatureMap& features);

// The joint the classifiers give a pair with these features: the kind from the
// type classifier (a label that is no joint kind gives FIXED), for a revolute,
// continuous or prismatic kind the axis of the axis classifier's label
// ((0, 0, 1) without an axis classifier or for a label other than "+X" ...
// "-Z"), origin `interface_xyz`, confidence the type probability, source
// "ml:tier1". `models.type` must be present (std::invalid_argument
// otherwise).
models::JointPrediction decide_joint(const Tier1Models& models, const FeatureMap& features,
                                     const std::string& parent_name, const std::string& child_name,
                                     const models::Vec3& interface_xyz);

// The classifiers of `model_dir` ("joint_type.joblib", "joint_axis.joblib"),
// each absent when its file is missing or not a regular file. Cached as the
// header says. Throws std::runtime_error for a file that cannot be read.
std::shared_ptr<const Tier1Models> load_tier1_models(const std::filesystem::path& model_dir);

// True when the joint-type model of `model_dir` is present (the axis model
// plays no part). Throws like load_tier1_models.
bool models_available(const std::filesystem::path& model_dir = default_model_dir());

// The classifier's joint ("ml:tier1") for the pair meeting at `interface_xyz`
// (world frame, metres), or nullopt when the directory has no type model (no
// feature is computed then). Throws like load_tier1_models and what
// joint_features throws.
std::optional<models::JointPrediction> predict_joint(const models::AssemblyPart& parent_part,
                                                     const models::AssemblyPart& child_part,
                                                     const models::Vec3& interface_xyz,
                                                     const std::filesystem::path& model_dir = default_model_dir());

}  // namespace vantorel::ml
