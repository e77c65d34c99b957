/*
 * Tests the count check and the validation-set command without converting anything. result_of()
 * makes results with chosen joint kinds, and CountSet supplies temporary folders, captured output
 * and fake loading, scoring and conversion, which the tests pass in as the services. Much of the
 * output is compared as exact text, so a change of wording, spacing or key order shows up here.
 */
#include "vantorel/quality/validation_counts.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "vantorel/errors.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::quality {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using models::JointKind;

// `links` is passed separately because num_links is taken from the result and not worked out from
// the joints. The children are l0, l1 and so on, all under "base".
models::ConversionResult result_of(const std::vector<JointKind>& kinds, int links) {
  models::ConversionResult result{"r", "r.urdf", "meshes/r", links, static_cast<int>(kinds.size())};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    models::JointPrediction joint;
    joint.parent = "base";
    joint.child = "l" + std::to_string(i);
    joint.kind = kinds[i];
    result.joints.push_back(joint);
  }
  return result;
}

TEST(CountExpectations, CountRevoluteAndContinuousAsRotaryAndLeaveScrewsOut) {
  using K = JointKind;
  // Two revolute and one continuous joint make 3, and the prismatic one brings num_movable to 4.
  // The screw and the three fixed joints add nothing, and the 9 links pass straight through.
  models::ConversionResult result =
      result_of({K::REVOLUTE, K::REVOLUTE, K::CONTINUOUS, K::PRISMATIC, K::SCREW, K::FIXED, K::FIXED, K::FIXED}, 9);
  // If loop joints were counted, num_revolute would be 4 and num_movable 5.
  result.loop_joints = result_of({K::REVOLUTE}, 0).joints;
  EXPECT_EQ(util::json_dumps(actual_counts(result)),
            R"({"num_links": 9, "num_movable": 4, "num_revolute": 3, "num_prismatic": 1})");
}

