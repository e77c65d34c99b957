/*
 * Saves gate verdicts as real JSON files in temporary folders, loads them back and compares them
 * with later verdicts. One small builder makes the verdicts; save_baseline and load_baseline carry
 * them through the file, and check_regression then sets that file against a fresh verdict. The
 * fresh verdict comes from a lambda in place of the gate, so no stage is run, and the lambda also
 * records that it was called. The file's text is compared literally where its format matters and
 * as parsed values elsewhere.
 */
#include "vantorel/ros2/verify/regression.h"

#include <gtest/gtest.h>

#include <chrono>

#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "vantorel/ros2/schema/rules.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"

namespace vantorel::ros2::verify {
namespace {

namespace fs = std::filesystem;
using schema::GateCheck;
using schema::VerdictReport;

// Keeps the order and any repeats of `checks`, so a test can hand in one stage twice. Only stage
// and result are set on a check; the other fields keep their defaults.
VerdictReport verdict(std::initializer_list<std::pair<const char*, bool>> checks, const std::string& robot = "rover") {
  VerdictReport out{.robot_name = robot};
  for (const auto& [stage, passed] : checks) out.checks.push_back(GateCheck{.stage = stage, .passed = passed});
  return out;
}

TEST(RegressionBaseline, TimesAreUtcWithTheZeroOffsetAndWholeSecondsLoseTheFraction) {
  using namespace std::chrono;
  // sys_days counts in UTC, so the expected texts do not depend on the time zone of the machine.
  const sys_days day = sys_days(year(2026) / 12 / 19);
  // A quarter of a second is written with all six digits, .250000 and not .25.
  EXPECT_EQ(iso_utc(day + hours(20) + minutes(13) + seconds(17) + microseconds(250000)),
            "2026-12-19T20:13:17.250000+00:00");
  EXPECT_EQ(iso_utc(day + hours(20) + minutes(13) + seconds(17)), "2026-12-19T20:13:17+00:00");
  // A time before 1970 is a negative count, here -999999 microseconds. The second has to be
  // rounded down to -1 to leave the fraction .000001; rounding towards zero would give a negative
  // fraction.
  EXPECT_EQ(iso_utc(sys_days(year(1969) / 12 / 31) + hours(23) + minutes(59) + seconds(59) + microseconds(1)),
            "1969-12-31T23:59:59.000001+00:00");
  // The current time cannot be predicted, so only its shape is matched. The fraction is optional
  // because a stamp that falls on a whole second has none.
  const std::string now = RegressionBaseline::from_verdict(verdict({})).recorded_at;
  EXPECT_TRUE(util::Regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00$)").search(now)) << now;
}

TEST(RegressionBaseline, SavedFileReadsBackInItsOrder) {
  test_support::TempDir tmp;
  // Neither of the two folders exists yet, so the save succeeds only if it creates the whole
  // chain.
  const auto path = tmp.path() / "deep/er/baseline.json";
  // A later check of a stage replaces the earlier result in the earlier place.
  auto v = verdict({{"static", true}, {"build", false}, {"static", false}}, "r\xc3\xb6ver");
  EXPECT_EQ(save_baseline(v, path), path);
  const std::string text = util::read_text_file(path);
  EXPECT_NE(text.find("\"robot_name\": \"r\\u00f6ver\",\n  \"recorded_at\": \""), std::string::npos) << text;
  // "static" passed first and failed later: it is written as false, yet still stands before
  // "build".
  EXPECT_NE(text.find("\"stage_results\": {\n    \"static\": false,\n    \"build\": false\n  },\n  \"overall_passed\": false\n}"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.back(), '}');
  // An independent parser reads the file too, but only where Python 3 is available, so the test
  // also works without it.
  if (test_support::python3_available()) {
    EXPECT_EQ(test_support::python_json_problem(path), "");
  }
  // Reading must undo the escape and give the original UTF-8 bytes. The stage results compare as a
  // vector, so a changed order fails as well as a changed value.
  const auto loaded = load_baseline(path);
  EXPECT_EQ(loaded.robot_name, "r\xc3\xb6ver");
  EXPECT_EQ(loaded.stage_results, (StageResults{{"static", false}, {"build", false}}));

  save_baseline(verdict({}), path);  // the second save replaces the first
  // A verdict without checks still writes the key, with an empty object, because the reader
  // refuses a file that lacks it.
  EXPECT_NE(util::read_text_file(path).find("\"stage_results\": {},"), std::string::npos);
  EXPECT_TRUE(load_baseline(path).stage_results.empty());

  // The file's order, not a sorted one; extra members dropped.
  tmp.write("b.json", R"({"robot_name": "x", "recorded_at": "t", "stage_results": {"zeta": true, "alpha": false},
                        "overall_passed": true, "extra": 1})");
  // A JSON object that sorts its keys would return "alpha" first and fail here.
  EXPECT_EQ(load_baseline(tmp.path() / "b.json").stage_results, (StageResults{{"zeta", true}, {"alpha", false}}));
}

TEST(RegressionBaseline, BrokenFilesFailNamingWhatIsWrong) {
  test_support::TempDir tmp;
  // Each row pairs a file's text with words the error must contain. The second row lacks three
  // keys and must name the first, robot_name; the last has the key stage_results, but with an
  // array where an object belongs.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"robot_name": "x", "recorded_at": "t", "stage_results": {}})", "'overall_passed'"},
      {R"({"recorded_at": "t"})", "'robot_name'"},
      {R"([1, 2])", "JSON object"},
      {R"({"robot_name": "x", "recorded_at": "t", "stage_results": [], "overall_passed": true})", "'stage_results'"},
  };
  for (const auto& [text, named] : cases) {
    // A try block is used because the message has to be inspected. A text that loads without an
    // error is reported by ADD_FAILURE, and the loop goes on to the next row.
    try {
      load_baseline(tmp.write("bad.json", text));
      ADD_FAILURE() << text;
    } catch (const schema::ContractReadError& e) {
      EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
    }
  }
  // An absent file is an error of the file system, distinct from a file whose content is wrong.
  EXPECT_THROW(load_baseline(tmp.path() / "missing.json"), fs::filesystem_error);
  EXPECT_ANY_THROW(load_baseline(tmp.write("text.json", "not json")));
}

TEST(RegressionCheck, DiffsEveryStageOfEitherRun) {
  struct Case {
    const char* name;
    VerdictReport baseline, fresh;
    std::vector<RegressionDiff> diffs;
    bool regressed;
    std::string summary;
  };
  // In "got_further", build goes from failing to passing and is improved, while bringup is missing
  // from the baseline, counts as failing before, fails now and so is no change. In
  // "stopped_earlier", build was never reached by the fresh run and counts as a regression.
  const Case cases[] = {
      {"stopped_earlier", verdict({{"static", true}, {"build", true}}), verdict({{"static", false}}),
       {{"static", true, false}, {"build", true, false}}, true, "REGRESSED: static, build"},
      {"got_further", verdict({{"static", true}, {"build", false}}),
       verdict({{"static", true}, {"build", true}, {"bringup", false}}),
       {{"static", true, true}, {"build", false, true}, {"bringup", false, false}}, false, "improved: build"},
      {"both", verdict({{"static", true}}), verdict({{"static", false}, {"mission", true}}),
       {{"static", true, false}, {"mission", false, true}}, true, "REGRESSED: static; improved: mission"},
      {"same", verdict({{"static", true}, {"build", false}}), verdict({{"static", true}, {"build", false}}),
       {{"static", true, true}, {"build", false, false}}, false, "no change since baseline"},
      {"empty", verdict({}), verdict({}), {}, false, "no change since baseline"},
  };
  test_support::TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = save_baseline(c.baseline, tmp.path() / (std::string(c.name) + ".json"));
    int runs = 0;
    // The plan's robot is "other" while the baseline was saved for "rover": differing names do not
    // stop the comparison.
    const auto report = check_regression(tmp.path(), schema::StackPlan{.robot_name = "other"}, path,
                                         [&](const fs::path& ws, const schema::StackPlan& plan) {
                                           ++runs;
                                           EXPECT_EQ(ws, tmp.path());
                                           EXPECT_EQ(plan.robot_name, "other");
                                           return c.fresh;
                                         });
    // The gate is costly in real use, so a second run for the same check would be an error.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(report.diffs, c.diffs);
    EXPECT_EQ(report.regressed(), c.regressed);
    EXPECT_EQ(report.summary(), c.summary);
    const Json d = report.to_dict();
    EXPECT_EQ(d["current_passed"], c.fresh.passed());
    EXPECT_EQ(d["summary"], c.summary);
    EXPECT_EQ(d["diffs"].size(), c.diffs.size());
  }
  // A baseline that is not there fails before any stage runs.
  bool ran = false;
  // The lambda would set `ran`; the exception has to come from loading the baseline, before the
  // gate is called.
  EXPECT_THROW(check_regression(tmp.path(), schema::StackPlan{.robot_name = "r"}, tmp.path() / "none.json",
                                [&](const fs::path&, const schema::StackPlan&) {
                                  ran = true;
                                  return VerdictReport{};
                                }),
               fs::filesystem_error);
  EXPECT_FALSE(ran);
}

TEST(RegressionCheck, DiffRuleAndItsJsonForm) {
  const RegressionDiff regression{"build", true, false}, improvement{"build", false, true};
  EXPECT_TRUE(regression.is_regression());
  EXPECT_FALSE(regression.is_improvement());
  EXPECT_TRUE(improvement.is_improvement());
  // A stage that failed before and still fails is not a regression.
  EXPECT_FALSE((RegressionDiff{"b", false, false}.is_regression()));
  // The two derived flags are written beside the stored values, so a reader of the JSON need not
  // work them out.
  EXPECT_EQ(util::json_dumps(regression.to_dict()),
            R"({"stage": "build", "was_passing": true, "now_passing": false, "is_regression": true, "is_improvement": false})");
}

}  // namespace
}  // namespace vantorel::ros2::verify
