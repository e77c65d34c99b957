/*
 * Checks which model plan_serving picks for each output, with and without recorded figures, and
 * that the figures survive being written and read again. The plan tests work on figures built in
 * memory, while the file test writes documents into a temporary directory and reads them through
 * read_serving_figures. That test reuses one file name, so each write replaces the document before
 * it.
 */
#include "vantorel/ml/serving.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"

namespace vantorel::ml {
namespace {

using Ids = std::vector<std::string>;

TEST(ServingPlan, FixedOrderWithoutFigures) {
  struct Case {
    Ids available;
    std::optional<std::string> serving;
    std::optional<std::string> structure;
  };
  // The ids are deliberately listed out of the fixed order: "tier1" comes first in the last row,
  // yet "gnn" serves. The structure stays empty unless "gnn" is present.
  const Case cases[] = {{{}, std::nullopt, std::nullopt},
                        {{"tier1"}, "tier1", std::nullopt},
                        {{"tier1", "pointnet"}, "pointnet", std::nullopt},
                        {{"tier1", "gnn", "pointnet"}, "gnn", "gnn"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.available.size());
    const ServingPlan plan = plan_serving(std::nullopt, c.available);
    EXPECT_EQ(plan.kind, c.serving);
    EXPECT_EQ(plan.axis, c.serving);
    EXPECT_EQ(plan.structure, c.structure);
    EXPECT_FALSE(plan.from_figures);
  }
}

// Per output the best model present serves, and only when it beats the
// rules alone; a model without a figure never serves it.
TEST(ServingPlan, FromAMetricsTable) {
  // Each output has a different winner. For the kind, tier1's 0.85 is the one value above the
  // rules' 0.80. For the axis, pointnet and tier1 tie at 0.70 and pointnet comes earlier in the
  // fixed order. For the structure, gnn's 0.90 beats 0.85.
  const ServingFigures figures = {
      {"before",
       {{"type_accuracy_on_matched", 0.80}, {"axis_within_15deg_all_true", 0.50}, {"structure_recall", 0.85}}},
      {"gnn", {{"type_accuracy_on_matched", 0.60}, {"axis_within_15deg_all_true", 0.60}, {"structure_recall", 0.90}}},
      {"pointnet", {{"type_accuracy_on_matched", 0.75}, {"axis_within_15deg_all_true", 0.70}}},
      {"tier1", {{"type_accuracy_on_matched", 0.85}, {"axis_within_15deg_all_true", 0.70}}},
  };
  struct Case {
    const char* name;
    Ids available;
    std::optional<std::string> kind, axis, structure;
  };
  // Without tier1 the best kind figure is pointnet's 0.75, below 0.80, so the rules keep that
  // output while pointnet still serves the axis: the outputs are decided independently.
  const Case cases[] = {
      {"all present", {"gnn", "pointnet", "tier1"}, "tier1", "pointnet", "gnn"},
      {"no tier-1: no model beats the rules on the kind", {"gnn", "pointnet"}, std::nullopt, "pointnet", "gnn"},
      {"the graph network alone", {"gnn"}, std::nullopt, "gnn", "gnn"},
      {"nothing present", {}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ServingPlan plan = plan_serving(figures, c.available);
    EXPECT_TRUE(plan.from_figures);
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(plan.axis, c.axis);
    EXPECT_EQ(plan.structure, c.structure);
  }
  // Without the rules' figure the best model serves; a tie keeps the fixed order.
  const ServingFigures tied = {{"pointnet", {{"type_accuracy_on_matched", 0.7}}},
                               {"gnn", {{"type_accuracy_on_matched", 0.7}}}};
  // "pointnet" is listed first in both the figures and the available ids, so "gnn" can win the tie
  // only through the fixed order.
  EXPECT_EQ(plan_serving(tied, {"pointnet", "gnn"}).kind, std::optional<std::string>("gnn"));
}

TEST(ServingFiguresFile, WrittenBesideTheModelsAndReadBack) {
  test_support::TempDir dir;
  EXPECT_FALSE(read_serving_figures(dir.path()));
  const ServingFigures figures = {{"gnn", {{"type_accuracy_on_matched", 0.5}}}, {"before", {{"structure_recall", 1.0}}}};
  util::write_text_file(dir.path() / kCrossfitFigures, serving_figures_json(figures, Json{{"run", "x"}}).dump());
  EXPECT_EQ(read_serving_figures(dir.path()), figures);
  // The figures here are well formed, so it is the schema name alone that makes the reader refuse
  // the document.
  util::write_text_file(dir.path() / kCrossfitFigures, R"({"schema": "other/1", "figures": {"gnn": {"a": 1}}})");
  EXPECT_FALSE(read_serving_figures(dir.path()));
  util::write_text_file(dir.path() / kCrossfitFigures, "not json");
  EXPECT_FALSE(read_serving_figures(dir.path()));
}

}  // namespace
}  // namespace vantorel::ml
