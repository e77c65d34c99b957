/*
 * Drives the accuracy, round-trip and regression gates with fake neighbours, so that no real
 * conversion, scoring or regression suite runs. Gate holds a temporary working folder and the
 * answers its lambdas give; a test changes those fields, calls one gate or run_ci_gate with
 * services(), then checks the outcome, the captured streams and the files under out/. The lambdas
 * read the fields when they are called, so an answer can change between two runs of one Gate.
 * Output paths are relative, which works because Gate makes its temporary folder the current one.
 */
#include "vantorel/quality/ci_gate.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "vantorel/errors.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"

namespace vantorel::quality {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;

// Only the name and the input path are filled in, and no such .glb is created: the fake scorer
// counts inputs and never opens them.
LabelledInput a_case(const std::string& name) {
  LabelledInput c;
  c.labelled.name = name;
  c.input = name + ".glb";
  return c;
}

// One flag sets both parsed and ok of the URDF reference, so false gives a report that the
// round-trip gate must call inconsistent. The notes are what that failure line quotes, joined by
// "; ".
validate::RoundTripReport report_with(bool reference_ok, std::vector<std::string> notes) {
  validate::RoundTripReport report;
  report.reference.fmt = "urdf";
  report.reference.parsed = reference_ok;
  report.reference.ok = reference_ok;
  report.notes = std::move(notes);
  return report;
}

// A working folder holding the round-trip fixtures named in `fixtures`, and
// neighbours whose answers the test sets.
struct Gate {
  // Must stay declared before cwd: members are built in this order, and cwd is initialised from
  // work.path(). Destruction runs in reverse, so cwd goes before the folder does.
  ts::TempDir work;
  ts::ScopedCwd cwd{work.path()};
  std::ostringstream out, err;
  std::vector<LabelledInput> step = {a_case("pin_00")};
  std::function<ValidationInputs()> validation = [] { return ValidationInputs{{a_case("panda")}, {}}; };
  // These defaults pass every accuracy check: 0.95 is above both 0.9 and the nearest-touch 0.5,
  // 0.9 is above both 0.8 and 0.6 + 0.05 = 0.65, and 1.5 is under the ceiling of 2.0. A test that
  // changes nothing here can therefore blame a failure on what it did change.
  Json overall = Json::parse(R"({"structure_recall": 0.95, "structure_recall_nearest_touch": 0.5,
                                 "type_accuracy_on_matched": 0.9, "type_accuracy_every_joint_revolute": 0.6,
                                 "corrections_per_robot": 1.5})");
  Json failed = Json::array();
  std::vector<std::string> skipped_seen;
  std::size_t scored = 0;
  // Keyed by robot name, which the fake converter takes from the stem of the fixture's file name.
  // A name without an entry makes at() throw.
  std::map<std::string, std::function<validate::RoundTripReport()>> verify;
  Json regression = Json::parse(R"({"ok": true, "failures": [], "skipped": ["panda"], "checked": ["arm_step"]})");

  // Creates the named fixtures and gives each a consistent report. The content "x" is enough
  // because the fake converter does not read it; what matters to the gate is that the file exists.
  // Any name other than arm_assembly creates pin_joint.step.
  explicit Gate(const std::vector<std::string>& fixtures = {"arm_assembly", "pin_joint"}) {
    for (const std::string& name : fixtures) {
      work.write(name == "arm_assembly" ? "tests/fixtures/arm_assembly.glb" : "tests/fixtures/pin_joint.step", "x");
      verify[name] = [] { return report_with(true, {}); };
    }
  }

