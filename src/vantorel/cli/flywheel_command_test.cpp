// The flywheel command: its lines and paths over a fake derivation, and the
// review loop end to end: convert (or ingest), edit a row, apply, build the
// rows.
#include "vantorel/cli/flywheel_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/cli/apply_command.h"
#include "vantorel/cli/convert_command.h"
#include "vantorel/cli/declared_commands.h"
#include "vantorel/cli/parser.h"
#include "vantorel/cli/progress.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/ml/boosted_trees.h"
#include "vantorel/review/document.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome flywheel(const std::vector<std::string>& argv,
                 const flywheel::RederiveSeam& seam = flywheel::default_rederive_seam()) {
  std::ostringstream out, err;
  const int status = flywheel_main(argv, out, err, seam);
  return {status, out.str(), err.str()};
}

// Two boxes joined by a hinge about +Z, whatever the source (none read as
// a declared one).
flywheel::RederiveSeam hinge_seam() {
  return {[](const fs::path&) {
            return pipeline::Parts{test_support::make_part("base", test_support::box_mesh()),
                                   test_support::make_part("arm", test_support::box_mesh({1, 1, 1}, {0, 0, 1}))};
          },
          [](pipeline::Parts&, const fs::path&) {},
          [](const fs::path&, pipeline::Parts parts, const pipeline::PipelineOptions&) {
            models::JointPrediction hinge{"base", "arm", models::JointKind::REVOLUTE};
            hinge.axis = models::Vec3::UnitZ();
            return std::make_pair(std::move(parts), pipeline::Joints{hinge});
          },
          {}};
}

const char* kOneRecord =
    R"({"record_id": "r", "robot_name": "arm", "source_input": "arm.stl", "num_joints_changed": 1, )"
    R"("corrections": [{"parent": "base", "child": "arm", "changes": {"kind": {"from": "fixed", "to": "revolute"}}}]})"
    "\n";

// The log read is the one named, else that of the output folder named,
// where apply writes it, else the working folder's. One that is not there
// is said, never summarised as nobody's corrections, and nothing is built.
TEST(FlywheelCommand, SummaryAloneOrWithTheBuild) {
  test_support::TempDir dir;
  test_support::ScopedCwd cwd(dir.path());
  const struct {
    std::vector<std::string> argv;
    std::string log;
  } missing[] = {{{}, "dataset/corrections.jsonl"},
                 {{"--build"}, "dataset/corrections.jsonl"},
                 {{"demo/", "--build"}, "demo/dataset/corrections.jsonl"},
                 {{"--corrections", "logs/c.jsonl"}, "logs/c.jsonl"},
                 {{"--corrections", "logs"}, "logs"}};
  fs::create_directories(dir.path() / "logs");  // a folder is no log
  for (const auto& c : missing) {
    SCOPED_TRACE(c.log);
    const Outcome refused = flywheel(c.argv);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "error [input_not_found]: correction log not found: " + c.log +
                               " (apply appends its corrections to dataset/corrections.jsonl in the folder it writes "
                               "the robot to); name that folder (vantorel-flywheel <folder>) or the log "
                               "(--corrections PATH)\n");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "out"));  // nothing built, nothing made

  // A log that is there but empty: nobody corrected anything yet.
  dir.write("dataset/corrections.jsonl", "");
  const std::string empty_summary =
      "[corrections] 0 correction record(s), 0 joint edit(s); top type fixes [none]; axis 0, limits 0, intent 0\n";
  const Outcome summary = flywheel({});
  EXPECT_EQ(summary.status, 0);
  EXPECT_EQ(summary.out, empty_summary);
  EXPECT_FALSE(fs::exists(dir.path() / "out"));

  const Outcome built = flywheel({"--build"});
  EXPECT_EQ(built.status, 0);
  EXPECT_EQ(built.out, empty_summary +
                           "[examples] 0 row(s) from 0 robot(s) (0 skipped) -> "
                           "out/corpus/correction_examples.jsonl\n");
  EXPECT_EQ(util::read_text_file(dir.path() / "out/corpus/correction_examples.jsonl"), "");

  // The log apply wrote beside the robot in its output folder.
  dir.write("demo/dataset/corrections.jsonl", kOneRecord);
  dir.write("arm.stl", "solid arm\n");
  const std::string one_summary =
      "[corrections] 1 correction record(s), 1 joint edit(s); top type fixes [fixed->revolute:1]; axis 0, "
      "limits 0, intent 0\n";
  const Outcome dotted = flywheel({"demo", "--build", "--out", "./a//b.jsonl"}, hinge_seam());
  EXPECT_EQ(dotted.status, 0) << dotted.err;
  EXPECT_EQ(dotted.out, one_summary + "[examples] 1 row(s) from 1 robot(s) (0 skipped) -> a/b.jsonl\n");
  EXPECT_EQ(util::py_splitlines(util::read_text_file(dir.path() / "a/b.jsonl")).size(), 1u);
  EXPECT_EQ(flywheel({"--corrections", "demo/dataset/corrections.jsonl"}).out, one_summary);

  const Outcome both = flywheel({"demo", "--corrections", "demo/dataset/corrections.jsonl"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.out, "");
  EXPECT_NE(both.err.find("vantorel-flywheel: error: give an output folder or --corrections, not both\n"),
            std::string::npos)
      << both.err;
}

