#pragma once
// The tier-1 trainer: fits the joint-type and canonical-axis classifiers on
// the training robots of an example table, evaluates them on the held-out
// robots, prints an evaluation block per model and writes the two model
// bundles and "metrics.json" into "<out>/models".
//
// Decisions:
// - A run that trains no model fails and writes nothing; the "models" folder
//   is created only once both models are fitted, so a run refused by the
//   split (fewer than two robots) leaves no trace.
// - A model skipped in a run (no masked training or test row) has its old
//   bundle removed, so a directory never serves a model that its
//   "metrics.json" reports as {}.
// - Type labels outside TYPE_CLASSES ("floating", "planar") are classes of
//   the type model; they count in the accuracy and the header's numbers but
//   are never listed per label.
// - Every fit uses BoostParams: 300 rounds, learning rate 0.08, depth 6,
//   seed 0 and a fixed thread count, so the same table gives the same bytes.

#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/ml/boosted_trees.h"
#include "vantorel/ml/joint_classes.h"
#include "vantorel/ml/tier1_bundle.h"
#include "vantorel/ml/train_data.h"
#include "vantorel/util/json.h"

namespace vantorel::ml {

// Class-balancing weights, one per label in order: with M labels, K distinct
// ones and n_c of label c, label c weighs M / (K n_c), so every label's
// weights add up to M / K (all 1.0 with one label).
std::vector<double> class_sample_weights(const std::vector<std::string>& labels);

// A fitted model with its held-out evaluation record; no bundle and an empty
// record when the model could not be trained.
struct FitResult {
  std::optional<Tier1Bundle> bundle;
  Json record = Json::object();
};

// Fits one classifier on the `split.train` rows whose `mask` is true, with
// their `labels`, and evaluates it on the masked `split.test` rows against
// `classes`; prints the evaluation block headed `title` to `out`. Skips
// (nothing fitted, nothing printed) when either masked side is empty.
FitResult fit_eval(const ExampleTable& table, const std::vector<std::string>& labels, const std::vector<bool>& mask,
                   const GroupSplit& split, std::span<const std::string_view> classes, std::string_view title,
                   std::ostream& out, const BoostParams& params = {});

// The whole run: load, split by robot, fit and evaluate both models, then
// write "<out_dir>/models/joint_type.joblib", "joint_axis.joblib" (or remove
// it when the axis model was skipped) and "metrics.json" ({"n_examples",
// "n_robots", "type", "axis"}, two-space indent, no final line break).
// Returns the metrics. Throws what loading and the split throw (nothing is
// written then), std::runtime_error when no model could be trained, and
// filesystem errors.
Json train(const std::filesystem::path& examples_path, const std::filesystem::path& out_dir, std::ostream& out,
           const BoostParams& params = {});

// The held-out accuracy of the type model recorded in "<models_dir>/
// metrics.json", or nullopt when that file is missing, unreadable or holds
// no such figure. For reports that compare other models against it.
std::optional<double> tier1_type_accuracy(const std::filesystem::path& models_dir);

}  // namespace vantorel::ml
