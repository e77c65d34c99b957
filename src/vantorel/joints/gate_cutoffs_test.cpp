#include "vantorel/joints/gate_cutoffs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support/test_support.h"

namespace vantorel::joints {
namespace {

std::vector<GateSample> answers(const std::string& source, double confidence, int right, int wrong,
                                const std::string& family = "rotary") {
  std::vector<GateSample> out;
  for (int i = 0; i < right + wrong; ++i) out.push_back({source, family, confidence, i < right});
  return out;
}

std::vector<GateSample> joined(std::initializer_list<std::vector<GateSample>> lists) {
  std::vector<GateSample> out;
  for (const auto& list : lists) out.insert(out.end(), list.begin(), list.end());
  return out;
}

// The cutoff is the lowest confidence whose answers at and above it are
// right nine times in ten once smoothed; a source right 60% of the time at
// every confidence never reaches auto-accept, nor one seen too seldom.
TEST(GateCutoffs, FittedWhereTheAcceptedAnswersHoldTheTarget) {
  struct Case {
    const char* what;
    std::vector<GateSample> samples;
    std::optional<double> cutoff;
  };
  const Case cases[] = {
      {"sure above, unsure below", joined({answers("s", 0.9, 10, 0), answers("s", 0.6, 5, 5)}), 0.9},
      {"right 60% of the time", joined({answers("s", 0.95, 6, 4), answers("s", 0.7, 12, 8)}),
       std::nullopt},
      {"seldom seen", answers("s", 0.9, 7, 0), std::nullopt},
      {"every answer good", joined({answers("s", 0.9, 10, 0), answers("s", 0.5, 40, 1)}), 0.5},
      {"equal confidences are one step", joined({answers("s", 0.8, 9, 0), answers("s", 0.8, 0, 3)}),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GateCutoffs fit = fit_gate_cutoffs(c.samples);
    ASSERT_TRUE(fit.cutoffs.contains("s|rotary"));
    EXPECT_EQ(fit.cutoffs.at("s|rotary"), c.cutoff);
    EXPECT_EQ(fit.cutoffs.at("*|rotary"), c.cutoff);  // the only source of its family
  }
}

// A source the fit never saw is judged by its family over every source; a
// declared joint is never fitted and keeps the calibration's cutoff.
TEST(GateCutoffs, UnseenSourcesFallBackToTheirFamily) {
  const GateCutoffs fit = fit_gate_cutoffs(joined({answers("good", 0.9, 30, 0), answers("bad", 0.9, 0, 30),
                                                   answers("sure", 0.7, 20, 0, "fixed"),
                                                   answers("step:ap242-revolute", 0.97, 0, 20)}));
  EXPECT_EQ(fit.cutoff_for("good", "rotary"), 0.9);
  EXPECT_TRUE(std::isinf(*fit.cutoff_for("bad", "rotary")));
  EXPECT_TRUE(std::isinf(*fit.cutoff_for("unseen", "rotary")));  // rotary answers are right half the time
  EXPECT_EQ(fit.cutoff_for("unseen", "fixed"), 0.7);
  EXPECT_EQ(fit.cutoff_for("unseen", "prismatic"), std::nullopt);
  // The family's cutoff judges mesh readings only.
  EXPECT_EQ(fit.cutoff_for("vlm:haiku(brep:coaxial-pair)", "fixed"), std::nullopt);
  EXPECT_EQ(fit.cutoff_for("brep:prismatic-walls", "fixed"), std::nullopt);
  EXPECT_EQ(fit.cutoff_for("", "fixed"), std::nullopt);
  EXPECT_EQ(fit.cutoff_for("step:ap242-revolute", "rotary"), std::nullopt);
  EXPECT_FALSE(fit.cutoffs.contains("step:ap242-revolute|rotary"));
  // A joint an assembly contract declares is stated, not inferred: the
  // family's cutoff over every source does not judge it.
  EXPECT_EQ(fit.cutoff_for("contract:sample", "fixed"), std::nullopt);
  EXPECT_EQ(fit.cutoff_for("contract:cad", "rotary"), std::nullopt);
}

// The family's cutoff is its strictest source's: one sure source's many
// answers never carry a weaker source's, whatever the pooled share.
TEST(GateCutoffs, TheFamilysCutoffIsItsStrictestSources) {
  struct Case {
    const char* what;
    std::vector<GateSample> samples;
    std::optional<double> family;
  };
  const Case cases[] = {
      // Pooled, 67 of 70 answers at 0.6 and above are right; alone, the weak
      // source is right 7 times in 10.
      {"a weak source beside a sure one", joined({answers("sure", 0.95, 60, 0), answers("weak", 0.6, 7, 3)}),
       std::nullopt},
      {"two sources that both hold", joined({answers("a", 0.8, 20, 0), answers("b", 0.9, 20, 0), answers("b", 0.7, 2, 3)}),
       0.9},
      {"a source seen too seldom", joined({answers("a", 0.8, 20, 0), answers("rare", 0.99, 3, 0)}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GateCutoffs fit = fit_gate_cutoffs(c.samples);
    EXPECT_EQ(fit.cutoffs.at("*|rotary"), c.family);
    EXPECT_EQ(fit.cutoff_for("unseen", "rotary").value(),
              c.family.value_or(std::numeric_limits<double>::infinity()));
  }
}

// What a CAD file, a contract, a description read back or motion across
// poses states is never judged by the geometric cutoffs, even where the
// family's cutoff over every source is never; an inferred source the fit
// never saw is, and so is an edge of poses whose parts found no counterpart.
TEST(GateCutoffs, StatedAndObservedJointsAreNeverJudgedByTheFit) {
  const GateCutoffs fit = fit_gate_cutoffs(joined({answers("bad", 0.95, 0, 30), answers("bad", 0.95, 0, 30, "fixed"),
                                                   answers("contract:cad", 1.0, 0, 20),
                                                   answers("multipose:revolute", 1.0, 0, 20)}));
  ASSERT_TRUE(std::isinf(*fit.cutoff_for("unseen", "rotary")));
  EXPECT_FALSE(fit.cutoffs.contains("contract:cad|rotary"));
  EXPECT_FALSE(fit.cutoffs.contains("multipose:revolute|rotary"));
  struct Case {
    std::string source;
    std::string family;
    bool stated;
  };
  const std::vector<Case> cases = {
      {"contract:cad", "rotary", true},
      {"contract:onshape", "fixed", true},
      {"onshape:mate-revolute", "rotary", true},
      {"sw:mate-fixed", "fixed", true},
      {"step:ap242-revolute", "rotary", true},
      {"urdf:ground-truth", "rotary", true},
      {"human:edited", "rotary", true},
      {"multipose:revolute", "rotary", true},
      {"multipose:prismatic", "rotary", true},
      {"multipose:fixed", "fixed", true},
      {"motion:revolute", "rotary", true},
      {"multipose:no-correspondence", "fixed", false},
      {"geometric:screw", "rotary", false},
      {"servo:contracted", "rotary", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const auto cutoff = fit.cutoff_for(c.source, c.family);
    if (c.stated) {
      EXPECT_EQ(cutoff, std::nullopt);
    } else {
      ASSERT_TRUE(cutoff.has_value());
      EXPECT_TRUE(std::isinf(*cutoff));
    }
  }
}

TEST(GateCutoffs, LookupAndFileForm) {
  GateCutoffs table;
  table.cutoffs["geometric:screw|rotary"] = 0.78;
  table.cutoffs["geometric:screw|prismatic"] = std::nullopt;
  EXPECT_EQ(table.cutoff_for("geometric:screw", "rotary"), 0.78);
  EXPECT_TRUE(std::isinf(*table.cutoff_for("geometric:screw", "prismatic")));
  EXPECT_EQ(table.cutoff_for("geometric:screw", "fixed"), std::nullopt);  // never measured: the calibration decides
  EXPECT_EQ(table.to_json().dump(),
            R"({"schema":"vantorel.gate_cutoffs/1","target":0.9,"min_answers":8,)"
            R"("cutoffs":{"geometric:screw|prismatic":null,"geometric:screw|rotary":0.78}})");
  EXPECT_EQ(GateCutoffs::from_json(table.to_json()), table);
  EXPECT_THROW(GateCutoffs::from_json(Json{{"schema", GATE_CUTOFFS_SCHEMA}, {"cutoffs", {{"a|rotary", "high"}}}}),
               std::invalid_argument);
  const test_support::TempDir dir;
  EXPECT_EQ(load_gate_cutoffs(dir.write("cut.json", table.to_json().dump())), table);
  EXPECT_EQ(load_gate_cutoffs(dir.write("broken.json", "{")), std::nullopt);
  test_support::ScopedEnv data("VANTOREL_DATA_DIR", dir.path().string());
  EXPECT_EQ(shipped_gate_cutoffs(), std::nullopt);
}

}  // namespace
}  // namespace vantorel::joints