TEST(CountExpectations, MismatchLinesFollowTheExpectedKeyOrder) {
  const Json actual = Json::parse(R"({"num_links": 3, "num_movable": 2, "num_revolute": 2, "num_prismatic": 0})");
  struct Case {
    const char* expect;
    std::vector<std::string> lines;
  };
  // The third case lists num_movable first, the reverse of `actual`, to show whose order the lines
  // follow. The text "3" is a mismatch although both sides print as 3, and an unknown key reads as
  // None, which only an expected null matches.
  const std::vector<Case> cases = {
      {"{}", {}},
      {R"({"num_links": 3.0, "num_movable": 2})", {}},
      {R"({"num_movable": 1, "num_links": 4})", {"num_movable: expected 1, got 2", "num_links: expected 4, got 3"}},
      {R"({"num_links": "3"})", {"num_links: expected 3, got 3"}},
      {R"({"num_wheels": 3})", {"num_wheels: expected 3, got None"}},
      {R"({"num_wheels": null})", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(count_mismatches(Json::parse(c.expect), actual), c.lines) << c.expect;
  // An empty array is refused, where an empty object would pass with nothing to check.
  EXPECT_ANY_THROW(count_mismatches(Json::array(), actual));
}

// A manifest in a folder with its inputs, and a conversion that answers by
// the input's name.
struct CountSet {
  // The order of these members matters: cwd uses the path of dir, and tmpdir that of tmp, so each
  // folder must be built first. Destruction runs backwards, so the two guards end before their
  // folders do.
  ts::TempDir dir;
  ts::ScopedCwd cwd{dir.path()};
  ts::TempDir tmp;
  // Points the system's temporary folder into tmp, so that a run without an output folder writes
  // where the test can look.
  ts::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  std::ostringstream out, err;
  // One target per convert call, in call order and including calls that throw; every services()
  // value of this set adds to the same list.
  std::vector<fs::path> targets;

  // The streams point at members and the converter holds `this`, so the returned value must not
  // outlive the set.
  ValidationServices services() {
    ValidationServices s;
    s.out = &out;
    s.err = &err;
    // Any path gives the same two parts, so the content "x" of the input files is never parsed.
    s.load = [](const fs::path&) {
      std::vector<models::AssemblyPart> parts(2);
      parts[0].mesh.name = "base";
      parts[1].mesh.name = "arm";
      return parts;
    };
    s.score = [](std::vector<benchmark::ScorecardCase>& cases) {
      // The dict shows how many cases reached the scorer. The markdown is only a marker to find in
      // the output, and the status stays 0 beside it.
      return ScoredCard{Json{{"cases", cases.size()}}, "| poor scorecard |"};
    };
    s.convert = [this](const fs::path& in, const fs::path& target, const pipeline::PipelineOptions& options) {
      EXPECT_EQ(options, count_options());
      // Recorded before the throw below, so the target of a failed conversion is seen as well.
      targets.push_back(target);
      if (in.filename() == "broken.step") throw errors::IngestFailedError("Could not read 'broken.step': no solids");
      return result_of({JointKind::REVOLUTE}, 2);
    };
    return s;
  }
};

TEST(CountExpectations, ConvertEachCountEntryAndRecordAFailedConversionAsAFailedResult) {
  CountSet set;
  for (const char* file : {"good.step", "broken.step"}) set.dir.write(file, "x");
  // One entry for each path through the loop: converted, without "expect", file missing, and
  // conversion failing. Only the first and the last give a result.
  const fs::path manifest = set.dir.write("v.json", R"({"robots": [
      {"name": "good", "input": "good.step", "input_type": "step", "expect": {"num_movable": 1, "num_links": 2}},
      {"name": "edge only", "input": "good.step", "joints": []},
      {"name": "gone", "input": "gone.step", "expect": {}},
      {"name": "broken", "input": "broken.step", "expect": {"num_links": 5}}]})");
  const std::vector<ExpectationResult> results = run_expectations(manifest, set.dir.path() / "out", set.services());
  ASSERT_EQ(results.size(), 2u);
  // "expected" keeps the entry's own key order, with num_movable first, while "actual" has the
  // fixed order of actual_counts.
  EXPECT_EQ(util::json_dumps(results[0].to_json()),
            R"({"name": "good", "input_type": "step", "expected": {"num_movable": 1, "num_links": 2}, )"
            R"("actual": {"num_links": 2, "num_movable": 1, "num_revolute": 1, "num_prismatic": 0}, )"
            R"("passed": true, "mismatches": []})");
  // This entry has no "input_type", so it reads as empty text, and "actual" stays {} because no
  // counts were made.
  EXPECT_EQ(util::json_dumps(results[1].to_json()),
            R"({"name": "broken", "input_type": "", "expected": {"num_links": 5}, "actual": {}, "passed": false, )"
            R"("mismatches": ["conversion failed: IngestFailedError: Could not read 'broken.step': no solids"]})");
  // Only entries with an existing file and an "expect" reach the converter, each in a folder of
  // its own name under the output root.
  EXPECT_EQ(set.targets, (std::vector<fs::path>{set.dir.path() / "out/good", set.dir.path() / "out/broken"}));
  EXPECT_NE(set.err.str().find("  SKIP gone: no such file"), std::string::npos);
}

TEST(CountExpectations, AnEntryNameThatLeavesTheOutputRootFailsThatEntryOnly) {
  CountSet set;
  set.dir.write("good.step", "x");
  // Both entries expect {}, so any conversion that succeeds passes, and the first can fail only
  // because of its name. It stands first to show that the run goes on after it.
  const fs::path manifest = set.dir.write("v.json", R"({"robots": [
      {"name": "../outside", "input": "good.step", "expect": {}},
      {"name": "fine", "input": "good.step", "expect": {}}]})");
  const std::vector<ExpectationResult> results = run_expectations(manifest, std::nullopt, set.services());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].passed);
  EXPECT_NE(results[0].mismatches.at(0).find("ValueError: '../outside' would be written outside"), std::string::npos);
  EXPECT_TRUE(results[1].passed);
  // Without an output folder the conversions go into a fresh temporary one.
  ASSERT_EQ(set.targets.size(), 1u);
  EXPECT_EQ(set.targets[0].parent_path().parent_path(), set.tmp.path());
  EXPECT_TRUE(set.targets[0].parent_path().filename().string().starts_with("vantorel_valset_"));
}