  // The lambdas capture this and the streams are passed by address, so the Gate must outlive the
  // services it returns.
  CiGateServices services() {
    CiGateServices s;
    s.out = &out;
    s.err = &err;
    s.step_cases = [this](const fs::path& dir, std::ostream&) {
      // The expected folders here and below are spelled from "out", so a test has to pass that
      // output folder. "out/" also matches, since joining a name to either gives the same path.
      EXPECT_EQ(dir, fs::path("out") / "written" / "inputs");
      return StepInputs{step, {}};
    };
    s.validation_cases = [this](const fs::path&, std::ostream&) { return validation(); };
    s.score = [this](const std::vector<LabelledInput>& inputs, std::vector<SkippedCase> skipped, const fs::path& work,
                     std::ostream&) {
      EXPECT_EQ(work, fs::path("out") / "written");
      scored = inputs.size();
      // Cleared on each call, because one Gate may run the accuracy gate several times and the
      // tests compare the names from the latest call alone.
      skipped_seen.clear();
      for (const SkippedCase& c : skipped) skipped_seen.push_back(c.name);
      return ScoredCard{Json{{"schema", "vantorel.written-scorecard/1"}, {"overall", overall}, {"failed", failed}},
                        "# scorecard\n"};
    };
    s.convert = [](const fs::path& in, const fs::path& target, const pipeline::PipelineOptions& options) {
      // Checked on each conversion, so a changed option in the gate shows up even when the verdict
      // does not change.
      EXPECT_EQ(options, roundtrip_options());
      EXPECT_EQ(target.filename(), util::path_stem(in));
      return models::ConversionResult{util::path_stem(in), target / "r.urdf", target / "meshes", 2, 1};
    };
    s.verify = [this](const models::ConversionResult& result, const fs::path&) {
      return verify.at(result.robot_name)();
    };
    s.regression = [this](const fs::path& root) {
      EXPECT_EQ(root, fs::path("out") / "regression");
      return regression;
    };
    return s;
  }
};

// Each row gives the pooled figures and the exact failure lines they must produce, in the order
// structure recall, type accuracy, corrections.
TEST(CiGateAccuracy, HoldsEachFigureToItsThresholdAndItsYardstickEqualPassing) {
  struct Case {
    const char* overall;
    std::vector<std::string> failures;
  };
  // The type accuracy floor is the larger of the asked minimum and the revolute yardstick plus
  // 0.05. With a yardstick of 0.6 that is max(0.8, 0.65) = 0.8, so 0.8 passes; with 0.79 it is
  // 0.84, so 0.82 fails and 0.84 passes. The last sits right on the floor, so rounding in the sum
  // must not tip it over. A missing structure recall or yardstick counts as 0.0, while a null
  // corrections figure is not held against the run.
  const std::vector<Case> cases = {
      {R"({"structure_recall": 0.9, "type_accuracy_on_matched": 0.8, "type_accuracy_every_joint_revolute": 0.6,
           "corrections_per_robot": 2.0})",
       {}},
      {R"({"structure_recall": 0.8999, "type_accuracy_on_matched": 0.8, "corrections_per_robot": 2.0})",
       {"structure_recall 0.8999 < 0.9"}},
      {R"({"structure_recall": 1.0, "type_accuracy_on_matched": 0.9, "corrections_per_robot": 2.5})",
       {"corrections_per_robot 2.5 > 2.0"}},
      {R"({"structure_recall": 1.0, "type_accuracy_on_matched": 0.9, "corrections_per_robot": null})", {}},
      {R"({"type_accuracy_on_matched": 0, "corrections_per_robot": 1.0})",
       {"structure_recall 0.0 < 0.9", "type_accuracy 0.0 < 0.8000 (every joint revolute scores 0.0 on the same joints)"}},
      // Above the asked minimum, yet short of every joint revolute plus the
      // margin: the constant answer all but reaches it, and it fails
      // naming both figures.
      {R"({"structure_recall": 0.95, "type_accuracy_on_matched": 0.82, "type_accuracy_every_joint_revolute": 0.79,
           "corrections_per_robot": 1.0})",
       {"type_accuracy 0.82 < 0.8400 (every joint revolute scores 0.79 on the same joints; the floor is at least "
        "0.05 above it)"}},
      {R"({"structure_recall": 0.95, "type_accuracy_on_matched": 0.84, "type_accuracy_every_joint_revolute": 0.79,
           "corrections_per_robot": 1.0})",
       {}},
      // Never below the tree of nearest touches, whatever minimum is asked.
      {R"({"structure_recall": 0.92, "structure_recall_nearest_touch": 0.93, "type_accuracy_on_matched": 0.9,
           "corrections_per_robot": 1.0})",
       {"structure_recall 0.92 < 0.93, the tree of nearest touches on the same joints"}},
      {R"({"structure_recall": 0.5, "type_accuracy_on_matched": 0.25, "corrections_per_robot": 7.0})",
       {"structure_recall 0.5 < 0.9", "type_accuracy 0.25 < 0.8000 (every joint revolute scores 0.0 on the same joints)",
        "corrections_per_robot 7.0 > 2.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overall);
    // A new Gate for each row gives a new folder, so the scorecard files read below can only come
    // from this run.
    Gate gate;
    gate.overall = Json::parse(c.overall);
    const GateOutcome outcome = accuracy_gate("out", Thresholds{}, std::nullopt, gate.services());
    EXPECT_EQ(outcome.failures, c.failures);
    EXPECT_EQ(outcome.passed, c.failures.empty());
    // Checked for failing rows too: the scorecard is written whatever the verdict.
    EXPECT_EQ(util::read_text_file("out/scorecard.md"), "# scorecard\n");
    EXPECT_EQ(util::json_loads(util::read_text_file("out/scorecard.json"))["overall"], gate.overall);
  }
}

