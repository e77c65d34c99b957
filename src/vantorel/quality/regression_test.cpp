/*
 * Runs the golden suite against a throwaway repository root with a fake conversion, so no real
 * geometry is read. FakeRepo supplies the services, captures the printed lines and points the
 * temporary folder at one of its own, which lets the tests count the work folders a run leaves
 * behind. Results are steered through its fields `movable` and `failing`, which the conversion
 * reads when it is called, so a test may change them between runs. The cases cover checking,
 * recording, merging, restriction by name, damaged or unwritable golden files and the choice of
 * root.
 */
#include "vantorel/quality/regression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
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

// A repository root holding the manifest's files named in `present`, and a
// conversion that answers by the input's file name: `movable` revolute
// joints from "base", or the error named in `failing`.
struct FakeRepo {
  ts::TempDir root;
  ts::TempDir tmp;
  // Must stay declared after `tmp`: members are initialised in declaration order, and this one
  // takes its value from that folder's path.
  ts::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  // Keyed by file name, not entry name: "arm.glb" rather than "arm_glb".
  std::map<std::string, int> movable;
  std::set<std::string> failing;
  // File names in call order, including those whose conversion then throws.
  std::vector<std::string> converted;
  std::ostringstream out;

  explicit FakeRepo(const std::vector<std::string>& present) {
    for (const ManifestEntry& entry : MANIFEST) {
      // The content is a dummy, since the suite tests for existence and the fake conversion does
      // not open the file.
      if (std::find(present.begin(), present.end(), entry.name) != present.end()) root.write(entry.path, "x");
      movable[fs::path(entry.path).filename().string()] = 1;
    }
  }

  // The conversion captures this object by pointer and the stream by address, so the services must
  // not outlive the FakeRepo they came from.
  RegressionServices services() {
    RegressionServices s;
    s.root = root.path();
    s.out = &out;
    // The output folder is ignored, so nothing is written below the work root; tests that look
    // into it rely on that.
    s.convert = [this](const fs::path& in, const fs::path&, const pipeline::PipelineOptions&) {
      const std::string file = in.filename().string();
      converted.push_back(file);
      if (failing.contains(file)) throw errors::IngestFailedError("Could not read '" + file + "': broken");
      // One link more than joints, as in a tree with a single root: a count of 1 gives two links
      // and one joint.
      models::ConversionResult result{"r", "r.urdf", "meshes/r", movable[file] + 1, movable[file]};
      for (int i = 0; i < movable[file]; ++i) {
        models::JointPrediction joint;
        joint.parent = "base";
        joint.child = "link" + std::to_string(i);
        joint.kind = JointKind::REVOLUTE;
        result.joints.push_back(joint);
      }
      return result;
    };
    return s;
  }

  fs::path golden() const { return golden_path(root.path()); }
  void write_golden(const std::string& text) const { root.write("benchmark/regression_golden.json", text); }
  // Counts whatever lies directly in the private temporary folder, so it holds the work roots
  // still present.
  int temp_roots() const {
    return static_cast<int>(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()));
  }
};

// In manifest order, because it is also compared with the report's checked list, where order
// matters.
const std::vector<std::string> kArms = {"arm_step", "arm_glb"};

// Both arms convert but have no recorded signature, so each fails, and the five absent robot
// scenes are listed as skipped without adding failures.
TEST(RegressionSuite, ChecksWithoutABaselineFailEveryConvertedEntryAndWriteNothing) {
  FakeRepo repo(kArms);
  const int status = regression_command(std::nullopt, false, repo.services());
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(fs::exists(repo.golden()));
  const std::string out = repo.out.str();
  EXPECT_NE(out.find("\nSkipped (file not present locally): double_pendulum, finger_edu, panda, solo12, ur5_robot\n"),
            std::string::npos);
  EXPECT_NE(out.find("\n=== REGRESSIONS ===\n[arm_step] no golden baseline (run --update to record it)\n"
                     "[arm_glb] no golden baseline (run --update to record it)\n"),
            std::string::npos)
      << out;
  // The failed run's conversions are kept, and the command says where.
  ASSERT_EQ(repo.temp_roots(), 1);
  const fs::path kept = *fs::directory_iterator(repo.tmp.path());
  EXPECT_NE(out.find("\nConversions kept in " + kept.string() + "\n"), std::string::npos) << out;
}

