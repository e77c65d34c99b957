// The onshape, ingest, sw-build and sw commands over fake stages: their
// lines, statuses and option mappings; the SolidWorks exporter is a fake
// program in a temporary tree laid out as the real one must be.
#include "vantorel/cli/declared_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/cli/cli_run_test.h"
#include "vantorel/cli/convert_command.h"
#include "vantorel/cli/parser.h"
#include "vantorel/cli/sw_commands.h"
#include "vantorel/errors.h"
#include "vantorel/ingest/contract.h"
#include "vantorel/ingest/sw_package_files.h"
#include "vantorel/pipeline/review_stage.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::JointPrediction;

using testing_cli::parsed;

// What one command run left behind. The status starts at -1, which the tests here never expect, so
// a run that reached no handler cannot pass as a success.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// The joints every fake conversion returns.
std::vector<JointPrediction> result_joints() {
  // The same joints go into the loaded assembly, into the finished result and into the gate that
  // report_tail computes, so the expected confidence line follows a change made here.
  JointPrediction hinge{"base", "arm", JointKind::REVOLUTE};
  hinge.axis = models::Vec3::UnitZ();
  hinge.source = "contract:cad";
  return {hinge};
}

// Fake loaders and finish: the conversion writes a URDF into the staging
// folder and reports one warning; what the finish was asked is kept.
struct FakeConversion {
  std::vector<std::string> loaded;  // "contract <path>", "package <path>", "onshape <url>"
  // Empty until a finalize has run, then overwritten by each later one. A run that fails while
  // loading leaves the previous run's options in place.
  std::optional<pipeline::PipelineOptions> options;
  // Called by the loaders after they have recorded the request, so a load that throws still shows
  // up in `loaded`.
  std::function<void()> fail_load;
  // Makes a load succeed with neither parts nor joints, which reaches the commands' own check for
  // an empty assembly rather than their handling of a thrown error.
  bool no_parts = false;
  std::optional<ingest::DeclaredReadOptions> read_options;  // what the declared loaders were told
  std::vector<std::string> validation = {"[WARNING] a link hangs loose"};  // what the finish reports
  // Copied into the result as it is. Left unset, the result carries no round trip, which counts as
  // neither passed nor failed.
  std::optional<Json> roundtrip;

  pipeline::DeclaredAssembly assembly() const {
    pipeline::DeclaredAssembly out;
    if (no_parts) return out;
    for (const char* name : {"base", "arm"}) out.parts.push_back(test_support::make_part(name, test_support::box_mesh()));
    out.joints = result_joints();
    return out;
  }

  // The lambdas hold a pointer to this object and read its fields when they are called. The object
  // must therefore outlive the returned stages, and a field changed after this call still affects
  // them.
  pipeline::Stages stages() {
    pipeline::Stages s;
    // Shared by the three loaders. The order matters: record the request, then perhaps throw, then
    // build the assembly, so `fail_load` wins over `no_parts` when both are set.
    const auto load = [this](const std::string& what) {
      loaded.push_back(what);
      if (fail_load) fail_load();
      return assembly();
    };
    // The limits are kept before the load, so a test can read them even when `fail_load` throws.
    s.load_contract = [this, load](const fs::path& p, const ingest::DeclaredReadOptions& limits) {
      read_options = limits;
      return load("contract " + p.string());
    };
    s.load_sw_package = [this, load](const fs::path& p, const ingest::DeclaredReadOptions& limits) {
      read_options = limits;
      return load("package " + p.string());
    };
    // This loader takes no read options, so `read_options` keeps whatever an earlier contract or
    // package load stored. A selection without a URL is recorded as "onshape " with nothing after
    // the space.
    s.load_onshape_assembly = [load](const pipeline::OnshapeSelection& chosen) {
      return load("onshape " + chosen.url.value_or(""));
    };
    s.repair_assembly = [](pipeline::Parts&) {};
    s.ground_assembly = [](pipeline::Parts&, pipeline::Joints&, std::vector<models::PortFrame>*) {
      return std::optional<Eigen::Vector3d>();
    };
    // Stands for the whole finish: keeps the options, writes a minimal URDF named after the robot
    // and returns a result built from the fake's fields. The counts 3 and 1 are fixed and not
    // taken from the two parts of assembly(); report_tail spells out the same numbers, so the two
    // must change together.
    s.finalize = [this](const std::string& name, pipeline::Parts&, pipeline::Joints&, const fs::path& work,
                        const pipeline::PipelineOptions& o, const pipeline::Joints&,
                        const std::vector<models::PortFrame>&, const pipeline::InputRecord&) {
      options = o;
      fs::create_directories(work);
      std::ofstream(work / (name + ".urdf")) << "<robot/>";
      models::ConversionResult result{name, work / (name + ".urdf"), work / "meshes", 3, 1, validation, {},
                                      result_joints()};
      result.roundtrip = roundtrip;
      return result;
    };
    s.log_conversion = [](const std::string&, const pipeline::Parts&, const pipeline::Joints&,
                          const models::ConversionResult&, const fs::path&) {};
    // Writes the same text each time, so a repeated run into one folder finds the review as the
    // last run left it, and different content there can only come from the test itself.
    s.write_review = [](const std::string&, const std::string&, const std::string&, const pipeline::Joints&,
                        const std::optional<Json>&, const std::optional<pipeline::Calibration>&,
                        const review::GateContext&, const pipeline::Parts&, const fs::path& path,
                        const joints::MergedBodies&) { std::ofstream(path) << "{}"; };
    s.prior_calibration = [] { return pipeline::Calibration{}; };
    return s;
  }
};

