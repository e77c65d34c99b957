/*
 * Checks the quality commands from three sides: the entry points called directly with string
 * streams, a subcommand run through the shared CLI main, and the programs run by name through
 * run_measured. The later tests write small manifests into a temporary directory and compare
 * status, output text and written files with a table of cases. Much of what they check is what is
 * said when nothing, or less than was asked for, could be checked.
 */
#include "vantorel/cli/quality_commands.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/measured_run.h"
#include "test_support/test_support.h"
#include "vantorel/cli/parser.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json.h"
#include "vantorel/util/pytext.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using Strings = std::vector<std::string>;
using Main = int (*)(std::span<const std::string>, std::ostream&, std::ostream&);

TEST(QualityCommands, AnswerHelpAndRefuseUnusableOptions) {
  struct Case {
    Main main;
    Strings argv;
    int status;
    const char* text;  // found on the output for 0, on the error stream otherwise
  };
  // "panda_arm" starts with the valid name "panda", and "ARM_STEP" differs from "arm_step" only in
  // case, so these rows hold the match to whole, case-sensitive names. The first of them also
  // spells out the full list of choices, so a change to the manifest's names or their order has to
  // be repeated here.
  const std::vector<Case> cases = {
      {regression_main, {"--help"}, 0, "Real-file conversion regression harness."},
      {regression_main, {"--only"}, 2, "usage: vantorel-regression [-h] [--update] [--only ONLY]"},
      {regression_main, {"--only", "panda_arm"}, 2,
       "argument --only: invalid choice: 'panda_arm' (choose from 'arm_step', 'arm_glb', 'double_pendulum', "
       "'finger_edu', 'panda', 'solo12', 'ur5_robot')"},
      {regression_main, {"--only", "ARM_STEP"}, 2, "argument --only: invalid choice: 'ARM_STEP'"},
      {validation_set_main, {"-h"}, 0, "Run the curated validation set: edge-mode scorecard + count expectations."},
      {validation_set_main, {"extra"}, 2, "unrecognized arguments: extra"},
      {ci_gate_main, {"--help"}, 0, "Release-gating accuracy + export round-trip check."},
      {ci_gate_main, {"--min-type-accuracy", "high"}, 2, "invalid float value: 'high'"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(c.main(c.argv, out, err), c.status) << c.text;
    // A failure prints both streams, so a text that went to the wrong one can be seen.
    EXPECT_NE((c.status == 0 ? out : err).str().find(c.text), std::string::npos) << (out.str() + err.str());
  }
}

TEST(QualityCommands, TheValidateSetSubcommandForwardsANonEmptyJsonPathOnly) {
  ts::TempDir dir;
  // Makes the relative paths below land in the temporary directory. Declared after `dir`, it is
  // destroyed before it.
  ts::ScopedCwd cwd(dir.path());
  ts::ScopedEnv tmpdir("TMPDIR", dir.path().string());
  dir.write("set.json", R"({"robots": []})");
  // The empty path has to come first: it expects no report file, and the second round leaves one
  // at that very path.
  for (const char* json : {"", "reports/set.json"}) {
    // The handler writes to std::cout and takes no stream, so its output has to be captured for
    // the whole process.
    testing::internal::CaptureStdout();
    const int status = main(Strings{"validate-set", "--manifest", "set.json", "--json", json});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.starts_with("Edge-mode cases: 0  \u00b7  count-mode robots: 0\n"), true) << out;
    // `*json != '\0'` is true for the non-empty path. Nothing here creates `reports`, so the run
    // has to make the directory as well.
    EXPECT_EQ(fs::exists("reports/set.json"), *json != '\0') << json;
  }
}

