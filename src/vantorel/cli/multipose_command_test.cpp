// The convert-multipose subcommand: its seven options, the report line by
// line, and the one error line of a failed conversion.

#include "vantorel/cli/multipose_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/cli/cli_run_test.h"
#include "vantorel/cli/convert_command.h"
#include "vantorel/cli/declared_commands.h"
#include "vantorel/cli/parser.h"
#include "vantorel/cli/written_faults_test.h"
#include "vantorel/errors.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
using models::ConversionResult;
using models::JointKind;
using models::JointPrediction;

Args parsed(std::vector<std::string> argv) { return testing_cli::parsed_as("convert-multipose", std::move(argv)); }

TEST(MultiposeOptions, SevenFieldsFromTheRecord) {
  EXPECT_EQ(multipose_options(parsed({"a.glb", "b.glb"})), pipeline::PipelineOptions{});
  const auto flipped = multipose_options(
      parsed({"a.glb", "b.glb", "--no-collision", "--collision", "coacd", "--no-zip", "--no-log", "--no-review", "-n", "bot"}));
  pipeline::PipelineOptions expected;
  expected.robot_name = "bot";
  expected.collision = false;  // not reconciled with --collision
  expected.collision_detailed = true;
  expected.write_zip = expected.log_dataset = expected.write_review = false;
  EXPECT_EQ(flipped, expected) << pipeline::repr(flipped);
  const auto primitive = multipose_options(parsed({"a.glb", "b.glb", "--collision", "primitive"}));
  EXPECT_TRUE(primitive.collision_primitive);
  EXPECT_FALSE(primitive.collision_detailed);
}

ConversionResult finished() {
  ConversionResult result{"arm", "poses/out/arm.urdf", "poses/out/meshes", 3, 2};
  JointPrediction hinge{"base", "upper", JointKind::REVOLUTE};
  hinge.axis = models::Vec3::UnitZ();
  hinge.limits = std::pair{0.0, 0.35};
  hinge.confidence = 1.0;  // accepted, its travel measured, but nobody said whether it is driven
  hinge.source = "multipose:revolute";
  JointPrediction weld{"upper", "tool", JointKind::FIXED};
  weld.confidence = 0.5;
  weld.source = "multipose:no-correspondence";
  // A guessed slider: the gate's reason first, then both needs.
  JointPrediction slide{"upper", "sled", JointKind::PRISMATIC};
  slide.limits = std::pair{0.0, 0.1};
  slide.confidence = 0.6;
  slide.source = "heuristic:slot";
  result.joints = {hinge, weld, slide};
  return result;
}

std::string report(const std::vector<std::string>& argv, const ConversionResult& result) {
  std::ostringstream out;
  print_multipose_report(parsed(argv), result, out);
  return out.str();
}

TEST(MultiposeReport, LineByLine) {
  EXPECT_EQ(report({"a.glb", "b.glb", "-o", "poses//out/"}, finished()),
            "[OK] Solved kinematics from 2 poses -> poses/out/arm.urdf\n"
            "  links: 3  joints: 2\n"
            // The cutoffs the fitted table applied, each where it differs,
            // and the reason each joint is held: no cutoff accepts its source.
            "  confidence: 1/3 joint(s) auto-accepted (>= 0.85 conf; multipose:no-correspondence, heuristic:slot "
            "never); 2 need geometry review; 2 need limits/intent\n"
            "    - base -> upper (revolute, conf 1.00): needs intent\n"
            "    - upper -> tool (fixed, conf 0.50): multipose:no-correspondence fixed joints never measured on the "
            "corpus: held as its least trusted fixed source, never accepted alone: a person decides\n"
            "    - upper -> sled (prismatic, conf 0.60): heuristic:slot prismatic joints never measured on the corpus: "
            "held as its least trusted prismatic source, never accepted alone: a person decides; needs limits; needs "
            "intent\n"
            "  validation: clean\n"
            "  package: poses/out/arm.zip\n"
            "  review:  poses/out/arm.review.json\n");
  ConversionResult quiet = finished();
  quiet.joints.clear();
  quiet.validation_warnings = {"[WARNING] one"};
  EXPECT_EQ(report({"a.glb", "b.glb", "--no-zip", "--no-review"}, quiet),
            "[OK] Solved kinematics from 2 poses -> poses/out/arm.urdf\n"
            "  links: 3  joints: 2\n"
            "  confidence: 0/0 joint(s) auto-accepted (no joint judged at a cutoff); 0 need geometry review; 0 need "
            "limits/intent\n"
            "  validation (1 issue(s)):\n"
            "    - [WARNING] one\n");
  const std::string only_zip = report({"a.glb", "b.glb", "--no-review"}, quiet);
  EXPECT_TRUE(only_zip.ends_with("  package: out/arm.zip\n")) << only_zip;
}