TEST(RegressionSuite, WithNoFilePresentSkipsAllSevenAndChecksNothing) {
  FakeRepo repo({});
  // Without a work root the function makes a folder and leaves it to the caller, unlike the
  // command called further down.
  const RegressionReport report = run_regression(std::nullopt, false, std::nullopt, repo.services());
  EXPECT_TRUE(report.ok());
  EXPECT_EQ(report.skipped.size(), 7u);
  EXPECT_TRUE(report.checked.empty());
  // The work root is made all the same, and stays empty.
  ASSERT_EQ(repo.temp_roots(), 1);
  EXPECT_TRUE(fs::is_empty(*fs::directory_iterator(repo.tmp.path())));
  EXPECT_EQ(regression_command(std::nullopt, false, repo.services()), 0);
  EXPECT_NE(repo.out.str().find("\nNo manifest files present locally — nothing checked.\n"), std::string::npos);
}

TEST(RegressionSuite, RecordsThenChecksCleanlyAndReportsDrift) {
  FakeRepo repo(kArms);
  EXPECT_EQ(regression_command(std::nullopt, true, repo.services()), 0);
  EXPECT_NE(repo.out.str().find("[arm_step] golden updated: 2L/1J (1 movable)\n"), std::string::npos);
  EXPECT_NE(repo.out.str().find("\nWrote golden baseline -> " + repo.golden().string() + "\n"), std::string::npos);
  // Sorted keys at every level, two-space indentation, one final line feed;
  // and Python reads it.
  const std::string text = util::read_text_file(repo.golden());
  EXPECT_EQ(text, util::json_dumps(util::json_loads(text), {.indent = 2, .sort_keys = true}) + "\n");
  // The manifest has arm_step first, so this order can come only from the key sorting.
  EXPECT_LT(text.find("\"arm_glb\""), text.find("\"arm_step\""));
  if (ts::python3_available()) {
    EXPECT_EQ(ts::python_json_problem(repo.golden()), "");
  }

  // Empties the captured text, so the searches below see the checking run alone.
  repo.out.str("");
  EXPECT_EQ(regression_command(std::nullopt, false, repo.services()), 0);
  EXPECT_NE(repo.out.str().find("[arm_glb] OK: 2L/1J (1 movable)\n"), std::string::npos);
  // A clean run leaves no folder behind, recording or checking.
  EXPECT_EQ(repo.temp_roots(), 0);
  EXPECT_EQ(repo.out.str().find("Conversions kept"), std::string::npos);
  EXPECT_NE(repo.out.str().find("\nAll 2 checked file(s) match the golden baseline.\n"), std::string::npos);

  // One more revolute joint turns 2 links and 1 joint into 3 and 2. The edge to link0 stays, so
  // link1 is the single new edge, and the unchanged loop count and validation flag give no line.
  repo.movable["arm.glb"] = 2;
  const RegressionReport report = run_regression(std::nullopt, false, repo.tmp.path(), repo.services());
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0],
            "[arm_glb] REGRESSION:\n  num_links: golden=2 -> now=3\n  num_joints: golden=1 -> now=2\n"
            "  num_movable: golden=1 -> now=2\n  kinds: golden={'revolute': 1} -> now={'revolute': 2}\n"
            "  + new edge: base->link1:revolute");
  // The drifted entry is still listed as checked, because its conversion succeeded.
  EXPECT_EQ(report.checked, kArms);
}

TEST(RegressionSuite, RecordingKeepsForeignAndFailedEntriesAndFailsTheCommand) {
  FakeRepo repo(kArms);
  // The first name is not in the manifest and the second will fail to convert; both must come
  // through recording untouched, while arm_glb is added.
  repo.write_golden(R"({"retired": {"num_links": 1}, "arm_step": {"num_links": 99}})");
  repo.failing = {"arm.step"};
  const RegressionReport report = run_regression(std::nullopt, true, repo.tmp.path(), repo.services());
  EXPECT_FALSE(report.ok());
  EXPECT_EQ(report.failures,
            std::vector<std::string>{"[arm_step] conversion FAILED: IngestFailedError: Could not read 'arm.step': broken"});
  const Json golden = util::json_loads(util::read_text_file(repo.golden()));
  EXPECT_EQ(golden["retired"], Json::parse(R"({"num_links": 1})"));
  EXPECT_EQ(golden["arm_step"], Json::parse(R"({"num_links": 99})"));
  EXPECT_EQ(golden["arm_glb"]["num_links"], 2);
  // The command says so: a baseline that lost an entry is not taken as whole.
  repo.out.str("");
  // The same failure through the command: the file is written, yet the status is 1.
  EXPECT_EQ(regression_command(std::nullopt, true, repo.services()), 1);
  EXPECT_NE(repo.out.str().find("=== REGRESSIONS ===\n[arm_step] conversion FAILED"), std::string::npos);
}