// A set whose every entry was left out checked nothing: its status is still
// that of a set with no failed count, so the program says so in one line,
// and only then.
TEST(QualityCommands, TheValidationSetProgramSaysWhenEveryEntryWasSkipped) {
  ts::TempDir dir;
  ts::ScopedEnv tmpdir("TMPDIR", dir.path().string());
  // This file exists but holds no geometry, so the skipped entries cover an unreadable input as
  // well as a missing one.
  dir.write("scene.stl", "not a mesh");
  const std::string gone_edge = R"({"name": "gone edge", "input": "gone.glb", "joints": []})";
  const std::string gone_count = R"({"name": "gone count", "input": "gone.step", "expect": {"num_links": 1}})";
  const std::string unreadable = R"({"name": "unreadable", "input": "scene.stl", "joints": []})";
  // With both `joints` and `expect` the entry belongs to both modes: the summary counts two skips,
  // the closing line one entry.
  const std::string gone_both = R"({"name": "gone both", "input": "gone.glb", "joints": [], "expect": {}})";
  struct Case {
    std::string robots;
    const char* summary;
    const char* said;
  };
  // The summaries end in a newline, so "count-mode robots: 0\n" also proves that no skipped part
  // follows. The entry named "_off" shows this: its input is missing too, yet it is neither
  // counted nor reported as skipped.
  const std::vector<Case> cases = {
      {gone_edge + "," + gone_count + "," + unreadable, "count-mode robots: 0  \u00b7  skipped: 3\n",
       "Nothing checked: all 3 entries were skipped.\n"},
      // Skipped in both modes, it is still one entry.
      {gone_both, "count-mode robots: 0  \u00b7  skipped: 2\n", "Nothing checked: all 1 entries were skipped.\n"},
      {"", "count-mode robots: 0\n", nullptr},
      {R"({"name": "_off", "input": "gone.step", "expect": {}})", "count-mode robots: 0\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.robots);
    dir.write("set.json", "{\"robots\": [" + c.robots + "]}");
    const ts::MeasuredRun run = ts::run_measured("vantorel-validation-set", {"--manifest", "set.json"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.summary), std::string::npos) << run.out;
    // Without an expected line the search is for the bare "Nothing checked", so the row fails on
    // that message whatever number it gives.
    EXPECT_EQ(run.err.find(c.said != nullptr ? c.said : "Nothing checked") != std::string::npos, c.said != nullptr)
        << run.err;
  }
}

// A validation manifest path that names no file is passed over, as the gate
// documents, but said in one line: a misspelt path would otherwise pass the
// accuracy gate on the built-in cases alone without a word.
TEST(QualityCommands, TheCiGateSaysItPassedOverAMissingValidationManifest) {
  ts::TempDir dir;
  ts::ScopedEnv tmpdir("TMPDIR", dir.path().string());
  dir.write("set.json", R"({"robots": []})");
  // The first path is misspelt on purpose and names no file; the second names the empty set
  // written above, which is read without a message.
  const struct {
    const char* manifest;
    bool said;
  } cases[] = {{"valdation/set.json", true}, {"set.json", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    const ts::MeasuredRun run =
        ts::run_measured("vantorel-ci-gate", {"--out", "out", "--validation-manifest", c.manifest}, dir.path());
    // Eight inputs in both rows: the empty set adds none to the built-in cases.
    EXPECT_NE(run.out.find("== Accuracy gate ==\n  converting 8 labelled input(s)"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("  (validation set skipped: no such file 'valdation/set.json')\n") != std::string::npos,
              c.said)
        << run.err;
    // Looser than the check before it: for the manifest that exists, no such message may appear
    // with any path in it.
    EXPECT_EQ(run.err.find("validation set skipped") != std::string::npos, c.said) << run.err;
    // Named as not checked on stdout and in the record, like an unreadable one.
    EXPECT_EQ(run.out.find("  NOT CHECKED (1): validation set\n") != std::string::npos, c.said) << run.out;
    // The record lies in the --out directory, relative to the directory the program ran in. The
    // second round reads its own record, written over the first.
    const Json record = util::json_loads(util::read_text_file(dir.path() / "out" / "ci_gate.json"));
    // With nothing skipped the list is still there, as an empty array.
    EXPECT_EQ(record["skipped"]["accuracy"], c.said ? Json::array({"validation set"}) : Json::array()) << record;
  }
}

}  // namespace
}  // namespace vantorel::cli
