#pragma once
// Training of the point-cloud joint network from the corpus point-cloud
// archive: features standardised over every example, axis targets in each
// child cloud's principal frame, a quarter of the robots held out, the
// network trained by the tensor plugin, both axis heads measured on the
// held-out robots and the better one recorded. Writes "joint_pointnet.pt"
// and "pointnet_metrics.json" into <out_dir>/models and nothing else, and
// nothing at all when any phase fails.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::ml {

inline constexpr const char* kPointNetMetrics = "pointnet_metrics.json";

// The held-out robots: the distinct ids sorted, shuffled by a generator
// seeded with `seed`, the first max(1, R / 4) of them.
std::set<std::int64_t> held_out_robots(const std::vector<std::int64_t>& robot_ids, std::uint64_t seed);

// What the held-out pass measures, before it becomes the metrics record.
struct HeldOutResult {
  double type_accuracy = 0.0;
  Json recall_by_class = Json::object();  // class -> {"recall", "n"}, classes in order, absent ones left out
  double line_accuracy = 0.0;
  std::vector<float> angles_reg;  // degrees, articulated held-out examples
  std::vector<float> angles_cls;
  bool use_regression = false;
};

// The measures of one held-out pass. Per example b: `true_type`, the
// predicted type and axis class, the regression output (3 values), the
// principal frame (3 x 3, column-major per example: column k is
// frames[9b + 3k .. 9b + 3k + 2]), the articulated flag and the true axis.
HeldOutResult evaluate_held_out(const std::vector<std::int64_t>& true_type, const std::vector<std::int64_t>& pred_type,
                                const std::vector<std::int64_t>& pred_axis_cls, const std::vector<float>& axis_reg,
                                const std::vector<float>& frames, const std::vector<bool>& articulated,
                                const std::vector<float>& true_axis);

// The twelve-entry metrics record.
Json pointnet_metrics(const std::string& device, std::int64_t epochs, std::int64_t n_train, std::int64_t n_test,
                      const HeldOutResult& result);

// Trains and writes the model files; returns the metrics record. Throws
// std::runtime_error when the tensor plugin is absent, the archive is
// missing, malformed or lacks one of its six arrays, or no optimisation step
// would be taken (a single robot, epochs or batch size below 1).
Json train_pointnet(const std::filesystem::path& npz_path, const std::filesystem::path& out_dir,
                    std::int64_t epochs = 120, std::uint64_t seed = 0, std::int64_t width = 256, std::int64_t bs = 64);

// The report the training command prints from a metrics record; the tier-1
// type accuracy, when known, is shown beside ours.
std::string pointnet_report(const Json& metrics, std::optional<double> tier1_accuracy);

// The joint-type accuracy of the network in `checkpoint` on every cloud of
// `npz_path`, features standardised with the checkpoint's own statistics:
// the trainer's held-out measure, for a table the caller holds out. nullopt
// when either file is missing or the tensor plugin is absent. Throws what
// reading and loading throw, and std::runtime_error for a checkpoint without
// feature statistics or of another feature width.
std::optional<double> pointnet_type_accuracy(const std::filesystem::path& checkpoint,
                                             const std::filesystem::path& npz_path);

}  // namespace vantorel::ml
