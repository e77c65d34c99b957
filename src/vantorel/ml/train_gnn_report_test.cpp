#include "vantorel/ml/train_gnn_report.h"

#include <gtest/gtest.h>

#include <cmath>

#include "vantorel/util/pytext.h"

namespace vantorel::ml {
namespace {

// One edge's truth and the network's answer for it.
struct Edge {
  bool joint = false;
  std::int64_t type = -1;
  bool articulated = false;
  std::array<float, 3> axis = {0, 0, 0};
  bool actuated = false;
  float struct_logit = 0.0F;
  std::array<float, 4> type_logits = {0, 0, 0, 0};
  std::array<float, 3> axis_logits = {0, 0, 0};
  std::array<float, 3> reg = {0, 0, 0};
  float act_logit = 0.0F;
};

// A graph whose every child frame is the identity, and its outputs.
std::pair<GnnGraph, GraphOutputs> graph_of(const std::vector<Edge>& edges, bool with_actuated = true) {
  GnnGraph g;
  GraphOutputs out;
  g.inputs.n_edges = static_cast<std::int64_t>(edges.size());
  if (with_actuated) g.actuated.emplace();
  for (const Edge& e : edges) {
    g.is_joint.push_back(e.joint ? 1 : 0);
    g.edge_type.push_back(e.type);
    g.articulated.push_back(e.articulated ? 1 : 0);
    g.edge_axis.insert(g.edge_axis.end(), e.axis.begin(), e.axis.end());
    if (with_actuated) g.actuated->push_back(e.actuated ? 1 : 0);
    const std::vector<double> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    g.child_frames.insert(g.child_frames.end(), identity.begin(), identity.end());
    out.struct_logit.push_back(e.struct_logit);
    out.type_logits.insert(out.type_logits.end(), e.type_logits.begin(), e.type_logits.end());
    out.axis_logits.insert(out.axis_logits.end(), e.axis_logits.begin(), e.axis_logits.end());
    out.axis_reg.insert(out.axis_reg.end(), e.reg.begin(), e.reg.end());
    out.actuated.push_back(e.act_logit);
  }
  return {g, out};
}

GnnTallies tally(const std::vector<Edge>& edges, bool with_actuated = true) {
  const auto [g, out] = graph_of(edges, with_actuated);
  GnnTallies t;
  tally_graph(g, out, t);
  return t;
}

const GnnRun kRun{"cpu", 250, 128, 1.0, 3, 3, 21, 7};

Edge revolute_z(std::array<float, 3> reg, std::array<float, 3> axis_logits) {
  Edge e;
  e.joint = true;
  e.type = 1;
  e.articulated = true;
  e.axis = {0, 0, 1};
  e.struct_logit = 1.0F;
  e.type_logits = {0, 1, 0, 0};
  e.reg = reg;
  e.axis_logits = axis_logits;
  return e;
}

TEST(GnnEvaluation, StructureAndTypeCounts) {
  Edge hit = revolute_z({0, 0, 1}, {0, 0, 1});
  Edge false_alarm;
  false_alarm.struct_logit = 0.5F;
  Edge exact_zero;  // a logit of exactly 0 is no joint
  exact_zero.struct_logit = 0.0F;
  Edge missed = hit;
  missed.struct_logit = -1.0F;
  missed.type_logits = {1, 0, 0, 0};  // typed fixed: wrong
  Edge fixed_hit;
  fixed_hit.joint = true;
  fixed_hit.type = 0;
  fixed_hit.struct_logit = 2.0F;
  fixed_hit.type_logits = {1, 1, 0, 0};  // a tie goes to fixed: right
  const GnnTallies t = tally({hit, false_alarm, exact_zero, missed, fixed_hit, hit, false_alarm});
  EXPECT_EQ(t.s_tp, 3);
  EXPECT_EQ(t.s_fp, 2);
  EXPECT_EQ(t.s_fn, 1);
  EXPECT_EQ(t.t_total, 4);
  EXPECT_EQ(t.t_correct, 3);
  const Json m = gnn_metrics(kRun, t);
  EXPECT_EQ(m["structure_precision"].get<double>(), 0.6);
  EXPECT_EQ(m["structure_recall"].get<double>(), 0.75);
  EXPECT_EQ(m["type_accuracy"].get<double>(), 0.75);
  // revolute 2 of 3, fixed 1 of 1.
  EXPECT_EQ(util::json_dumps(m["type_recall_by_class"]), "{\"fixed\": 1.0, \"revolute\": 0.667}");
  EXPECT_EQ(m["type_macro_recall"].get<double>(), 0.8333);
}

TEST(GnnEvaluation, RoundingOfTwoThirds) {
  Edge a = revolute_z({0, 0, 1}, {0, 0, 1});
  Edge wrong = a;
  wrong.type_logits = {0, 0, 0, 1};
  Edge alarm;
  alarm.struct_logit = 1.0F;
  const Json m = gnn_metrics(kRun, tally({a, a, wrong, alarm}));
  EXPECT_EQ(m["structure_precision"].get<double>(), 0.75);
  EXPECT_EQ(m["type_recall_by_class"]["revolute"].get<double>(), 0.667);
  const Json m2 = gnn_metrics(kRun, tally({a, a, alarm}));
  EXPECT_EQ(m2["structure_precision"].get<double>(), 0.6667);
}

TEST(GnnEvaluation, AxisAnglesAndHeadChoiceTable) {
  struct Case {
    const char* what;
    std::vector<Edge> edges;
    std::vector<double> angs, angs_cls;
    std::int64_t line_hits, line_hits_cls;
    bool regression;
  };
  Edge long_axis = revolute_z({0, 0, 1}, {0, 0, 1});
  long_axis.axis = {0, 0, 2};  // longer than unit: its product exceeds 1, clamped
  const std::vector<Case> cases = {
      // The 1e-9 guard of the normalisation leaves the regression head a few
      // thousandths of a degree off where the class head's column is exact.
      {"opposite directions are no error", {revolute_z({0, 0, -3}, {0, 0, 1})}, {0.0}, {0.0}, 1, 1, false},
      {"a zero regression is 90 degrees off and reads as X", {revolute_z({0, 0, 0}, {0, 0, 1})}, {90.0}, {0.0}, 0, 1, false},
      {"a longer true axis clamps to 0", {long_axis}, {0.0}, {0.0}, 1, 1, true},
      {"class head column 0 against z", {revolute_z({0, 0, 1}, {1, 0, 0})}, {0.0}, {90.0}, 1, 0, true},
      {"medians of an even count", {revolute_z({0, 1, 1}, {0, 0, 1}), revolute_z({0, 0, 1}, {0, 1, 0})}, {45.0, 0.0}, {0.0, 90.0}, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GnnTallies t = tally(c.edges);
    ASSERT_EQ(t.angs.size(), c.angs.size());
    for (std::size_t i = 0; i < c.angs.size(); ++i) {
      EXPECT_NEAR(t.angs[i], c.angs[i], 1e-2);
      EXPECT_NEAR(t.angs_cls[i], c.angs_cls[i], 1e-9);
    }
    EXPECT_EQ(t.line_hits, c.line_hits);
    EXPECT_EQ(t.line_hits_cls, c.line_hits_cls);
    EXPECT_EQ(t.ax_total, static_cast<std::int64_t>(c.edges.size()));
    EXPECT_EQ(regression_head_ships(t), c.regression);
    const Json m = gnn_metrics(kRun, t);
    EXPECT_EQ(m["axis_head_used"], c.regression ? "regression" : "class");
    EXPECT_EQ(m["axis_line_accuracy"].get<double>(),
              static_cast<double>(c.regression ? c.line_hits : c.line_hits_cls) / static_cast<double>(c.edges.size()));
    EXPECT_EQ(m["axis_median_deg"].get<double>(), util::py_round(median_or_999(c.regression ? t.angs : t.angs_cls), 2));
  }
  EXPECT_EQ(median_or_999({}), 999.0);
  EXPECT_EQ(median_or_999({3.0, 1.0, 2.0, 10.0}), 2.5);
}

TEST(GnnEvaluation, ActuationOnlyWhereTheGraphHasIt) {
  Edge on = revolute_z({0, 0, 1}, {0, 0, 1});
  on.actuated = true;
  on.act_logit = 0.0F;  // exactly 0: not actuated, wrong
  Edge off = on;
  off.actuated = false;  // right
  Edge fixed;
  fixed.joint = true;
  fixed.type = 0;
  fixed.actuated = true;  // not articulated: not counted
  const GnnTallies t = tally({on, off, fixed});
  EXPECT_EQ(t.act_total, 2);
  EXPECT_EQ(t.act_correct, 1);
  EXPECT_EQ(gnn_metrics(kRun, t)["actuated_accuracy"].get<double>(), 0.5);
  const Json without = gnn_metrics(kRun, tally({on, off}, /*with_actuated=*/false));
  EXPECT_TRUE(without["actuated_accuracy"].is_null());
  EXPECT_EQ(without["type_accuracy"].get<double>(), 1.0);
}

// No held-out joint edge at all: zeros, an empty per-class map, NaN macro
// recall and null medians; the regression head ships.
TEST(GnnEvaluation, MetricsFileAndReportWithoutJoints) {
  Edge quiet;
  quiet.struct_logit = -1.0F;
  const Json m = gnn_metrics(kRun, tally({quiet}));
  EXPECT_EQ(util::json_dumps(m, {.indent = 2}),
            "{\n"
            "  \"device\": \"cpu\",\n"
            "  \"epochs\": 250,\n"
            "  \"width\": 128,\n"
            "  \"gamma\": 1.0,\n"
            "  \"n_edge_feats\": 3,\n"
            "  \"n_axis_extra\": 3,\n"
            "  \"n_train_graphs\": 21,\n"
            "  \"n_test_graphs\": 7,\n"
            "  \"structure_precision\": 0.0,\n"
            "  \"structure_recall\": 0.0,\n"
            "  \"type_accuracy\": 0.0,\n"
            "  \"type_macro_recall\": NaN,\n"
            "  \"type_recall_by_class\": {},\n"
            "  \"axis_line_accuracy\": 0.0,\n"
            "  \"axis_median_deg\": null,\n"
            "  \"axis_median_deg_reghead\": null,\n"
            "  \"axis_median_deg_classhead\": null,\n"
            "  \"axis_head_used\": \"regression\",\n"
            "  \"actuated_accuracy\": null\n"
            "}");
  EXPECT_EQ(gnn_report(m),
            "\n"
            "=== ASSEMBLY GNN + structure head (held-out robots) ===\n"
            "  device=cpu epochs=250 gamma=1.0\n"
            "  STRUCTURE  precision 0.000  recall 0.000\n"
            "  TYPE       accuracy 0.000  macro-recall nan\n"
            "  TYPE/class {}\n"
            "  AXIS       line 0.000  median Nonedeg\n");
}

TEST(GnnEvaluation, ReportWithFigures) {
  Edge a = revolute_z({0, 1, 1}, {0, 0, 1});
  Edge f;
  f.joint = true;
  f.type = 0;
  f.struct_logit = 1.0F;
  f.type_logits = {0, 1, 0, 0};
  const Json m = gnn_metrics(GnnRun{"cuda", 12, 64, 1.5, 0, 0, 3, 1}, tally({a, f}));
  EXPECT_EQ(gnn_report(m),
            "\n"
            "=== ASSEMBLY GNN + structure head (held-out robots) ===\n"
            "  device=cuda epochs=12 gamma=1.5\n"
            "  STRUCTURE  precision 1.000  recall 1.000\n"
            "  TYPE       accuracy 0.500  macro-recall 0.500\n"
            "  TYPE/class {'fixed': 0.0, 'revolute': 1.0}\n"
            "  AXIS       line 1.000  median 0.0deg\n");
}

}  // namespace
}  // namespace vantorel::ml