// Each test works inside its own temporary folder, which is why relative paths such as
// "out/arm.urdf" can be compared literally. `tmp` must stay declared before `cwd`: it is
// initialized first, as `cwd` needs its path, and it is destroyed last.
struct DeclaredCommandsTest : ::testing::Test {
  test_support::TempDir tmp;
  test_support::ScopedCwd cwd{tmp.path()};
  FakeConversion fake;

  // Handles only ingest and onshape; for another command no handler runs and the status stays -1.
  // The SolidWorks commands also need a library folder and have their own runner.
  Outcome run(const std::vector<std::string>& argv, const pipeline::Stages& stages) {
    Args args = parsed(argv);
    std::ostringstream out, err;
    Outcome o;
    if (argv[0] == "ingest") o.status = run_ingest(args, stages, out, err);
    if (argv[0] == "onshape") o.status = run_onshape(args, stages, out, err);
    o.out = out.str();
    o.err = err.str();
    return o;
  }

  // The expected report after its first line. The review path is built from the folder and the
  // robot name: "out" and "arm" give "out/arm.review.json". The gate summary comes from the
  // production function, so new cutoffs do not break the tests.
  static std::string report_tail(const std::string& output, const std::string& robot) {
    const std::string review = output + "/" + robot + ".review.json";
    // The gate the conversion judged: its fitted cutoffs, as the review's.
    const review::GateSummary gate = pipeline::conversion_gate(result_joints(), std::nullopt, std::nullopt, {});
    // The issue count and the warning are literal text, so this fits only runs with the default
    // `validation` and with the review switched on.
    return "  links: 3  joints: 1\n  confidence: " + gate.summary() +
           "\n  validation (1 issue(s)):\n    - [WARNING] a link hangs loose\n  review:  " + review +
           "  (edit limits/intent, then: orvanel-urdf apply " + review + ")\n";
  }
};

