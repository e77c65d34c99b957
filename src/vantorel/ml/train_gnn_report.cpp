#include "vantorel/ml/train_gnn_report.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include <Eigen/Core>

#include "vantorel/ml/joint_classes.h"
#include "vantorel/ml/pointnet_frame.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ml {
namespace {

// Degrees between two lines: the sign of either direction does not count.
double line_angle_deg(const Eigen::Vector3d& predicted, const Eigen::Vector3d& truth) {
  return std::acos(std::min(1.0, std::abs(predicted.dot(truth)))) * (180.0 / std::numbers::pi);
}

double ratio(std::int64_t num, std::int64_t den) {
  return static_cast<double>(num) / static_cast<double>(std::max<std::int64_t>(den, 1));
}

}  // namespace

void tally_graph(const GnnGraph& g, const GraphOutputs& out, GnnTallies& t) {
  const auto n_edges = static_cast<std::size_t>(g.inputs.n_edges);
  for (std::size_t k = 0; k < n_edges; ++k) {
    const bool predicted = out.struct_logit[k] > 0.0F;
    const bool joint = g.is_joint[k] != 0;
    t.s_tp += predicted && joint ? 1 : 0;
    t.s_fp += predicted && !joint ? 1 : 0;
    t.s_fn += !predicted && joint ? 1 : 0;
    if (g.actuated && joint && g.articulated[k] != 0) {
      t.act_correct += (out.actuated[k] > 0.0F) == ((*g.actuated)[k] != 0) ? 1 : 0;
      t.act_total += 1;
    }
  }
  for (std::size_t k = 0; k < n_edges; ++k) {
    if (g.is_joint[k] == 0) continue;
    const auto c = static_cast<std::size_t>(g.edge_type[k]);
    const int p = first_max(out.type_logits.data() + 4 * k, 4);
    const std::int64_t hit = static_cast<std::size_t>(p) == c ? 1 : 0;
    t.per_type[c].first += hit;
    t.per_type[c].second += 1;
    t.t_correct += hit;
    t.t_total += 1;
    if (g.articulated[k] == 0) continue;
    const Eigen::Vector3d a = Eigen::Map<const Eigen::Vector3f>(g.edge_axis.data() + 3 * k).cast<double>();
    const Eigen::Matrix3d v = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(g.child_frames.data() + 9 * k);
    const Eigen::Vector3d h = regression_axis(v, out.axis_reg.data() + 3 * k);
    t.angs.push_back(line_angle_deg(h, a));
    t.line_hits += axis_line(h) == axis_line(a) ? 1 : 0;
    t.ax_total += 1;
    const Eigen::Vector3d q = v.col(first_max(out.axis_logits.data() + 3 * k, 3));
    t.angs_cls.push_back(line_angle_deg(q, a));
    t.line_hits_cls += axis_line(q) == axis_line(a) ? 1 : 0;
  }
}

double median_or_999(std::vector<double> values) {
  if (values.empty()) return 999.0;
  std::sort(values.begin(), values.end());
  const std::size_t h = values.size() / 2;
  return values.size() % 2 == 1 ? values[h] : (values[h - 1] + values[h]) / 2.0;
}

bool regression_head_ships(const GnnTallies& t) { return median_or_999(t.angs) <= median_or_999(t.angs_cls); }

Json gnn_metrics(const GnnRun& run, const GnnTallies& t) {
  const bool use_reg = regression_head_ships(t);
  const double med_reg = median_or_999(t.angs);
  const double med_cls = median_or_999(t.angs_cls);
  Json by_class = Json::object();
  double recall_sum = 0.0;
  int classes = 0;
  for (std::size_t c = 0; c < TYPE_CLASSES.size(); ++c) {
    const auto [correct, total] = t.per_type[c];
    if (total == 0) continue;
    const double recall = static_cast<double>(correct) / static_cast<double>(total);
    by_class[std::string(TYPE_CLASSES[c])] = util::py_round(recall, 3);
    recall_sum += recall;
    classes += 1;
  }
  const double macro = classes == 0 ? std::numeric_limits<double>::quiet_NaN() : util::py_round(recall_sum / classes, 4);
  const Json none = nullptr;
  Json m = Json::object();
  m["device"] = run.device;
  m["epochs"] = run.epochs;
  m["width"] = run.width;
  m["gamma"] = run.gamma;
  m["n_edge_feats"] = run.n_edge_feats;
  m["n_axis_extra"] = run.n_axis_extra;
  m["n_train_graphs"] = run.n_train;
  m["n_test_graphs"] = run.n_test;
  m["structure_precision"] = util::py_round(ratio(t.s_tp, t.s_tp + t.s_fp), 4);
  m["structure_recall"] = util::py_round(ratio(t.s_tp, t.s_tp + t.s_fn), 4);
  m["type_accuracy"] = util::py_round(ratio(t.t_correct, t.t_total), 4);
  m["type_macro_recall"] = macro;
  m["type_recall_by_class"] = by_class;
  m["axis_line_accuracy"] = util::py_round(ratio(use_reg ? t.line_hits : t.line_hits_cls, t.ax_total), 4);
  m["axis_median_deg"] = t.angs.empty() ? none : Json(util::py_round(use_reg ? med_reg : med_cls, 2));
  m["axis_median_deg_reghead"] = t.angs.empty() ? none : Json(util::py_round(med_reg, 2));
  m["axis_median_deg_classhead"] = t.angs_cls.empty() ? none : Json(util::py_round(med_cls, 2));
  m["axis_head_used"] = use_reg ? "regression" : "class";
  m["actuated_accuracy"] = t.act_total > 0 ? Json(util::py_round(ratio(t.act_correct, t.act_total), 4)) : none;
  return m;
}

std::string gnn_report(const Json& m) {
  const auto fixed3 = [&](const char* key) { return util::format_fixed(m.at(key).get<double>(), 3); };
  const Json& median = m.at("axis_median_deg");
  std::string out = "\n=== ASSEMBLY GNN + structure head (held-out robots) ===\n";
  out += "  device=" + m.at("device").get<std::string>() + " epochs=" + std::to_string(m.at("epochs").get<std::int64_t>()) +
         " gamma=" + util::float_repr(m.at("gamma").get<double>()) + "\n";
  out += "  STRUCTURE  precision " + fixed3("structure_precision") + "  recall " + fixed3("structure_recall") + "\n";
  out += "  TYPE       accuracy " + fixed3("type_accuracy") + "  macro-recall " + fixed3("type_macro_recall") + "\n";
  out += "  TYPE/class " + util::py_repr(m.at("type_recall_by_class")) + "\n";
  out += "  AXIS       line " + fixed3("axis_line_accuracy") + "  median " +
         (median.is_null() ? std::string("None") : util::float_repr(median.get<double>())) + "deg\n";
  return out;
}

}  // namespace vantorel::ml