// A scene of hundreds of loose parts each joined to the rest makes as many
// warnings: the consoles of a conversion from poses and of a declared
// assembly fold them into the first, as convert's and apply's do, so the
// rest stays on the screen; the count is still of every warning.
TEST(ConversionConsoles, FoldTheJoinsOfLooseGroupsIntoOneLine) {
  ConversionResult joined = finished();
  for (int i = 0; i < 500; ++i) joined.validation_warnings.push_back(testing_cli::group_join_warning(i));
  joined.validation_warnings.push_back("[WARNING] after the joins");
  const struct {
    const char* console;
    std::function<void(std::ostream&)> print;
  } consoles[] = {
      {"convert-multipose",
       [&](std::ostream& out) { print_multipose_report(parsed({"a.glb", "b.glb", "--no-review"}), joined, out); }},
      {"ingest",
       [&](std::ostream& out) {
         print_declared_report("[OK] Ingested", testing_cli::parsed({"ingest", "arm.json", "--no-review"}), joined, out);
       }},
  };
  for (const auto& c : consoles) {
    SCOPED_TRACE(c.console);
    std::ostringstream out;
    c.print(out);
    EXPECT_NE(out.str().find("  validation (501 issue(s)):\n" + testing_cli::kFoldedGroupJoins +
                             "    - [WARNING] after the joins\n"),
              std::string::npos)
        << out.str();
  }
}

// Stages whose loader reads nothing but raises, or whose finish returns a
// fixed result, so that the handler is seen alone.
pipeline::Stages stages_that(std::function<ConversionResult()> finish) {
  pipeline::Stages s;
  s.load_assembly = [](const fs::path& path, bool, std::vector<Json>*, std::vector<std::string>*) {
    if (path.filename() == "broken.glb") throw errors::IngestFailedError("");
    const mesh::TriMesh box = test_support::box_mesh();
    // Pose B lifts the upper part: two poses that differ.
    const double lift = path.filename() == "b.glb" ? 1.5 : 1.0;
    return pipeline::Parts{test_support::make_part("base", box),
                           test_support::make_part("upper", test_support::translated(box, {0, 0, lift}))};
  };
  s.repair_assembly = [](pipeline::Parts&) {};
  s.orient_assembly = [](pipeline::Parts&, pipeline::Joints&, const pipeline::OrientInput&) {
    return pipeline::OrientDecision{};
  };
  s.ground_assembly = [](pipeline::Parts&, pipeline::Joints&, std::vector<models::PortFrame>*) {
    return std::optional<Eigen::Vector3d>();
  };
  s.write_review = [](const std::string&, const std::string&, const std::string&, const pipeline::Joints&,
                      const std::optional<Json>&, const std::optional<pipeline::Calibration>&,
                      const review::GateContext&, const pipeline::Parts&, const fs::path& path,
                      const joints::MergedBodies&) { std::ofstream(path) << "{}"; };
  s.prior_calibration = [] { return pipeline::Calibration{}; };
  s.finalize = [finish](const std::string&, pipeline::Parts&, pipeline::Joints&, const fs::path& work,
                        const pipeline::PipelineOptions&, const pipeline::Joints&,
                        const std::vector<models::PortFrame>&, const pipeline::InputRecord&) {
    ConversionResult result = finish();
    std::ofstream(work / "arm.urdf") << "<robot/>";
    result.urdf_path = work / "arm.urdf";
    return result;
  };
  return s;
}