TEST(ValidationSetCommand, PrintsTheSummaryScorecardAndCountLinesAndTakesItsStatusFromCounts) {
  CountSet set;
  for (const char* file : {"good.step", "broken.step", "scene.glb"}) set.dir.write(file, "x");
  const std::string edge = R"({"name": "scene", "input": "scene.glb", "joints": []})";
  const std::string good = R"({"name": "good", "input": "good.step", "expect": {"num_movable": 1}})";
  const std::string bad = R"({"name": "broken", "input": "broken.step", "expect": {"num_movable": 1}})";
  struct Case {
    std::vector<std::string> entries;
    int status;
    // Empty text here, or a null report below, means that this part is not compared for the case.
    std::string out;
    const char* report;
  };
  // An entry with an empty "joints" list still counts as an edge case. Only the case with a failed
  // conversion has status 1.
  const std::vector<Case> cases = {
      {{}, 0, "Edge-mode cases: 0  \u00b7  count-mode robots: 0\n", "{}"},
      {{edge}, 0, "Edge-mode cases: 1  \u00b7  count-mode robots: 0\n| poor scorecard |\n",
       "{\n  \"scorecard\": {\n    \"cases\": 1\n  }\n}"},
      {{good, bad}, 1,
       "Edge-mode cases: 0  \u00b7  count-mode robots: 2\nCount expectations:\n"
       "  [PASS] good: {'num_links': 2, 'num_movable': 1, 'num_revolute': 1, 'num_prismatic': 0}\n"
       "  [FAIL] broken: (no result)  <- conversion failed: IngestFailedError: Could not read 'broken.step': no "
       "solids\n",
       nullptr},
      {{edge, good}, 0, "", nullptr},
  };
  for (const Case& c : cases) {
    std::string robots;
    for (const std::string& entry : c.entries) robots += (robots.empty() ? "" : ",") + entry;
    // The cases share one manifest path and one report path, so each run replaces the files of the
    // one before.
    const fs::path manifest = set.dir.write("v.json", "{\"robots\": [" + robots + "]}");
    // deep/er does not exist on the first pass, so the command has to create the parent folders
    // itself.
    const fs::path report = set.dir.path() / "deep/er/report.json";
    // The stream belongs to the set and would otherwise still hold the output of earlier cases.
    set.out.str("");
    EXPECT_EQ(run_validation_set(manifest, report.string(), set.services()), c.status) << robots;
    const std::string out = set.out.str();
    if (!c.out.empty()) {
      EXPECT_EQ(out, c.out + "Wrote " + report.string() + "\n") << robots;
    }
    if (c.report != nullptr) {
      EXPECT_EQ(util::read_text_file(report), c.report);
    }
    // Runs only where Python 3 is found; elsewhere the other checks stand alone.
    if (ts::python3_available()) {
      EXPECT_EQ(ts::python_json_problem(report), "") << robots;
    }
  }
  // Without a report path nothing is written.
  set.out.str("");
  EXPECT_EQ(run_validation_set(set.dir.write("v.json", R"({"robots": []})"), std::nullopt, set.services()), 0);
  // Comparing the whole output shows that there is no "Wrote" line either.
  EXPECT_EQ(set.out.str(), "Edge-mode cases: 0  \u00b7  count-mode robots: 0\n");
}

// Entries whose file is not there are named in the report with the mode
// they were left out of, so it never reads as a set of only what ran; one
// entry of both modes is left out of each.
TEST(ValidationSetCommand, TheReportNamesTheEntriesLeftOut) {
  CountSet set;
  set.dir.write("good.step", "x");
  // "gone" has both "joints" and "expect", so its one missing file is met in both modes; "good"
  // has counts only.
  const fs::path manifest = set.dir.write(
      "v.json", R"({"robots": [{"name": "gone", "input": "gone.glb", "joints": [], "expect": {"num_movable": 1}},)"
                R"( {"name": "good", "input": "good.step", "expect": {"num_movable": 1}}]})");
  const fs::path report = set.dir.path() / "report.json";
  // A skipped entry is not a failed one, so the status stays 0.
  EXPECT_EQ(run_validation_set(manifest, report.string(), set.services()), 0);
  // The 2 is one entry in two modes. Only the first line is compared, as count lines follow it.
  EXPECT_EQ(set.out.str().substr(0, set.out.str().find('\n')),
            "Edge-mode cases: 0  \u00b7  count-mode robots: 1  \u00b7  skipped: 2");
  const Json doc = Json::parse(util::read_text_file(report));
  ASSERT_EQ(doc["skipped"].size(), 2u);
  // Row 0 is the edge skip and row 1 the count skip, the order in which the command joins its two
  // lists.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(doc["skipped"][i]["name"], "gone");
    EXPECT_EQ(doc["skipped"][i]["mode"], i == 0 ? "edge" : "count");
    EXPECT_TRUE(doc["skipped"][i]["reason"].get<std::string>().ends_with("gone.glb'")) << doc["skipped"][i];
  }
  EXPECT_EQ(doc["expectations"].size(), 1u);
}

}  // namespace
}  // namespace vantorel::quality
