/*
 * Checks the report records on hand-built values, with no physics engine involved. The entry()
 * helper supplies joint outcomes, and the tests put them through the summary line, the lookup by
 * child, the rounded dict form and the unrounded JSON form. Expected texts and dumps are written
 * out as literals, so a changed key order, rounding or fault text shows up here as a failure.
 */
#include "vantorel/validate/sim_report.h"

#include <gtest/gtest.h>

namespace vantorel::validate {
namespace {

// The joint name is derived from the child, so entry("arm", false) describes joint "j_arm".
// Motion, suggested limits and limits_bounded keep their defaults, and tests that need them set
// them afterwards.
SimJointResult entry(std::string child, bool passed, std::string reason = "") {
  return SimJointResult{.joint_name = "j_" + child, .child = child, .kind = "revolute", .passed = passed,
                        .reason = std::move(reason)};
}

TEST(SimReport, FaultTextsBeginWithTheirPrefixes) {
  // Comparing with spelled-out literals pins the whole text, prefix included; a reworded constant
  // cannot pass unnoticed.
  EXPECT_EQ(FAULT_NO_MOTION, "no-motion: joint produces no child movement");
  EXPECT_EQ(FAULT_SELF_COLLISION, "self-collision: actuating drives child into a non-adjacent link");
  EXPECT_EQ(FAULT_INSTABILITY, "instability: non-finite link state");
}

TEST(SimReport, SummaryLookAtAvailabilityFirstAndNeverShowsTheError) {
  struct Case {
    const char* name;
    SimReport report;
    std::string summary;
  };
  // The third case holds a failed entry and an error yet expects the skipped line, so availability
  // decides before anything is counted. In the last, four entries with one failure give 4 - 1 = 3
  // valid, and the error text stays out.
  const std::vector<Case> cases = {
      {"default", SimReport{}, "sim validation skipped (none)"},
      {"missing", SimReport{.engine = "mujoco-missing"}, "sim validation skipped (mujoco-missing)"},
      {"unavailable with entries and an error",
       SimReport{.available = false, .engine = "mujoco", .results = {entry("a", false)}, .error = "boom"},
       "sim validation skipped (mujoco)"},
      {"all fixed", SimReport{.available = true, .engine = "mujoco"},
       "sim validation (mujoco): 0/0 movable joint(s) physically valid, 0 flagged"},
      {"one of four flagged",
       SimReport{.available = true,
                 .engine = "mujoco",
                 .results = {entry("a", true), entry("b", false, std::string(FAULT_NO_MOTION)), entry("c", true),
                             entry("d", true)},
                 .error = "never shown"},
       "sim validation (mujoco): 3/4 movable joint(s) physically valid, 1 flagged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.report.summary(), c.summary);
  }
}

// The report is unavailable on purpose: unlike summary(), failed() and reason_for_child() do not
// consult that flag.
TEST(SimReport, FailedAndReasonForChildLookOnlyAtTheEntries) {
  const SimReport report{.available = false,
                         .results = {entry("a", true), entry("a", false, "self-collision: x"), entry("b", false, "no-motion: y"),
                                     entry("c", true)}};
  // A fatal assertion, because the next line indexes the returned vector.
  ASSERT_EQ(report.failed().size(), 2u);
  EXPECT_EQ(report.failed()[0].reason, "self-collision: x");
  // A passing entry for the child does not end the walk.
  EXPECT_EQ(report.reason_for_child("a"), "self-collision: x");
  EXPECT_EQ(report.reason_for_child("b"), "no-motion: y");
  // A child whose entries passed and a child without entries both give nullopt, so the result
  // alone does not tell "passed" from "not screened".
  EXPECT_EQ(report.reason_for_child("c"), std::nullopt);
  EXPECT_EQ(report.reason_for_child("nobody"), std::nullopt);
  EXPECT_EQ(SimReport{}.reason_for_child("a"), std::nullopt);
  EXPECT_TRUE(SimReport{}.failed().empty());
}

TEST(SimReport, DictFormsKeepTheirKeyOrderAndRoundToSixPlaces) {
  SimJointResult with = entry("arm", false, std::string(FAULT_SELF_COLLISION));
  with.motion = 0.12345678;
  with.suggested_limits = std::pair{-0.5, 1.25};
  with.limits_bounded = true;
  SimJointResult without = entry("tip", true);
  // Rounds to 2 at six places and must still be dumped as the floating-point "2.0".
  without.motion = 2.0000004;
  const SimReport report{.available = true, .engine = "mujoco", .results = {with, without}};
  EXPECT_EQ(report.to_dict().dump(),
            R"({"available":true,"engine":"mujoco","error":"","results":[)"
            R"({"joint_name":"j_arm","child":"arm","kind":"revolute","passed":false,)"
            R"("reason":"self-collision: actuating drives child into a non-adjacent link","motion":0.123457,)"
            R"("suggested_limits":[-0.5,1.25],"limits_bounded":true},)"
            R"({"joint_name":"j_tip","child":"tip","kind":"revolute","passed":true,"reason":"","motion":2.0,)"
            R"("suggested_limits":null,"limits_bounded":false}]})");
  // Limits are rounded like the motion.
  with.suggested_limits = std::pair{-0.12345678, 0.1234565};
  // In decimal, 0.1234565 lies halfway between 0.123456 and 0.123457. The lower value is the
  // expected one, so a different rounding method can break this line.
  EXPECT_EQ(with.to_dict()["suggested_limits"].dump(), "[-0.123457,0.123456]");
}

TEST(SimReport, TravelsWholeAndReadsStoredFormsOfEitherEngine) {
  SimJointResult r = entry("arm", true);
  r.motion = 0.1234567891234;
  r.suggested_limits = std::pair{-1.0 / 3, 2.0 / 3};
  const SimReport report{.available = true, .engine = "mujoco", .results = {r}};
  // Equality compares the doubles exactly. The dict form would fail here, since it cuts -1/3 to
  // -0.333333.
  EXPECT_EQ(to_json(report).get<SimReport>(), report);
  // A report stored by another build reads back with its own engine name.
  const SimReport stored =
      Json::parse(R"({"available":false,"engine":"pybullet-missing","error":"","results":[]})").get<SimReport>();
  EXPECT_EQ(stored.engine, "pybullet-missing");
  EXPECT_TRUE(is_missing_engine(stored.engine));
  EXPECT_TRUE(is_missing_engine("mujoco-missing"));
  // A plain engine name means that engine ran or was tried; only the "-missing" spellings count as
  // missing.
  EXPECT_FALSE(is_missing_engine("mujoco"));
  EXPECT_FALSE(is_missing_engine("pybullet"));
}

TEST(SimReport, EveryNewReportHasAListOfItsOwn) {
  SimReport a;
  const SimReport b;
  // Both reports exist before the push, so a list shared between them would show up in b.
  a.results.push_back(entry("x", true));
  EXPECT_TRUE(b.results.empty());
}

}  // namespace
}  // namespace vantorel::validate