TEST_F(DeclaredCommandsTest, IngestReportAndOptions) {
  const Outcome o = run({"ingest", "cad/arm.json"}, fake.stages());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "[OK] Ingested 'cad/arm.json' -> out/arm.urdf\n" + report_tail("out", "arm"));
  EXPECT_EQ(fake.loaded, (std::vector<std::string>{"contract cad/arm.json"}));
  // No flags: the six fields at their defaults.
  ASSERT_TRUE(fake.options.has_value());
  // The option stays unset although the output is named "arm": the command takes that name from
  // the input path "cad/arm.json" and leaves the option to mean an explicit -n.
  EXPECT_EQ(fake.options->robot_name, std::nullopt);
  EXPECT_TRUE(fake.options->collision && fake.options->write_zip && fake.options->write_review);
  EXPECT_FALSE(fake.options->simplify_meshes);
  EXPECT_EQ(fake.options->max_faces, 8000);

  const Outcome flagged = run({"ingest", "arm.json", "-o", "build/x", "-n", "Arm", "--no-collision", "--no-zip",
                               "--no-review", "--max-faces", "500"},
                              fake.stages());
  EXPECT_EQ(flagged.status, 0);
  EXPECT_EQ(flagged.out.find("  review:"), std::string::npos);  // ends with the validation block
  EXPECT_TRUE(flagged.out.ends_with("    - [WARNING] a link hangs loose\n"));
  EXPECT_EQ(fake.options->robot_name, "Arm");
  EXPECT_FALSE(fake.options->collision || fake.options->write_zip || fake.options->write_review);
  EXPECT_FALSE(fake.options->simplify_meshes);  // --max-faces alone does not simplify
  EXPECT_EQ(fake.options->max_faces, 500);
}

// The status word and the exit status say what the finish found: a fault
// of the written description (an [ERROR] line of its validation) or a
// failed round trip is no success, in each of the declared commands; a
// warning is.
TEST_F(DeclaredCommandsTest, StatusWordAndExitFollowTheFinishedResult) {
  // The folder pkg/urdf made next is what lets sw-build treat the package as built, so no exporter
  // has to exist under the library folder used below.
  const std::string url = "https://cad.onshape.com/documents/abc/w/def/e/ghi";
  fs::create_directories(tmp.path() / "pkg/urdf");
  const fs::path library_dir = tmp.path() / "lib/vantorel";
  // Routes all three declared commands, building fresh stages for each call. They read `fake`
  // through its pointer, so the validation and round trip set by the loop below take effect.
  const auto command = [&](const std::vector<std::string>& argv) {
    Args args = parsed(argv);
    std::ostringstream out, err;
    Outcome o;
    if (argv[0] == "sw-build") o.status = run_sw_build(args, fake.stages(), library_dir, out, err);
    if (argv[0] == "ingest") o.status = run_ingest(args, fake.stages(), out, err);
    if (argv[0] == "onshape") o.status = run_onshape(args, fake.stages(), out, err);
    o.out = out.str();
    o.err = err.str();
    return o;
  };
  const std::string reversed = "[ERROR] Reversed joint limits: joint 'j_arm' has lower 1 above upper -1";
  const std::string mimic = "[ERROR] Mimic of a fixed joint: joint 'j_arm' mimics 'j_cap', which is fixed";
  // Each case gives what the finish reports and what every command must make of it: the words
  // after the output path, the exit status and the whole of standard error.
  const struct {
    const char* name;
    std::vector<std::string> validation;
    std::optional<Json> roundtrip;
    std::string headline_end;  // after the arrow's target
    int status;
    std::string err;
  } cases[] = {
      {"warnings only", {"[WARNING] a link hangs loose", "[INFO] a note"}, std::nullopt, "", 0, ""},
      {"a passed round trip", {"[WARNING] a link hangs loose"}, Json{{"ok", true}}, "", 0, ""},
      {"reversed limits", {"[WARNING] a link hangs loose", reversed}, std::nullopt, " (invalid description)", 1,
       std::string(DESCRIPTION_INVALID) + "\n"},
      {"a mimic of a fixed joint and a failed round trip", {mimic}, Json{{"ok", false}, {"notes", {"usd: 1 joint"}}},
       " (invalid description)", 1, std::string(DESCRIPTION_INVALID) + "\n"},
      {"a failed round trip", {"[WARNING] a link hangs loose"}, Json{{"ok", false}, {"notes", {"usd: 1 joint"}}},
       " (verification failed)", 1, std::string(VERIFICATION_FAILED) + "\n"},
      // An error word inside a line is no level.
      {"a warning naming an error", {"[WARNING] the [ERROR] of a part"}, std::nullopt, "", 0, ""},
  };
  // Six cases over three commands. For the mimic case, ingest must print "[FAIL] Ingested
  // 'arm.json' -> out/arm.urdf (invalid description)" and return 1: an invalid description takes
  // precedence over a failed round trip in both the headline and the error line.
  for (const auto& c : cases) {
    fake.validation = c.validation;
    fake.roundtrip = c.roundtrip;
    const bool failed = c.status != 0;
    const std::string word = failed ? "[FAIL] " : "[OK] ";
    // The output names have different origins: "arm" is the stem of the contract file and "pkg"
    // the package folder, while "base" is the name of a loaded part, since the URL offers no such
    // name.
    for (const auto& [argv, headline] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"ingest", "arm.json"}, word + "Ingested 'arm.json' -> out/arm.urdf"},
             {{"onshape", url}, word + "Converted Onshape '" + url + "' -> out/base.urdf"},
             {{"sw-build", "pkg"}, word + "Converted SolidWorks package 'pkg' -> out/pkg.urdf"}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + argv[0]);
      const Outcome o = command(argv);
      EXPECT_EQ(o.status, c.status);
      EXPECT_EQ(o.err, c.err);
      // The newline is part of the match, so in a passing case nothing may follow the output path;
      // without it, an unwanted suffix would go unnoticed.
      EXPECT_TRUE(o.out.starts_with(headline + c.headline_end + "\n")) << o.out;
      for (const std::string& line : c.validation) EXPECT_NE(o.out.find("    - " + line + "\n"), std::string::npos);
      // A failed round trip shows what failed; a passed one adds nothing.
      const bool unverified = c.roundtrip && !c.roundtrip->value("ok", true);
      // Comparing two booleans checks both directions: the note must close the output when the
      // round trip failed and must be absent otherwise. It is also expected in the mimic case,
      // whose headline speaks only of the invalid description.
      EXPECT_EQ(o.out.ends_with("             - usd: 1 joint\n"), unverified) << o.out;
    }
  }
}

