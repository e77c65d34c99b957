/*
 * Folds small folders of hand-written result files through aggregate_telemetry and checks the
 * returned TelemetrySummary, both as raw counts and as the text and JSON made from it. Tests that
 * scan own a fresh TempDir, write their files first and then scan once, so no counts carry over
 * between tests. The rounding test skips the folder and fills the count lists directly, because
 * only the formatting matters there. The last test takes its input from save_baseline, which ties
 * the reader here to the format that function really writes.
 */
#include "vantorel/ros2/verify/gate_telemetry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/test_support.h"
#include "vantorel/ros2/verify/regression.h"

namespace vantorel::ros2::verify {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

TEST(GateTelemetry, AMissingFolderIsAnEmptySummary) {
  test_support::TempDir tmp;
  const auto summary = aggregate_telemetry(tmp.path() / "nowhere");
  // Comparing whole summaries also proves that the missing folder is not counted as a skipped
  // file.
  EXPECT_EQ(summary, TelemetrySummary{});
  EXPECT_EQ(summary.summary_lines(), Lines{"0 report(s) scanned"});
  EXPECT_EQ(summary.to_dict()["overall_pass_rate"], Json(nullptr));
}

// Only a_empty_checks.json is scanned. Files b and e to n give the 11 skipped ones, while
// c_other.txt and d_upper.JSON appear in neither count: the suffix match is case-sensitive, and a
// name that does not match is passed over rather than skipped.
TEST(GateTelemetry, OnlyRecognisedWellFormedReportsCount) {
  test_support::TempDir tmp;
  tmp.write("a_empty_checks.json", R"({"robot_name": "r", "checks": []})");
  tmp.write("b_not_json.json", "{nope");
  tmp.write("c_other.txt", R"({"checks": [{"stage": "build", "passed": true}]})");  // not *.json: never read
  tmp.write("d_upper.JSON", R"({"checks": [{"stage": "build", "passed": true}]})");
  tmp.write("e_bom.json", "\xef\xbb\xbf{\"checks\": [{\"stage\": \"build\", \"passed\": true}]}");
  tmp.write("f_list.json", "[1]");
  tmp.write("g_neither.json", R"({"robot_name": "r"})");
  // The first check is valid and the second is not. The empty stage counts below show that a
  // malformed file adds nothing at all, not even the entries read before the bad one.
  tmp.write("h_bad_check.json", R"({"checks": [{"stage": "build", "passed": true}, 7]})");
  tmp.write("i_list_stage.json", R"({"checks": [{"stage": ["build"], "passed": true}]})");
  tmp.write("j_null_results.json", R"({"stage_results": null, "overall_passed": true})");
  tmp.write("k_not_utf8.json", "{\"checks\": [{\"stage\": \"b\xff\", \"passed\": true}]}");
  fs::create_directories(tmp.path() / "l_folder.json");
  tmp.write("l_folder.json/inner.json", R"({"checks": [{"stage": "build", "passed": true}]})");
  // Far larger than any verdict: a sparse file of 17 MiB is not read.
  {
    const fs::path big = tmp.write("n_huge.json", R"({"checks": [{"stage": "build", "passed": true}]})");
    // The limit plus 1 MiB. Growing the file this way leaves its valid JSON at the start, so its
    // size alone must be enough to refuse it.
    fs::resize_file(big, kMaxTelemetryFileBytes + (std::uintmax_t{1} << 20));
  }
  // A FIFO would block a plain read for ever.
  ASSERT_EQ(::mkfifo((tmp.path() / "m_fifo.json").c_str(), 0600), 0);
  const auto summary = aggregate_telemetry(tmp.path());
  EXPECT_EQ(summary.reports_scanned, 1);
  EXPECT_EQ(summary.skipped_files, 11);
  // An empty "checks" list is a scanned report without an outcome: it adds neither a pass nor a
  // fail, so the summary has no rate line.
  EXPECT_EQ(summary.overall_pass_count + summary.overall_fail_count, 0);
  EXPECT_TRUE(summary.stage_pass_counts.empty());
  EXPECT_EQ(summary.summary_lines(), Lines{"1 report(s) scanned, 11 skipped (not a report)"});
}

TEST(GateTelemetry, FoldsVerdictsAndBaselinesByTheLooseTruthTest) {
  test_support::TempDir tmp;
  // "passed" decides over the checks; "false" as text is true.
  tmp.write("01.json", R"({"checks": [{"stage": "build", "passed": true}, {"stage": "static", "passed": "false"}],
                          "passed": false})");
  tmp.write("02.json", R"({"checks": [{"stage": "build", "passed": 0, "taxonomy_class": "missing dep/plugin"},
                                      {"stage": null, "passed": false, "taxonomy_class": "ignored"}]})");
  // Of these six checks only two reach the class counts: the first control and both mission checks
  // fail with a class, giving xacro/parse 2 and missing dep/plugin 1, while a class on a passing
  // check and an empty class are left out. A missing "passed" and an empty string both count as a
  // fail.
  tmp.write("03.json", R"({"checks": [{"stage": "bringup", "passed": true, "taxonomy_class": "not counted"},
                                      {"stage": "", "passed": true},
                                      {"stage": "control", "taxonomy_class": "xacro/parse"},
                                      {"stage": "control", "passed": "", "taxonomy_class": ""},
                                      {"stage": "mission", "passed": false, "taxonomy_class": "missing dep/plugin"},
                                      {"stage": "mission", "passed": false, "taxonomy_class": "xacro/parse"}]})");
  // A baseline: its stage results and overall outcome; both members: a verdict.
  tmp.write("04.json", R"({"stage_results": {"static": true, "build": false}, "overall_passed": true})");
  // Unlike a verdict with no checks, a baseline with no stages still has an outcome: the absent
  // "overall_passed" is read as a fail.
  tmp.write("05.json", R"({"stage_results": {}})");
  // Since "checks" wins when both members exist, "zzz" must not turn up among the stages, and the
  // overall pass comes from the one passing check.
  tmp.write("06.json", R"({"checks": [{"stage": "build", "passed": true}], "stage_results": {"zzz": true}})");
  const auto s = aggregate_telemetry(tmp.path());
  EXPECT_EQ(s.reports_scanned, 6);
  EXPECT_EQ(s.skipped_files, 0);
  EXPECT_EQ(s.overall_pass_count, 2);  // 04, 06
  EXPECT_EQ(s.overall_fail_count, 4);  // 01 (stated), 02, 03, 05 (no overall_passed)
  // The order is part of the expectation: stages stand as first met over 01 to 06, while the
  // summary lines below sort them by name, which puts the empty stage first.
  EXPECT_EQ(s.stage_pass_counts, (Counts{{"build", 2}, {"static", 2}, {"bringup", 1}, {"", 1}}));
  EXPECT_EQ(s.stage_fail_counts, (Counts{{"build", 2}, {"control", 2}, {"mission", 2}}));
  EXPECT_EQ(s.taxonomy_class_counts, (Counts{{"missing dep/plugin", 2}, {"xacro/parse", 2}}));
  EXPECT_EQ(s.summary_lines(), (Lines{"6 report(s) scanned", "overall pass rate: 33% (2/6)", "  : 100% pass (1/1)",
                                      "  bringup: 100% pass (1/1)", "  build: 50% pass (2/4)", "  control: 0% pass (0/2)",
                                      "  mission: 0% pass (0/2)", "  static: 100% pass (2/2)",
                                      "failure classes (most frequent first):", "  missing dep/plugin: 2",
                                      "  xacro/parse: 2"}));
  const Json d = s.to_dict();
  // Collected by iteration so that the order of the keys is checked as well as their presence.
  std::vector<std::string> keys;
  for (const auto& [key, value] : d.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Lines{"reports_scanned", "skipped_files", "overall_pass_count", "overall_fail_count",
                         "overall_pass_rate", "stage_pass_counts", "stage_fail_counts", "taxonomy_class_counts"}));
  EXPECT_DOUBLE_EQ(d["overall_pass_rate"].get<double>(), 2.0 / 6.0);
}