// As the retrain runs it: its own argument list, an output folder that does
// not exist yet, whatever the working directory holds.
TEST(FlywheelCommand, ArgumentListGivenInProcess) {
  test_support::TempDir dir;
  test_support::TempDir other;
  test_support::ScopedCwd cwd(dir.path());
  other.write("dataset/corrections.jsonl", "{\"record_id\": \"decoy\"}\n");
  const fs::path log = dir.write("logs/c.jsonl", kOneRecord);
  dir.write("arm.stl", "solid arm\n");
  const fs::path out = dir.path() / "staging" / "new" / "correction_examples.jsonl";
  const Outcome run = flywheel({"--corrections", log.string(), "--build", "--out", out.string()}, hinge_seam());
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("[examples] 1 row(s) from 1 robot(s) (0 skipped) -> " + out.string() + "\n"),
            std::string::npos)
      << run.out;
  const Json row = Json::parse(util::read_text_file(out));
  EXPECT_EQ(row["robot"], "arm");
  EXPECT_EQ(row["type"], "revolute");
  EXPECT_EQ(row["axis_canonical"], "+Z");
}

// The commands that derive a source's joints again (the flywheel's rows,
// the second opinion's candidates) say, as the conversion does, that a model
// whose file is damaged was left out: joints inferred without it, unsaid,
// would pass for the models' answers. Run as users run them, since the model
// folder is read once per process.
TEST(FlywheelCommand, CommandsThatDeriveAgainSayADamagedModelWasLeftOut) {
  if (!ml::boosted_trees_available()) GTEST_SKIP() << "no tree library: the tier-1 model is never read";
  test_support::TempDir dir;
  dir.write("models/joint_type.joblib", "not a model");
  mesh::export_stl(test_support::box_mesh(), dir.path() / "arm.stl");
  const fs::path log = dir.write("logs/c.jsonl", kOneRecord);
  struct Case {
    const char* program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"vantorel-flywheel", {"--corrections", log.string(), "--build", "--out", (dir.path() / "rows.jsonl").string()}},
      {"orvanel-urdf", {"vlm-check", "arm.stl"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    util::SpawnOptions options;
    options.program = util::program_beside_library(c.program, "VANTOREL_TEST_NO_OVERRIDE");
    options.args = c.args;
    options.environment = util::environment_with({{"VANTOREL_USE_ML", "1"},
                                                  {"VANTOREL_MODEL_DIR", (dir.path() / "models").string()},
                                                  {"ANTHROPIC_API_KEY", "sk-test"}});
    options.working_dir = dir.path();
    options.stdout_file = dir.path() / "stdout.txt";
    options.stderr_file = dir.path() / "stderr.txt";
    const int status = util::exit_code(util::reap(util::spawn_process(options)));
    const std::string err = util::read_text_file(options.stderr_file);
    EXPECT_EQ(status, 0) << err << util::read_text_file(options.stdout_file);
    const std::size_t said = err.find("[WARNING] learned model refused, joints inferred without it: ");
    ASSERT_NE(said, std::string::npos) << err;
    EXPECT_NE(err.find("joint_type.joblib", said), std::string::npos) << err;
  }
}

TEST(FlywheelCommand, UsageErrorsAndUncaughtFailures) {
  test_support::TempDir dir;
  test_support::ScopedCwd cwd(dir.path());
  const Outcome unknown = flywheel({"--bogus"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("usage: vantorel-flywheel"), std::string::npos) << unknown.err;
  EXPECT_NE(unknown.err.find("vantorel-flywheel: error: unrecognized arguments: --bogus"), std::string::npos);
  EXPECT_EQ(flywheel({"--out"}).status, 2);
  const Outcome help = flywheel({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("materialise feature->label rows"), std::string::npos) << help.out;

  // A log that cannot be decoded fails before any line; a build error after
  // the summary line.
  dir.write("dataset/corrections.jsonl", "{\"a\": \"\xFF\"}\n");
  std::ostringstream out, err;
  EXPECT_THROW(flywheel_main(std::vector<std::string>{}, out, err), std::runtime_error);
  EXPECT_EQ(out.str(), "");
  dir.write("arm.stl", "solid arm\n");
  dir.write("dataset/corrections.jsonl",
            R"({"source_input": "arm.stl", "corrections": [{"parent": "base", "child": "arm", )"
            R"("changes": {"axis": {"from": null, "to": "up"}}}]})"
            "\n");
  EXPECT_THROW(flywheel_main(std::vector<std::string>{"--build"}, out, err, hinge_seam()), std::invalid_argument);
  EXPECT_EQ(out.str(),
            "[corrections] 1 correction record(s), 1 joint edit(s); top type fixes [none]; axis 1, limits "
            "0, intent 0\n");
}

// A subcommand as the program runs it, named by its first argument.
Outcome run_subcommand(const std::vector<std::string>& argv) {
  ParseOutcome outcome = parse_command_line(build_parser(), argv);
  if (auto* exit = std::get_if<ParseExit>(&outcome)) return {exit->status, exit->out, exit->err};
  Args args = std::get<Args>(outcome);
  std::ostringstream out, err;
  Progress quiet(ProgressMode::Off, err);
  const pipeline::Stages& stages = pipeline::default_stages();
  const int status = argv.front() == "convert"  ? run_convert(args, stages, out, err, quiet)
                     : argv.front() == "ingest" ? run_ingest(args, stages, out, err)
                                                : run_apply(args, stages, out, err, quiet);
  return {status, out.str(), err.str()};
}

// The review loop feeds the flywheel: the corrected row comes back as a
// training row, labelled as the reviewer approved it, whichever command
// wrote the review: convert of a mesh, or ingest of a contract, whose
// source only the contract's own loader reads.
TEST(FlywheelCommand, ReviewLoopEndToEnd) {
  const fs::path sample = test_support::source_dir() / "examples/arm";
  const struct {
    const char* command;
    fs::path input;
    std::string robot;
  } doors[] = {{"convert", sample / "arm.glb", "arm"}, {"ingest", sample / "contract/assembly.json", "assembly"}};
  for (const auto& door : doors) {
    SCOPED_TRACE(door.command);
    test_support::TempDir tmp;
    const fs::path out = tmp.path() / "demo";
    const Outcome converted = run_subcommand({door.command, door.input.string(), "-o", out.string(), "--no-zip"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const fs::path review_path = out / (door.robot + ".review.json");
    review::ReviewDocument doc = review::load(review_path);
    ASSERT_FALSE(doc.joints.empty());
    review::JointReview& row = doc.joints.front();
    // Whatever the converter made of the first joint, the reviewer gives it
    // another kind, in a reviewer's spelling, and an axis of its own.
    const std::string before = row.kind;
    const std::string after = before == "revolute" ? "prismatic" : "revolute";
    row.kind = (after == "revolute" ? "Revolute " : "Prismatic ");
    row.axis = std::vector<double>{0.0, 0.0, -1.0};
    const std::string parent = row.parent;
    const std::string child = row.child;
    review::save(doc, review_path);
    const Outcome applied = run_subcommand({"apply", review_path.string()});
    ASSERT_EQ(applied.status, 0) << applied.err;

    // The sample lies outside the working directory: its folder is named as a
    // source root, as a user of a shared sample folder would.
    test_support::ScopedCwd cwd(tmp.path());
    const fs::path log = out / "dataset/corrections.jsonl";
    const fs::path rows = tmp.path() / "rows.jsonl";
    {
      const Outcome refused = flywheel({"--corrections", log.string(), "--build", "--out", rows.string()});
      EXPECT_NE(refused.out.find("[examples] 0 row(s) from 0 robot(s) (1 skipped)"), std::string::npos)
          << refused.out;
    }
    test_support::ScopedEnv roots(flywheel::SOURCES_ENV, sample.string());
    const Outcome built = flywheel({"--corrections", log.string(), "--build", "--out", rows.string()});
    ASSERT_EQ(built.status, 0) << built.err;
    const std::string summary = "[corrections] 1 correction record(s), 1 joint edit(s); top type fixes [" + before +
                                "->" + after + ":1]; axis 1, limits 0, intent 0\n";
    EXPECT_EQ(built.out, summary + "[examples] 1 row(s) from 1 robot(s) (0 skipped) -> " + rows.string() + "\n");
    // The folder the robot was converted into and applied in names the log.
    const Outcome by_folder = flywheel({out.string()});
    EXPECT_EQ(by_folder.status, 0) << by_folder.err;
    EXPECT_EQ(by_folder.out, summary);
    const Json written = Json::parse(util::read_text_file(rows));
    EXPECT_EQ(written["robot"], door.robot);
    EXPECT_EQ(written["parent"], parent);
    EXPECT_EQ(written["child"], child);
    EXPECT_EQ(written["type"], after);
    EXPECT_EQ(written["axis_canonical"], "-Z");
    EXPECT_EQ(written["features"].size(), 10u);
  }
}

}  // namespace
}  // namespace vantorel::cli