// Different exception types must end in the same prefix, with the message copied unchanged. An
// empty message therefore leaves the prefix with its trailing space.
TEST_F(DeclaredCommandsTest, ConversionErrorsGiveOneLineAndStatusOne) {
  const struct {
    const char* name;
    std::function<void()> fail;
    std::string line;
  } cases[] = {
      {"a contract error", [] { throw ingest::ContractError("Part 'a' is missing 'mesh'"); },
       "error: contract ingestion failed: Part 'a' is missing 'mesh'\n"},
      {"an error of the family", [] { throw errors::EmptyInputError("nothing"); },
       "error: contract ingestion failed: nothing\n"},
      {"an empty message", [] { throw std::runtime_error(""); }, "error: contract ingestion failed: \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.fail_load = c.fail;
    const Outcome o = run({"ingest", "a.json"}, fake.stages());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.line);
  }
  // The failure has to be cleared first: the loader throws before it looks at `no_parts`, so the
  // last case's error would otherwise hide the one about missing parts.
  fake.fail_load = nullptr;
  fake.no_parts = true;
  EXPECT_EQ(run({"ingest", "a.json"}, fake.stages()).err, "error: contract ingestion failed: Contract produced no parts\n");
}

// An ingest into a folder whose review a person edited stops as convert
// without --force stops, and says how to keep the edits; the review stays
// as edited.
TEST_F(DeclaredCommandsTest, IngestRefusesToReplaceAnEditedReview) {
  ASSERT_EQ(run({"ingest", "arm.json"}, fake.stages()).status, 0);
  // Opening the stream truncates the review the first run wrote, and the temporary closes at the
  // end of the statement, so the new text is on disk before the second run looks at it.
  std::ofstream("out/arm.review.json") << R"({"notes": "checked on the bench"})";
  const Outcome o = run({"ingest", "arm.json"}, fake.stages());
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "error: contract ingestion failed: 'out/arm.review.json' was edited since the conversion wrote "
                   "it, and converting again would replace the edits: carry them into the robot with 'orvanel-urdf "
                   "apply out/arm.review.json', or move the file away, or convert into another folder with -o\n");
  EXPECT_EQ(o.out, "");
  // Checking the content as well as the status shows that the refusal comes before the review
  // stage, which would have written "{}" over the edit.
  EXPECT_EQ(util::read_text_file("out/arm.review.json"), R"({"notes": "checked on the bench"})");
}