TEST(GateTelemetry, RatesRoundHalfToEvenOnTheStoredValue) {
  // An exact half goes to the even neighbour: 3/8 is 37.5 and gives 38, 5/8 is 62.5 and gives 62.
  // 23/40 looks like 57.5 but its double lies slightly below 0.575, so it gives 57, where rounding
  // the decimal text would give 58.
  const std::pair<std::pair<int, int>, const char*> cases[] = {
      {{3, 8}, "38%"}, {{5, 8}, "62%"}, {{23, 40}, "57%"}, {{1, 8}, "12%"}, {{1, 200}, "0%"}, {{2, 3}, "67%"}};
  for (const auto& [counts, text] : cases) {
    TelemetrySummary s;
    s.stage_pass_counts = {{"build", counts.first}};
    s.stage_fail_counts = {{"build", counts.second - counts.first}};
    // No overall outcome is set, so the rate line is absent and the stage line comes directly
    // after the scan count, at index 1.
    EXPECT_EQ(s.summary_lines().at(1), "  build: " + std::string(text) + " pass (" + std::to_string(counts.first) +
                                           "/" + std::to_string(counts.second) + ")");
  }
}

TEST(GateTelemetry, ClassTiesKeepTheOrderFirstMetAcrossFilesInNameOrder) {
  test_support::TempDir tmp;
  // Folded in name order: B before a, run10 before run2.
  tmp.write("run2.json", R"({"checks": [{"stage": "build", "passed": false, "taxonomy_class": "zeta"}]})");
  tmp.write("run10.json", R"({"checks": [{"stage": "build", "passed": false, "taxonomy_class": "omega"}]})");
  tmp.write("B.json", R"({"checks": [{"stage": "build", "passed": false, "taxonomy_class": "alpha"},
                                     {"stage": "build", "passed": false, "taxonomy_class": "alpha"}]})");
  // Names compare by character, not by number: 'B' sorts before 'r', and "run10" before "run2"
  // because '1' is less than '2'. Hence omega is met before zeta although run2.json was written
  // first, and alpha leads with its count of 2.
  const auto lines = aggregate_telemetry(tmp.path()).summary_lines();
  EXPECT_EQ(Lines(lines.end() - 4, lines.end()),
            (Lines{"failure classes (most frequent first):", "  alpha: 2", "  omega: 1", "  zeta: 1"}));
}

TEST(GateTelemetry, ReadsTheBaselinesItsNeighbourWrites) {
  test_support::TempDir tmp;
  schema::VerdictReport v{.robot_name = "r"};
  v.checks = {{.stage = "static", .passed = true}, {.stage = "build", .passed = false}};
  // One passing and one failing stage make the saved overall outcome a fail, which the scan must
  // find again.
  save_baseline(v, tmp.path() / "baseline.json");
  const auto s = aggregate_telemetry(tmp.path());
  EXPECT_EQ(s.reports_scanned, 1);
  EXPECT_EQ(s.overall_fail_count, 1);
  EXPECT_EQ(s.stage_fail_counts, (Counts{{"build", 1}}));
}

}  // namespace
}  // namespace vantorel::ros2::verify