TEST(CiGateAccuracy, AConversionThatFailsFailsTheGate) {
  Gate gate;
  // The pooled figures stay at their passing defaults, so this one entry in the card's failed list
  // is the sole cause of the verdict.
  gate.failed = Json::parse(R"([{"name": "pin_00", "error": "convert: exit status 1"}])");
  const GateOutcome outcome = accuracy_gate("out", Thresholds{}, std::nullopt, gate.services());
  EXPECT_FALSE(outcome.passed);
  EXPECT_EQ(outcome.failures, std::vector<std::string>{"pin_00: conversion failed: convert: exit status 1"});
}

TEST(CiGateAccuracy, AddsTheValidationSetOnlyFromAFileAndNamesWhatItSkipped) {
  Gate gate;
  gate.work.write("v.json", "{}");
  accuracy_gate("out", Thresholds{}, fs::path("v.json"), gate.services());
  // Two inputs: the synthetic pin_00 and the validation set's panda.
  EXPECT_EQ(gate.scored, 2u);
  GateOutcome missing = accuracy_gate("out", Thresholds{}, fs::path("missing.json"), gate.services());
  EXPECT_TRUE(missing.passed);
  EXPECT_EQ(gate.scored, 1u);
  // The skipped set has to be reported twice: in the outcome, for the verdict line, and in the
  // list handed to the scorer, for the card.
  EXPECT_EQ(missing.skipped, std::vector<std::string>{"validation set"});
  EXPECT_EQ(gate.skipped_seen, std::vector<std::string>{"validation set"});
  EXPECT_EQ(gate.err.str(), "  (validation set skipped: no such file 'missing.json')\n");
  gate.err.str("");
  // With no manifest asked for, nothing is printed, unlike a manifest path that names no file.
  accuracy_gate("out", Thresholds{}, std::nullopt, gate.services());
  EXPECT_EQ(gate.scored, 1u);
  EXPECT_EQ(gate.err.str(), "");
  // Scenes whose inputs are not here are named, carried into the card, and
  // the gate passes on the rest only.
  gate.validation = [] { return ValidationInputs{{}, {{"panda", "no such file 'panda.glb'"}}}; };
  GateOutcome outcome = accuracy_gate("out", Thresholds{}, fs::path("v.json"), gate.services());
  EXPECT_TRUE(outcome.passed);
  EXPECT_EQ(gate.scored, 1u);
  EXPECT_EQ(outcome.skipped, std::vector<std::string>{"panda"});
  EXPECT_EQ(gate.skipped_seen, std::vector<std::string>{"panda"});
  // A loader that throws costs the run its validation cases but not the gate: pin_00 is still
  // scored, and the whole set is named as one skipped entry.
  gate.validation = []() -> ValidationInputs { throw std::runtime_error("bad manifest"); };
  outcome = accuracy_gate("out", Thresholds{}, fs::path("v.json"), gate.services());
  EXPECT_TRUE(outcome.passed);
  EXPECT_EQ(gate.scored, 1u);
  EXPECT_EQ(outcome.skipped, std::vector<std::string>{"validation set"});
  // The stream was last cleared before the run without a manifest, so this also shows that a
  // skipped scene, unlike an unusable manifest, prints nothing here.
  EXPECT_EQ(gate.err.str(), "  (validation set skipped: bad manifest)\n");
}