TEST(RegressionSuite, OnlyRestrictsToOneEntryAndAnEmptyValueRestrictsNothing) {
  struct Case {
    std::optional<std::string> only;
    std::vector<std::string> converted;
  };
  for (const Case& c : std::vector<Case>{{"arm_glb", {"arm.glb"}}, {"", {"arm.step", "arm.glb"}}, {"nope", {}}}) {
    FakeRepo repo(kArms);
    const RegressionReport report = run_regression(c.only, true, repo.tmp.path(), repo.services());
    // Dereferencing is fine here because each case sets a value, the empty string included.
    EXPECT_EQ(repo.converted, c.converted) << *c.only;
    // Entries passed over are neither skipped nor checked.
    EXPECT_EQ(report.skipped.size(), c.only == "" ? 5u : 0u) << *c.only;
  }
  // An unknown name records the baseline unchanged, and checks nothing.
  FakeRepo repo(kArms);
  // Keys are out of order at both levels, so the exact text below proves that sorting reaches
  // nested objects even when no entry was converted.
  repo.write_golden(R"({"b": 1, "a": {"y": [], "x": {}}})");
  EXPECT_EQ(regression_command("nope", true, repo.services()), 0);
  EXPECT_EQ(util::read_text_file(repo.golden()), "{\n  \"a\": {\n    \"x\": {},\n    \"y\": []\n  },\n  \"b\": 1\n}\n");
  EXPECT_EQ(regression_command("nope", false, repo.services()), 0);
  EXPECT_NE(repo.out.str().find("nothing checked."), std::string::npos);
}

TEST(RegressionSuite, AGoldenFileThatIsNotJsonStopsBeforeAnything) {
  // The first text fails in the parser; the second parses and is then refused for not being an
  // object.
  for (const char* text : {"not json", "[1, 2]"}) {
    FakeRepo repo(kArms);
    repo.write_golden(text);
    EXPECT_ANY_THROW(run_regression(std::nullopt, false, std::nullopt, repo.services())) << text;
    EXPECT_ANY_THROW(regression_command(std::nullopt, false, repo.services())) << text;
    EXPECT_TRUE(repo.converted.empty());
    // The two calls get here differently: run_regression throws before making a folder, while the
    // command makes one first and removes it when the exception passes through.
    EXPECT_EQ(repo.temp_roots(), 0);
  }
}

// A golden file that cannot be written ends the command with its error and
// leaves no folder behind.
TEST(RegressionSuite, ARecordThatCannotBeWrittenLeavesNoFolder) {
  FakeRepo repo(kArms);
  // A plain file takes the folder's name, so the golden file counts as absent and the run starts;
  // creating the folder fails only at the end.
  repo.root.write("benchmark", "a file where the golden file's folder should be");
  EXPECT_ANY_THROW(regression_command(std::nullopt, true, repo.services()));
  // Both arms were converted, which shows that the error came from the write and not from the
  // earlier read.
  EXPECT_EQ(repo.converted.size(), 2u);
  EXPECT_EQ(repo.temp_roots(), 0);
}

TEST(RegressionSuite, RepoRootIsTheSettingElseTheSourceFolder) {
  {
    // The inner scope ends this setting before the next one is made.
    ts::ScopedEnv root("VANTOREL_REPO_ROOT", "/some/checkout");
    EXPECT_EQ(repo_root(), "/some/checkout");
  }
  ts::ScopedEnv root("VANTOREL_REPO_ROOT", "");
  // Compared in canonical form, as the two paths may be spelled differently for the same folder.
  EXPECT_EQ(fs::weakly_canonical(repo_root()), fs::weakly_canonical(ts::source_dir()));
  EXPECT_EQ(golden_path("/r"), "/r/benchmark/regression_golden.json");
}

}  // namespace
}  // namespace vantorel::quality
