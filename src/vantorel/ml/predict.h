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

// The module at large (its place in the map, its rules and what it leans on):
//
// The learned models' inference entry points (`predict`: tier-1 classifier, `predict_gnn`:
// assembly graph network, one pass per assembly for `predict_graph` and `predict_structure`,
// `predict_pointnet`: point-cloud network; `predict_segment`: the segmentation network's same-part
// and cut-boundary scores of fragment pairs, behind the learned fused-shell split's default seam;
// the networks kept per directory by `model_cache`, only loaded ones, each with its checkpoint's
// file stamp (the tier-1 classifiers likewise), so a checkpoint written later or promoted over the
// old one is seen) which model serves each output of joint inference, from the cross-fitted
// figures written beside the models (`serving`: `read_serving_figures`, `plan_serving`), and the
// default model directory (`model_dir`: `VANTOREL_MODEL_DIR`, else the shipped
// `vantorel_data/models`; a local run's folder serves only when the variable names it); the fixed
// feature vectors every table builder and predictor shares (`features`); the union-find grouping
// of fragments that both fused-shell splits share (`merge_components`); the point-cloud network's
// joint cloud and sampling (`local_cloud`, shared with the training tables) and principal-frame
// axis encoding (`pointnet_frame`), its training data, by-robot split, held-out evaluation,
// metrics and model files (`train_pointnet`: `train_pointnet`, `pointnet_report`); the graph
// network's node clouds (`node_cloud`, stored by `corpus/training/build_graphs` too), graph
// records and assembly parts as network inputs and the candidate axis in the child's frame
// (`graph_tensors`: `prep`, `part_graph_inputs`, `edge_cand_coeffs`), its training from
// `graphs.npz` (`train_gnn`, command `cli::train_gnn_main`, executable `vantorel-train-gnn`) and
// held-out metrics and report (`train_gnn_report`); the segmentation network's training from
// `segments/graphs.npz` with its held-out edge figures, merge ARI and part-count error
// (`train_segment`, command `cli::train_segment_main`, executable `vantorel-train-segment`); the
// masked-point pretraining of a point encoder, its permutations and masks drawn here (`pretrain`,
// command `cli::pretrain_main`, executable `vantorel-pretrain`); the networks' forward passes on
// Eigen that every prediction runs (`networks`: `PointNetModel`, `GraphModel`, `SegmentModel`,
// their per-point layers built for the baseline and for AVX2/FMA and picked by the processor in
// `dense_rows`), read from the training side's checkpoint archive by a plain-data reader
// (`checkpoint_file`: four known callables, CRC-32 checked members), so inference never opens the
// tensor library; the tensor plugin, for training only, opened on first use from the library's
// own directory (`torch_plugin`, over the C table of `torch_plugin_abi.h`); the scheduled retrain's state file and due rule (`schedule_retrain`:
// `RetrainState`, `load_state`, `save_state` through a temporary file, `count_corrections`,
// `should_retrain`); the tier-1 trainer `train` (example table and by-robot split `train_data`,
// held-out evaluation `train_report`, command `cli::train_main`, executable `vantorel-train`), its
// model files `tier1_bundle` (one JSON object: the tree library's model, feature names, classes)
// and the gradient-boosted trees `boosted_trees` (XGBoost's C API appears in `boosted_trees.cpp`
// alone; the library is opened there on first use, never linked, so no process pays its start-up
// unless it trains or loads a tree model; a test checks the core does not link it), each tree
// model's structure checked before the library runs it (`tree_model_check`: indices in range, no
// cycles, finite values); without a loadable model they answer "unavailable" and give empty
// results, which is the path joint inference takes; may use `util`, `models`, `determinism`,
// `mesh`, `features`, `parts`.
//
// Its place in the module order: the feature vectors read the mesh core, B-Rep features and part
// names.
