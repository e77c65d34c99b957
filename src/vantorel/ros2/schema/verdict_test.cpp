/*
 * Tests how a verdict's outcome follows from its checks, and how strictly its JSON is read. One
 * table runs each list of checks through passed, first_failure, blocker and a JSON round trip. The
 * remaining tests feed stored documents that contradict themselves or hold a faulty check.
 */
#include "vantorel/ros2/schema/verdict.h"

#include <gtest/gtest.h>

#include "vantorel/util/pytext.h"

namespace vantorel::ros2::schema {
namespace {

GateCheck check(const std::string& stage, bool passed, std::optional<std::string> cls = std::nullopt,
                const std::string& message = "") {
  // Evidence and repair_applied are left out and keep their defaults, an empty object and nullopt.
  return {.stage = stage, .passed = passed, .taxonomy_class = std::move(cls), .message = message};
}

TEST(Verdict, PassedFirstFailureAndBlocker) {
  struct Case {
    std::string what;
    std::vector<GateCheck> checks;
    bool passed;
    std::optional<std::string> first_failure;  // its stage
    std::optional<std::string> blocker;
  };
  // The empty list does not pass, yet has no failure and no blocker, so a missing blocker alone
  // does not mean success. In the third row both "build" and "bringup" fail, and "build" is
  // expected because it comes first in the list.
  const std::vector<Case> cases = {
      {"no checks: the gate has not run", {}, false, std::nullopt, std::nullopt},
      {"all passed", {check("static", true), check("build", true)}, true, std::nullopt, std::nullopt},
      {"the first failure blocks",
       {check("static", true), check("build", false, "missing dep/plugin", "M"), check("bringup", false, "other")},
       false,
       "build",
       "blocked at 'build' (missing dep/plugin): M"},
      {"no class",
       {check("bringup", false, std::nullopt, "no sim")},
       false,
       "bringup",
       "blocked at 'bringup' (unclassified): no sim"},
      {"an empty class, an empty message",
       {check("mission", false, "")},
       false,
       "mission",
       "blocked at 'mission' (unclassified): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const VerdictReport verdict{.robot_name = "r", .checks = c.checks};
    EXPECT_EQ(verdict.passed(), c.passed);
    const GateCheck* failure = verdict.first_failure();
    EXPECT_EQ(failure ? std::optional<std::string>(failure->stage) : std::nullopt, c.first_failure);
    EXPECT_EQ(verdict.blocker(), c.blocker);
    const Json j = verdict;
    EXPECT_EQ(j.at("passed"), c.passed);
    EXPECT_EQ(j.at("blocker"), c.blocker ? Json(*c.blocker) : Json(nullptr));
    // The JSON also holds the derived "passed" and "blocker", so this shows that the reader
    // tolerates them and still yields an equal report.
    EXPECT_EQ(j.get<VerdictReport>(), verdict);
  }
  EXPECT_EQ(util::json_dumps(VerdictReport{.robot_name = "r"}),
            R"({"robot_name": "r", "passed": false, "checks": [], "recording_paths": {}, "blocker": null})");
}

TEST(Verdict, StoredDerivedValuesAreRecomputed) {
  // The stored "passed": true and "blocker": "none" contradict the failed build check. The
  // expectations below follow the check, and the unknown key "extra" does no harm.
  const VerdictReport read = Json::parse(R"({"robot_name": "r", "passed": true, "blocker": "none", "extra": 1,
      "checks": [{"stage": "build", "passed": false, "taxonomy_class": "compile error", "message": "x.cpp:1"}],
      "recording_paths": {"bag": "/tmp/run.bag"}})")
                                 .get<VerdictReport>();
  EXPECT_FALSE(read.passed());
  EXPECT_EQ(read.blocker(), "blocked at 'build' (compile error): x.cpp:1");
  EXPECT_EQ(read.recording_paths, (Json{{"bag", "/tmp/run.bag"}}));
  EXPECT_EQ(util::json_dumps(Json(read.checks[0])),
            R"({"stage": "build", "passed": false, "evidence": {}, "taxonomy_class": "compile error", )"
            R"("repair_applied": null, "message": "x.cpp:1"})");
}

TEST(Verdict, AFaultyCheckFailsTheWholeRead) {
  // In order: no robot name, a check without "passed", a check without "stage", an unknown key
  // inside a check, and "passed" given as text. The key "why" is refused here although the report
  // itself ignores unknown keys.
  for (const char* text : {R"({"checks": []})", R"({"robot_name": "r", "checks": [{"stage": "build"}]})",
                           R"({"robot_name": "r", "checks": [{"passed": true}]})",
                           R"({"robot_name": "r", "checks": [{"stage": "build", "passed": true, "why": 1}]})",
                           R"({"robot_name": "r", "checks": [{"stage": "build", "passed": "yes"}]})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Json::parse(text).get<VerdictReport>(), ContractReadError);
  }
}

}  // namespace
}  // namespace vantorel::ros2::schema