TEST_F(DeclaredCommandsTest, OnshapeFailsCleanlyWithoutCredentials) {
  const std::string url = "https://cad.onshape.com/documents/abc/w/def/e/ghi";
  {
    // No credentials in the environment: the real loader stops before any
    // request.
    test_support::ScopedEnv access("ONSHAPE_ACCESS_KEY", std::nullopt), secret("ONSHAPE_SECRET_KEY", std::nullopt),
        bearer("ONSHAPE_SECRET_BEARER", std::nullopt);
    // This run uses the real stages, not the fake ones. The three variables are unset for this
    // block only, so credentials in the environment of whoever runs the tests cannot lead to
    // network traffic.
    const Outcome missing = run({"onshape", url}, pipeline::default_stages());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err,
              "error: onshape conversion failed: No Onshape API credentials found. Set ONSHAPE_API plus either "
              "ONSHAPE_ACCESS_KEY + ONSHAPE_SECRET_KEY (from https://dev-portal.onshape.com/keys) or "
              "ONSHAPE_SECRET_BEARER.\n");
    // A conversion that fails while loading must not leave an output folder behind.
    EXPECT_FALSE(fs::exists(tmp.path() / "out"));
  }
  pipeline::Stages without = fake.stages();
  // An empty std::function stands for a build without Onshape support. The command has to test for
  // it before calling, since calling it would throw std::bad_function_call with some other
  // message.
  without.load_onshape_assembly = nullptr;
  EXPECT_EQ(run({"onshape", url}, without).err,
            "error: onshape conversion failed: Onshape ingestion is not available in this build\n");

  const Outcome o = run({"onshape", url}, fake.stages());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "[OK] Converted Onshape '" + url + "' -> out/base.urdf\n" + report_tail("out", "base"));
  EXPECT_EQ(fake.loaded.back(), "onshape " + url);
  fake.no_parts = true;
  EXPECT_EQ(run({"onshape", url}, fake.stages()).err,
            "error: onshape conversion failed: Onshape assembly produced no parts\n");
}

// ---- The SolidWorks commands and the exporter.

struct SwCommandsTest : DeclaredCommandsTest {
  // The library is taken to sit in <tmp>/lib/vantorel, so the exporter's
  // place is <tmp>/swexport/swexport.
  fs::path library_dir = tmp.path() / "lib/vantorel";
  // The folder that holds the program, not the program itself, which is a file of the same name
  // inside it. It is not created here, so a test starts without an exporter until it calls
  // install().
  fs::path root = tmp.path() / "swexport/swexport";

  // A fake exporter: records each call's arguments, one per line, then runs
  // `body` (shell commands; $1 is the operation).
  void install(const std::string& body) {
    // May be called again within a test to swap the behaviour: the script is replaced, but the
    // `calls` file is kept, so the record goes on growing across installs.
    fs::create_directories(root);
    const fs::path program = root / "swexport";
    // Every argument is followed by a bar and every call by a newline, so `swexport build pkg` is
    // recorded as "build|pkg|\n". Quoting "$@" keeps an argument with spaces in one piece. The
    // record is written before `body` runs, so calls that fail or are killed are recorded too.
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> \"" << (root / "calls").string()
                           << "\"; done\necho >> \"" << (root / "calls").string() << "\"\n"
                           << body << "\n";
    // A file written through a stream has no execute bit, and the command would then find no
    // executable to start.
    fs::permissions(program, fs::perms::owner_all);
  }
  std::string calls() const { return util::read_text_file(root / "calls"); }

  // Any first word other than "sw" runs sw-build. Exceptions are not caught, as some tests expect
  // one to leave the handler.
  Outcome sw(const std::vector<std::string>& argv) {
    Args args = parsed(argv);
    std::ostringstream out, err;
    Outcome o;
    o.status = argv[0] == "sw" ? run_sw(args, fake.stages(), library_dir, out, err)
                               : run_sw_build(args, fake.stages(), library_dir, out, err);
    o.out = out.str();
    o.err = err.str();
    return o;
  }
};

