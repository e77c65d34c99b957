#pragma once
// The held-out measure of the assembly graph network: tallies over the
// held-out graphs' outputs, the choice of the axis head that ships, the
// nineteen-entry metrics record and the trainer's printed report.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/ml/graph_tensors.h"
#include "vantorel/ml/train_gnn.h"
#include "vantorel/util/json.h"

namespace vantorel::ml {

// Counts summed over the held-out graphs.
struct GnnTallies {
  std::int64_t s_tp = 0, s_fp = 0, s_fn = 0;  // structure: logit > 0 against "is_joint", every candidate
  std::int64_t t_correct = 0, t_total = 0;    // type, joint edges
  std::array<std::pair<std::int64_t, std::int64_t>, 4> per_type{};  // (correct, total) under the true class
  std::vector<double> angs, angs_cls;         // axis errors in degrees (0..90), regression and class head
  std::int64_t line_hits = 0, line_hits_cls = 0, ax_total = 0;  // articulated joint edges
  std::int64_t act_correct = 0, act_total = 0;  // articulated joint edges of graphs with "edge_actuated"
};

// Adds one held-out graph and its network outputs to the tallies.
void tally_graph(const GnnGraph& graph, const GraphOutputs& out, GnnTallies& tallies);

// The median of `values` (the mean of the middle two for an even count),
// 999.0 for none.
double median_or_999(std::vector<double> values);

// The regression head ships unless the class head's median error is
// smaller; a tie, and no articulated held-out edge, ship it.
bool regression_head_ships(const GnnTallies& tallies);

// What the metrics record says about the run itself.
struct GnnRun {
  std::string device;
  std::int64_t epochs = 0;
  std::int64_t width = 0;
  double gamma = 0.0;
  std::int64_t n_edge_feats = 0;
  std::int64_t n_axis_extra = 0;
  std::int64_t n_train = 0;
  std::int64_t n_test = 0;
};

// The nineteen entries in their fixed order; ratios to 4 places (per-class
// recalls to 3, medians to 2), empty denominators 0.0, absent medians and
// actuation accuracy null, the macro recall of no class NaN.
Json gnn_metrics(const GnnRun& run, const GnnTallies& tallies);

// The seven report lines the trainer prints (the first empty).
std::string gnn_report(const Json& metrics);

}  // namespace vantorel::ml