TEST(CiGateAccuracy, WithoutAnyCaseFailsAndWritesNothing) {
  Gate gate;
  gate.step.clear();
  const GateOutcome outcome = accuracy_gate("out", Thresholds{}, std::nullopt, gate.services());
  EXPECT_FALSE(outcome.passed);
  EXPECT_EQ(outcome.failures, std::vector<std::string>{"no scorecard cases available"});
  EXPECT_EQ(outcome.report, Json::parse(R"({"error": "no scorecard cases available"})"));
  // Only the report carries the error; no card is left that could be taken for a scored one.
  EXPECT_FALSE(fs::exists("out/scorecard.json"));
}

TEST(CiGateRoundTrip, RecordsEachVerifiedFixtureAndEachFailure) {
  struct Case {
    const char* what;
    std::vector<std::string> fixtures;
    std::function<void(Gate&)> setup;
    std::vector<std::string> failures;
    std::vector<std::string> recorded;
  };
  // Makes a verifier that throws. The pointer is captured by value, which holds up because the
  // callers pass string literals. The two types cover both ways of naming an error:
  // IngestFailedError keeps its name, while std::invalid_argument is reported as ValueError.
  const auto raising = [](const char* type) {
    return [type]() -> validate::RoundTripReport {
      if (std::string(type) == "ingest") throw errors::IngestFailedError("Could not read it");
      throw std::invalid_argument("bad mesh");
    };
  };
  // "no round-trip fixtures available" depends on how many fixtures were verified, not on how many
  // exist: it also follows two failures when both raise. An inconsistent fixture was verified, so
  // it is recorded and does not bring that line.
  const std::vector<Case> cases = {
      {"both consistent", {"arm_assembly", "pin_joint"}, [](Gate&) {}, {},
       {"tests/fixtures/arm_assembly.glb", "tests/fixtures/pin_joint.step"}},
      {"none present", {}, [](Gate&) {}, {"no round-trip fixtures available"}, {}},
      {"first raises",
       {"arm_assembly", "pin_joint"},
       [&](Gate& g) { g.verify["arm_assembly"] = raising("ingest"); },
       {"arm_assembly: conversion/verify raised IngestFailedError: Could not read it"},
       {"tests/fixtures/pin_joint.step"}},
      {"both raise",
       {"arm_assembly", "pin_joint"},
       [&](Gate& g) {
         g.verify["arm_assembly"] = raising("ingest");
         g.verify["pin_joint"] = raising("value");
       },
       {"arm_assembly: conversion/verify raised IngestFailedError: Could not read it",
        "pin_joint: conversion/verify raised ValueError: bad mesh", "no round-trip fixtures available"},
       {}},
      {"inconsistent",
       {"pin_joint"},
       [](Gate& g) { g.verify["pin_joint"] = [] { return report_with(false, {"A", "B"}); }; },
       {"pin_joint: round-trip inconsistent (A; B)"},
       {"tests/fixtures/pin_joint.step"}},
  };
  for (const Case& c : cases) {
    Gate gate(c.fixtures);
    // Runs after the constructor, so it replaces the consistent reports set there.
    c.setup(gate);
    const GateOutcome outcome = roundtrip_gate("out", gate.services());
    EXPECT_EQ(outcome.failures, c.failures) << c.what;
    // The file is expected in every case; with nothing verified it holds no rows.
    const Json written = util::json_loads(util::read_text_file("out/roundtrip.json"));
    std::vector<std::string> recorded;
    for (const Json& row : written) {
      EXPECT_EQ(row.items().begin().key(), "schema") << c.what;
      // Stepping back from end() gives the last key, so this pins the key order of the row as well
      // as the presence of "fixture".
      EXPECT_EQ((--row.end()).key(), "fixture") << c.what;
      recorded.push_back(row["fixture"]);
    }
    EXPECT_EQ(recorded, c.recorded) << c.what;
    EXPECT_TRUE(fs::is_directory("out/roundtrip")) << c.what;
  }
}