// Nothing is installed here, so a successful run shows that a package with a urdf folder needs no
// exporter.
TEST_F(SwCommandsTest, BuiltPackageConvertsWithoutTheExporter) {
  fs::create_directories(tmp.path() / "pkg/urdf");
  const Outcome o = sw({"sw-build", "pkg"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "[OK] Converted SolidWorks package 'pkg' -> out/pkg.urdf\n" + report_tail("out", "pkg"));
  EXPECT_EQ(fake.loaded, (std::vector<std::string>{"package pkg"}));
  // The MoveIt option has three states: unset without the flag, otherwise the true or false that
  // was given. The ROS 2 and Gazebo flags are plain booleans.
  EXPECT_EQ(fake.options->export_moveit, std::nullopt);
  EXPECT_FALSE(fake.options->export_ros2 || fake.options->export_gazebo_control);

  sw({"sw-build", "pkg", "--moveit", "true", "--ros2", "--gazebo-control"});
  EXPECT_EQ(fake.options->export_moveit, true);
  EXPECT_TRUE(fake.options->export_ros2 && fake.options->export_gazebo_control);
  sw({"sw-build", "pkg", "--moveit", "false"});
  EXPECT_EQ(fake.options->export_moveit, false);

  fake.fail_load = [] { throw errors::ConversionFailedError("bad package"); };
  const Outcome failed = sw({"sw-build", "pkg"});
  EXPECT_EQ(failed.status, 1);  // never 2, no error code
  EXPECT_EQ(failed.err, "error: swexport ingestion failed: bad package\n");

  // A link whose mesh cannot be read is a refused input (it exited 0, the
  // link left out and the joints around it welded): 2, naming link and file.
  fake.fail_load = [] { throw ingest::SwMeshUnreadableError("link 'arm': mesh 'm.stl' cannot be read (gone)"); };
  const Outcome unreadable = sw({"sw-build", "pkg"});
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_EQ(unreadable.err, "error: swexport ingestion failed: link 'arm': mesh 'm.stl' cannot be read (gone)\n");
  // The options come from the run that just threw; the loader stored them before failing.
  EXPECT_FALSE(fake.read_options->skip_unreadable_meshes);
  fake.fail_load = nullptr;
  EXPECT_EQ(sw({"sw-build", "pkg", "--skip-unreadable-meshes"}).status, 0);
  EXPECT_TRUE(fake.read_options->skip_unreadable_meshes);
  // The run's ceilings reach the loader.
  EXPECT_EQ(fake.read_options->max_parts, ceilings::DEFAULT_MAX_PARTS);
  EXPECT_EQ(fake.read_options->max_file_mb, ceilings::DEFAULT_MAX_FILE_MB);
}

TEST_F(SwCommandsTest, BuildRunsFromTheOneFixedPlace) {
  fs::create_directories(tmp.path() / "pkg");
  // A graph file without a urdf folder beside it is an export that has not been built yet, so this
  // package does need the exporter.
  std::ofstream(tmp.path() / "pkg/graph.json") << "{}";
  // No exporter at its place: the error leaves the handler.
  try {
    sw({"sw-build", "pkg/graph.json"});
    ADD_FAILURE() << "ran";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "swexport (the SolidWorks exporter) not found at '" + root.string() +
                                         "' -- SolidWorks ingestion needs it on-tree.");
  }
  // With the folder present but no program in it, the failure changes kind: an error line and
  // status 1 instead of an exception.
  fs::create_directories(root);
  Outcome o = sw({"sw-build", "pkg/graph.json"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "error: could not import swexport: no executable 'swexport' in '" + root.string() + "'\n");

  // The fake build creates the urdf folder inside the package it is given. That lets this run go
  // on to load it, and it is also what makes the next run without --rebuild skip the exporter.
  install("[ \"$1\" = build ] && mkdir -p \"$2/urdf\"");
  o = sw({"sw-build", "pkg/graph.json"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(calls(), "build|pkg|\n");  // the folder, not the graph file
  EXPECT_EQ(fake.loaded.back(), "package pkg");
  EXPECT_TRUE(o.out.starts_with("[OK] Converted SolidWorks package 'pkg' -> "));
  sw({"sw-build", "pkg"});  // built now: the exporter is left alone
  EXPECT_EQ(calls(), "build|pkg|\n");
  sw({"sw-build", "pkg", "--rebuild"});
  EXPECT_EQ(calls(), "build|pkg|\nbuild|pkg|\n");

  // The exporter's standard error becomes the reason in the error line; its exit code 3 is neither
  // printed nor passed on, as the command returns 1.
  install("echo 'graph.json: no mates' >&2; exit 3");
  fs::create_directories(tmp.path() / "-odd");
  std::ofstream(tmp.path() / "-odd/graph.json") << "{}";
  // The "--" ends the options, so "-odd" is parsed as the package. It must then reach the exporter
  // as "./-odd", or that program could take it for an option in turn.
  o = sw({"sw-build", "-n", "x", "--rebuild", "--", "-odd"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "error: swexport build() failed: graph.json: no mates\n");
  // The record still holds the earlier builds of pkg, so only the text from the last "build"
  // onward belongs to this run.
  EXPECT_EQ(calls().substr(calls().rfind("build")), "build|./-odd|\n");  // never read as an option
  // The script kills its own shell, leaving no message and no ordinary exit code, so the error
  // line falls back to the signal number.
  install("kill -9 $$");
  EXPECT_EQ(sw({"sw-build", "pkg", "--rebuild"}).err, "error: swexport build() failed: signal 9\n");
}

// A folder that is not there, a file, or a folder the exporter did not
// write is refused as the input it is: neither the exporter nor the loader
// is asked, whether or not the exporter is installed.
TEST_F(SwCommandsTest, WhatIsNoExportIsRefusedBeforeAnythingRuns) {
  tmp.write("robot.sldasm", "x");
  tmp.write("plain/part.stl", "x");
  const struct {
    const char* package;
    std::string err;
  } cases[] = {
      {"gone", "error [input_not_found]: SolidWorks export folder not found: gone\n"},
      {"gone/graph.json", "error [input_not_found]: SolidWorks export folder not found: gone/graph.json\n"},
      {"robot.sldasm", "error: 'robot.sldasm' is not a SolidWorks export: give the folder swexport wrote (or its graph.json)\n"},
      {"plain", "error: 'plain' is not a SolidWorks export: it holds neither swexport's graph.json nor a built urdf folder\n"},
  };
  // The round without the exporter must come first, since an installed one stays for the rest of
  // the test.
  for (const bool installed : {false, true}) {
    if (installed) install("exit 0");
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.package) + (installed ? " with the exporter" : ""));
      // The --rebuild flag would force a call to the exporter, so the refusal has to come before
      // that step. Status 2 marks an input that could not be taken, as opposed to 1 for a
      // conversion that failed.
      const Outcome o = sw({"sw-build", c.package, "--rebuild"});
      EXPECT_EQ(o.status, 2);
      EXPECT_EQ(o.err, c.err);
      EXPECT_EQ(o.out, "");
    }
  }
  // The fake program writes this file before anything else, so its absence shows that the program
  // was never started.
  EXPECT_FALSE(fs::exists(root / "calls"));
  EXPECT_TRUE(fake.loaded.empty());
}

// An assembly path that names nothing was reported as a missing exporter,
// or handed to the exporter: it is the input that is wrong.
TEST_F(SwCommandsTest, SwRefusesAnAssemblyThatIsNotThereBeforeTheExporter) {
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "with the exporter" : "without the exporter");
    if (installed) install("exit 0");
    const Outcome o = sw({"sw", "gone.sldasm"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "error [input_not_found]: SolidWorks assembly not found: gone.sldasm\n");
    EXPECT_EQ(o.out, "");
  }
  EXPECT_FALSE(fs::exists(root / "calls"));
  EXPECT_TRUE(fake.loaded.empty());
}