TEST(MultiposeCommand, ReportsOrOneErrorLine) {
  test_support::TempDir tmp;
  const std::string out_dir = (tmp.path() / "out").string();
  Progress quiet(ProgressMode::Off, std::cerr);
  std::ostringstream out, err;
  Args ok = parsed({"a.glb", "b.glb", "-o", out_dir, "--no-log", "--no-review", "--no-zip", "-n", "arm"});
  ASSERT_EQ(run_convert_multipose(ok, stages_that(finished), out, err, quiet), 0) << err.str();
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(out.str().starts_with("[OK] Solved kinematics from 2 poses -> " + out_dir + "/arm.urdf\n")) << out.str();

  // Any error of the conversion, the error family included and an empty
  // message too: one line, status 1, nothing on standard output.
  const std::pair<std::string, std::string> failures[] = {
      {"broken.glb", "error: multipose conversion failed: \n"},
      {"a.glb", "error: multipose conversion failed: the finish failed\n"},
  };
  for (const auto& [pose_a, line] : failures) {
    SCOPED_TRACE(pose_a);
    std::ostringstream fail_out, fail_err;
    Args args = parsed({pose_a, "b.glb", "-o", out_dir, "--no-log"});
    const int status = run_convert_multipose(
        args, stages_that([]() -> ConversionResult { throw std::runtime_error("the finish failed"); }), fail_out,
        fail_err, quiet);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(fail_err.str(), line);
    EXPECT_EQ(fail_out.str(), "");
  }
}

// A review edited since the conversion wrote it stops a second run into the
// folder, as convert without --force stops: one error line that says how to
// keep the edits, status 1, and the review as the person left it.
TEST(MultiposeCommand, AnEditedReviewIsRefusedAndKept) {
  test_support::TempDir tmp;
  const std::string out_dir = (tmp.path() / "out").string();
  const std::string review = out_dir + "/arm.review.json";
  Progress quiet(ProgressMode::Off, std::cerr);
  const auto run = [&](std::ostream& out, std::ostream& err) {
    Args args = parsed({"a.glb", "b.glb", "-o", out_dir, "--no-log", "--no-zip", "-n", "arm"});
    return run_convert_multipose(args, stages_that(finished), out, err, quiet);
  };
  std::ostringstream out, err;
  ASSERT_EQ(run(out, err), 0) << err.str();
  ASSERT_TRUE(fs::exists(review));
  std::ofstream(review) << R"({"notes": "checked on the bench"})";

  std::ostringstream again_out, again_err;
  EXPECT_EQ(run(again_out, again_err), 1);
  EXPECT_EQ(again_err.str(), "error: multipose conversion failed: '" + review +
                                 "' was edited since the conversion wrote it, and converting again would replace the "
                                 "edits: carry them into the robot with 'orvanel-urdf apply " + review +
                                 "', or move the file away, or convert into another folder with -o\n");
  EXPECT_EQ(again_out.str(), "");
  EXPECT_EQ(util::read_text_file(review), R"({"notes": "checked on the bench"})");
}

// A description the poses solved into an invalid one (a mimic of a fixed
// joint), or whose files fail their round trip, is no success: "[FAIL]"
// with the reason on the headline, the fault or the failed checks on the
// console, one line on standard error and status 1. Warnings keep "[OK]";
// the description's fault names the failure before the round trip's.
TEST(MultiposeCommand, AnInvalidOrUnverifiedDescriptionFails) {
  test_support::TempDir tmp;
  Progress quiet(ProgressMode::Off, std::cerr);
  const std::vector<testing_cli::WrittenFault> cases = testing_cli::written_faults();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out_dir = (tmp.path() / c.name).string();
    std::ostringstream out, err;
    Args args = parsed({"a.glb", "b.glb", "-o", out_dir, "--no-log", "--no-review", "--no-zip", "-n", "arm"});
    const auto finish = [&c] {
      ConversionResult result = finished();
      result.validation_warnings = c.validation;
      result.roundtrip = c.roundtrip;
      return result;
    };
    EXPECT_EQ(run_convert_multipose(args, stages_that(finish), out, err, quiet), c.status);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_TRUE(out.str().starts_with(std::string(c.status == 0 ? "[OK]" : "[FAIL]") +
                                      " Solved kinematics from 2 poses -> " + out_dir + "/arm.urdf" + c.headline_end +
                                      "\n"))
        << out.str();
    for (const std::string& line : c.validation) EXPECT_NE(out.str().find("    - " + line + "\n"), std::string::npos);
    // A failed round trip shows what failed; a passed one adds nothing.
    EXPECT_EQ(out.str().find("- usd: 1 joint\n") != std::string::npos, testing_cli::unverified(c)) << out.str();
  }
}

}  // namespace
}  // namespace vantorel::cli