TEST(CiGate, RunsAllThreeGatesInOrderAndJoinsTheirVerdicts) {
  // Only one of the two fixtures exists, and the round-trip gate still passes on it.
  Gate gate({"pin_joint"});
  gate.step.clear();  // the accuracy gate fails
  gate.regression = Json::parse(R"({"ok": true, "failures": [], "skipped": ["a", "b", "c"], "checked": []})");
  // Three distinct thresholds, none a default, so that a swapped or ignored one shows in
  // ci_gate.json. The trailing slash must not be doubled in the line that names the artefacts.
  EXPECT_EQ(run_ci_gate("out/", Thresholds{0.5, 0.25, 3.0}, std::nullopt, gate.services()), 1);
  // The whole console text is compared, which fixes the order of the gates and shows the later two
  // running after the first has failed. The empty checked list brings the "no real files present"
  // line, and the three skipped names are counted again in the final verdict.
  EXPECT_EQ(gate.out.str(),
            "== Accuracy gate ==\n"
            "  FAIL: no scorecard cases available\n"
            "  -> accuracy gate FAILED\n"
            "== Export round-trip gate ==\n"
            "  PASS\n"
            "== Real-file regression gate ==\n"
            "  (no real files present; skipped 3)\n"
            "  NOT CHECKED (3): a, b, c\n"
            "  PASS on what was checked, 3 not checked\n"
            "\nArtifacts in out/ (scorecard.md/json, roundtrip.json, regression.json, ci_gate.json)\n"
            "\n[CI GATE FAILED] (3 input(s) not checked, named above)\n");
  // Compared byte for byte: two-space indentation, this key order and no line feed after the last
  // brace.
  EXPECT_EQ(util::read_text_file("out/ci_gate.json"),
            "{\n  \"passed\": false,\n  \"accuracy_passed\": false,\n  \"roundtrip_passed\": true,\n"
            "  \"regression_passed\": true,\n  \"thresholds\": {\n    \"min_structure_recall\": 0.5,\n"
            "    \"min_type_accuracy\": 0.25,\n    \"max_corrections_per_robot\": 3.0\n  },\n"
            "  \"accuracy_failures\": [\n    \"no scorecard cases available\"\n  ],\n"
            "  \"roundtrip_failures\": [],\n  \"regression_failures\": [],\n  \"skipped\": {\n"
            "    \"accuracy\": [],\n    \"regression\": [\n      \"a\",\n      \"b\",\n      \"c\"\n    ]\n  }\n}");
  // An extra check by Python's own JSON reader, left out on machines without Python 3.
  if (ts::python3_available()) {
    for (const char* file : {"out/ci_gate.json", "out/roundtrip.json", "out/regression.json"}) {
      EXPECT_EQ(ts::python_json_problem(file), "") << file;
    }
  }
  EXPECT_EQ(util::json_loads(util::read_text_file("out/regression.json")), gate.regression);
}

TEST(CiGate, PassesOnlyWhenEveryGatePassesAndCarriesTheSuiteFailures) {
  Gate gate;
  // With nothing skipped, the final line must be the bare verdict, without the count of unchecked
  // inputs.
  gate.regression["skipped"] = Json::array();
  EXPECT_EQ(run_ci_gate("out", Thresholds{}, std::nullopt, gate.services()), 0);
  EXPECT_NE(gate.out.str().find("\n[CI GATE PASSED]\n"), std::string::npos);
  gate.regression = Json::parse(R"({"ok": false, "failures": ["[panda] REGRESSION:\n  num_links: golden=3 -> now=4"],
                                    "skipped": [], "checked": ["panda"]})");
  // Both runs print to the same stream, so it is emptied to search the second run's text alone.
  gate.out.str("");
  EXPECT_EQ(run_ci_gate("out", Thresholds{}, std::nullopt, gate.services()), 1);
  // A failure that spans lines is printed as it stands, with the prefix on its first line only.
  EXPECT_NE(gate.out.str().find("== Real-file regression gate ==\n  FAIL: [panda] REGRESSION:\n  num_links: "
                                "golden=3 -> now=4\n  -> regression gate FAILED\n"),
            std::string::npos);
  const Json summary = util::json_loads(util::read_text_file("out/ci_gate.json"));
  EXPECT_EQ(summary["regression_failures"], gate.regression["failures"]);
  // The regression failure must not spill over into the verdict of another gate.
  EXPECT_TRUE(summary["accuracy_passed"]);
}

}  // namespace
}  // namespace vantorel::quality