TEST_F(SwCommandsTest, SwExtractsThenAlwaysRebuilds) {
  tmp.write("robot.sldasm", "x");
  // The extracted package already has a urdf folder, which sw-build would accept as built. The
  // build call expected below shows that sw does not take that shortcut.
  fs::create_directories(tmp.path() / "extracted/urdf");
  // Extraction prints a progress line and then the folder. The command must take the last line as
  // the package path; taking the whole output or the first line would give a path that does not
  // exist.
  install("case \"$1\" in extract) echo 'working...'; echo \"" + (tmp.path() / "extracted").string() +
          "\";; build) ;; esac");
  Outcome o = sw({"sw", "robot.sldasm"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(calls(), "extract|robot.sldasm|\nbuild|" + (tmp.path() / "extracted").string() + "|\n");
  EXPECT_EQ(fake.loaded.back(), "package " + (tmp.path() / "extracted").string());
  EXPECT_TRUE(o.out.starts_with("[OK] Converted SolidWorks package '" + (tmp.path() / "extracted").string() +
                                "' -> out/extracted.urdf\n"));  // named after the package, not the assembly
  EXPECT_EQ(fake.options->export_moveit, std::nullopt);

  // Clearing the record makes the extract call its first line again; cutting at the first newline
  // then leaves out the build call that follows.
  fs::remove(root / "calls");
  sw({"sw", "robot.sldasm", "--sw-out", "exports", "--visible"});
  EXPECT_EQ(calls().substr(0, calls().find('\n')), "extract|robot.sldasm|--out|exports|--visible|");

  install("echo 'SolidWorks is not running' >&2; exit 1");
  o = sw({"sw", "robot.sldasm"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "error: SolidWorks extraction failed: SolidWorks is not running\n");
  // An exporter that succeeds without printing anything still fails the run, as there is no
  // package path to go on with.
  install("exit 0");
  EXPECT_EQ(sw({"sw", "robot.sldasm"}).err, "error: SolidWorks extraction failed: swexport printed no package path\n");
  // The assembly file is still there, so the input check passes and the missing exporter is
  // reached; as with sw-build, that error leaves the handler as an exception.
  fs::remove_all(tmp.path() / "swexport");
  EXPECT_THROW(sw({"sw", "robot.sldasm"}), std::runtime_error);
}

// The declared commands show their steps as convert does, once the run has
// taken a second, the last step and the total ended before the report or
// the error line, also when the conversion fails.
TEST_F(SwCommandsTest, DeclaredCommandsShowTheirSteps) {
  fs::create_directories(tmp.path() / "pkg/urdf");
  double now = 0.0;
  // Each reading moves the time on by half a second, so a run passes the one-second threshold
  // after a few readings without any real waiting.
  const auto clock = [&now] { return now += 0.5; };
  const auto run = [&](const std::vector<std::string>& argv) {
    Args args = parsed(argv);
    std::ostringstream out, err;
    // Progress writes to the same stream as the error line, which is what allows the order of the
    // two to be compared below.
    Progress lines(ProgressMode::Lines, err, clock);
    const int status = argv[0] == "ingest" ? run_ingest(args, fake.stages(), out, err, &lines)
                                           : run_sw_build(args, fake.stages(), library_dir, out, err, &lines);
    return Outcome{status, out.str(), err.str()};
  };
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"ingest", "cad/arm.json"}, std::vector<std::string>{"sw-build", "pkg"}}) {
    SCOPED_TRACE(argv[0]);
    fake.fail_load = nullptr;
    const Outcome done = run(argv);
    EXPECT_EQ(done.status, 0) << done.err;
    for (const char* step : {"loading", "finish", "total"}) {
      EXPECT_NE(done.err.find(std::string("progress: ") + step + " "), std::string::npos) << step << "\n" << done.err;
    }
    fake.fail_load = [] { throw errors::ConversionFailedError("bad input"); };
    const Outcome failed = run(argv);
    EXPECT_EQ(failed.status, 1);
    const std::size_t total = failed.err.find("progress: total ");
    // A fatal check, because the comparison after it means nothing if the total line was not
    // found.
    ASSERT_NE(total, std::string::npos) << failed.err;
    EXPECT_LT(total, failed.err.find("error: ")) << failed.err;
  }
}

TEST(SwExporterPlace, TwoFoldersAboveTheLibrary) {
  // Two folders are dropped from the path, "x86_64" and "lib", which leaves "/opt/vantorel", and
  // "swexport/swexport" is added to it.
  EXPECT_EQ(sw_exporter_root("/opt/vantorel/lib/x86_64"), fs::path("/opt/vantorel/swexport/swexport"));
}

}  // namespace
}  // namespace vantorel::cli
