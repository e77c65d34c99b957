// The quality tools on the real inputs they are made for: the release gate's
// round-trip fixtures converted with every export and read back, and the
// committed golden baseline checked against fresh conversions of the
// manifest's files (the robot scenes where the shared robots are here), so
// that a change of joint inference that moves a golden signature fails
// here, in the suite, and not first in the release gate.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>

#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "vantorel/benchmark/step_cases.h"
#include "vantorel/quality/ci_gate.h"
#include "vantorel/quality/regression.h"
#include "vantorel/quality/validation_inputs.h"
#include "vantorel/quality/written_scorecard.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::quality {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;

TEST(QualityRealInput, TheRoundTripFixturesConvertWithEveryExportAndReadBack) {
  ts::TempDir out;
  ts::ScopedCwd cwd(ts::source_dir());
  std::ostringstream err;
  CiGateServices services = default_ci_gate_services();
  services.err = &err;
  const GateOutcome gate = roundtrip_gate(out.path(), services);
  EXPECT_TRUE(gate.passed) << gate.report.dump(2);
  EXPECT_TRUE(gate.failures.empty()) << gate.failures.front();
  ASSERT_EQ(gate.report.size(), 2u);
  for (const Json& row : gate.report) {
    EXPECT_TRUE(row["ok"]) << row.dump(2);
    // Every format was read: none skipped for a missing reader.
    for (const Json& other : row["others"]) EXPECT_TRUE(other["available"]) << other.dump();
  }
}

// The accuracy gate's first cases as it scores them: written as STEP, each
// converted by the command-line converter beside this test and its URDF read
// back; a pin is a hinge and a key in its slot a slider, as the converter
// writes them.
TEST(QualityRealInput, TheAccuracyGateScoresWhatTheConverterWritesForTheStepCases) {
  ts::TempDir work;
  std::vector<LabelledInput> inputs;
  for (benchmark::StepCase& c : benchmark::build_step_cases(work.path() / "inputs", 1)) {
    inputs.push_back({benchmark::ScorecardCase{c.name, "step", "synthetic", c.parts, c.gt_joints}, c.file});
  }
  ASSERT_EQ(inputs.size(), 2u);
  const WrittenScorecard card =
      score_written(inputs, {}, default_written_scoring(benchmark::default_converter(), work.path() / "written"));
  ASSERT_EQ(card.cases.size(), 2u);
  for (const WrittenCase& c : card.cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.converter.error, "");
    EXPECT_TRUE(fs::is_regular_file(work.path() / "written" / c.name / "out" / (c.name + ".urdf")));
    EXPECT_EQ(c.converter.tally.true_joints, 1);
    EXPECT_EQ(c.converter.tally.paired, 1);
    EXPECT_EQ(c.converter.tally.kinds_right, 1);
    EXPECT_EQ(c.converter.tally.axes_right, 1);
    // The yardsticks scored on the same joint, over the parts as read.
    ASSERT_TRUE(c.screw_alone);
    EXPECT_EQ(c.screw_alone->tally.matched, 1);
    ASSERT_TRUE(c.nearest_touch);
    EXPECT_EQ(c.nearest_touch->tally.paired, 1);
  }
  const Json doc = card.to_dict();
  EXPECT_DOUBLE_EQ(doc["overall"]["type_accuracy_on_matched"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(doc["overall"]["type_accuracy_every_joint_revolute"].get<double>(), 0.5);
  if (ts::python3_available()) {
    util::write_text_file(work.path() / "scorecard.json", util::json_dumps(doc, {.indent = 2}));
    EXPECT_EQ(ts::python_json_problem(work.path() / "scorecard.json"), "");
  }
}

TEST(QualityRealInput, TheGoldenBaselineMatchesFreshConversionsOfTheManifest) {
  // A repository root of our own: the sample arm and the golden file of the
  // checkout, and, where the shared robots are here, the robot scenes
  // written as `make regression-inputs` writes them.
  ts::TempDir root;
  fs::create_directories(root.path() / "examples");
  fs::create_directory_symlink(ts::source_dir() / "examples/arm", root.path() / "examples/arm");
  fs::create_directories(root.path() / "benchmark");
  fs::copy_file(golden_path(ts::source_dir()), golden_path(root.path()));
  std::set<std::string> stems;
  for (const ManifestEntry& entry : MANIFEST) {
    const fs::path path(entry.path);
    if (path.parent_path() == "out/regression-inputs") stems.insert(path.stem().string());
  }
  const std::optional<fs::path> data = ts::shared_data_dir();
  std::ostringstream progress;
  if (data) {
    write_validation_scenes(*data / "robots", root.path() / "out/regression-inputs", "out/regression-inputs",
                            progress, [&](const std::string& stem) { return stems.contains(stem); });
  }

  std::ostringstream out;
  RegressionServices services;
  services.root = root.path();
  services.out = &out;
  ts::TempDir work;
  const RegressionReport report = run_regression(std::nullopt, false, work.path(), services);
  std::string failures;
  for (const std::string& failure : report.failures) failures += failure + "\n";
  EXPECT_TRUE(report.ok()) << failures
                           << "If the change is meant, record it: make regression-inputs, then "
                              "build/src/vantorel-regression --update, and commit benchmark/regression_golden.json.";
  EXPECT_EQ(report.checked.size(), data ? MANIFEST.size() : MANIFEST.size() - stems.size()) << progress.str();
}

}  // namespace
}  // namespace vantorel::quality
