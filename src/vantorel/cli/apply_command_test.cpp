// The apply subcommand: its report over fake stages, and the review loop of
// the bundled sample end to end through the real stages.
#include "vantorel/cli/apply_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/cli/cli_run_test.h"
#include "vantorel/cli/convert_command.h"
#include "vantorel/cli/fake_stages_test.h"
#include "vantorel/cli/parser.h"
#include "vantorel/cli/progress.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/review/generate.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::JointPrediction;

using testing_cli::parsed;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome apply(const std::vector<std::string>& argv, const pipeline::Stages& stages) {
  std::vector<std::string> full = {"apply"};
  full.insert(full.end(), argv.begin(), argv.end());
  Args args = parsed(full);
  std::ostringstream out, err;
  const int status = run_apply(args, stages, out, err);
  return {status, out.str(), err.str()};
}

Outcome convert(const std::vector<std::string>& argv) {
  std::vector<std::string> full = {"convert"};
  full.insert(full.end(), argv.begin(), argv.end());
  Args args = parsed(full);
  std::ostringstream out, err;
  Progress quiet(ProgressMode::Off, err);
  const int status = run_convert(args, pipeline::default_stages(), out, err, quiet);
  return {status, out.str(), err.str()};
}

pipeline::Stages fake_stages() {
  pipeline::Stages s = testing_stages::one_box();
  const auto one_box = s.load_assembly;
  s.load_assembly = [one_box](const fs::path& path, bool segment, std::vector<Json>* dropped, std::vector<std::string>*) {
    pipeline::Parts parts;
    for (const char* name : {"base", "arm", "tool", "tip"}) {
      parts.push_back(one_box(path, segment, dropped, nullptr).front());
      parts.back().mesh.name = name;
    }
    return parts;
  };
  s.prepare_parts_and_joints = [](const fs::path&, pipeline::Parts parts, const pipeline::PipelineOptions&,
                                  pipeline::JointStageOutputs&) {
    return std::make_pair(std::move(parts), pipeline::Joints{});
  };
  s.finalize = [](const std::string& name, pipeline::Parts&, pipeline::Joints& joints, const fs::path& out_dir,
                  const pipeline::PipelineOptions&, const pipeline::Joints&, const std::vector<models::PortFrame>&, const pipeline::InputRecord&) {
    models::ConversionResult r{name, out_dir / (name + ".urdf"), out_dir / "meshes", 3,
                               static_cast<int>(joints.size())};
    r.validation_warnings = {"[WARNING] from the finish"};
    return r;
  };
  s.log_corrections = [](const std::string&, const std::string&, const std::string&, const std::vector<Json>&,
                         const fs::path&) {};
  return s;
}

TEST(ApplyCommand, ReportOfTheCorrections) {
  test_support::TempDir tmp;
  const fs::path source = tmp.write("arm.stl", "solid arm\n");
  JointPrediction hinge{"base", "arm", JointKind::REVOLUTE};
  hinge.axis = models::Vec3::UnitZ();
  JointPrediction slider{"arm", "tool", JointKind::PRISMATIC};
  slider.axis = models::Vec3::UnitX();
  JointPrediction weld{"tool", "tip", JointKind::FIXED};
  review::ReviewDocument doc = review::build_review("arm", "arm", source.string(), {hinge, slider, weld});
  doc.joints[0].limits = std::vector<double>{-1, 1};
  doc.joints[0].kind = "continuous";
  doc.joints[1].actuated = true;
  const fs::path review = review::save(doc, tmp.path() / "arm.review.json");

  const Outcome ok = apply({review.string(), "-o", (tmp.path() / "fixed").string()}, fake_stages());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "[OK] Applied '" + review.string() + "' -> " + (tmp.path() / "fixed/arm.urdf").string() +
                        "\n"
                        "  links: 3  joints: 3\n"
                        "  corrections applied: 2\n"
                        "    - base -> arm: kind, limits\n"
                        "    - arm -> tool: actuated\n"
                        "  validation (1 issue(s)):\n"
                        "    - [WARNING] from the finish\n");
  EXPECT_EQ(ok.err, "");

  const Outcome missing = apply({(tmp.path() / "gone.review.json").string()}, fake_stages());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "error: apply failed: cannot load review document '" +
                             (tmp.path() / "gone.review.json").string() + "': no such file\n");

  doc.source_input = "";
  review::save(doc, review);
  const Outcome empty = apply({review.string()}, fake_stages());
  EXPECT_EQ(empty.err, "error: apply failed: arm.review.json has no 'source_input'; cannot re-ingest the CAD. "
                       "Re-run 'convert' to regenerate a complete review document.\n");
}

std::map<std::string, std::string> joint_types(const fs::path& urdf) {
  const corpus::ParsedRobot robot = corpus::parse_urdf_file(urdf);
  EXPECT_TRUE(robot.ok()) << robot.error.value_or("");
  std::map<std::string, std::string> types;
  for (const auto& joint : robot.joints) types[joint.parent + "->" + joint.child] = joint.type;
  return types;
}

std::string lines_of(const fs::path& path) {
  return fs::exists(path) ? util::read_text_file(path) : std::string();
}

// The review loop a user runs: convert the bundled arm, apply the document
// unchanged, then with one kind edited.
TEST(ApplyCommand, BundledSampleReviewLoopEndToEnd) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "demo";
  const std::string input = (test_support::source_dir() / "examples/arm/arm.glb").string();
  const Outcome converted = convert({input, "-o", out.string(), "--no-zip"});
  ASSERT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(converted.out.find("not available"), std::string::npos) << converted.out;
  const fs::path review = out / "arm.review.json";
  for (const fs::path& file : {review, out / "arm.simspec.json", out / "dataset/conversions.jsonl"}) {
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
  }
  if (test_support::python3_available()) {
    EXPECT_EQ(test_support::python_json_problem(review), "");
    EXPECT_EQ(test_support::python_json_problem(out / "arm.simspec.json"), "");
    EXPECT_EQ(test_support::python_json_problem(out / "dataset/conversions.jsonl", true), "");
  }
  const auto converted_types = joint_types(out / "arm.urdf");

  // Unchanged: the same joints, and nothing logged.
  const Outcome unchanged = apply({review.string()}, pipeline::default_stages());
  ASSERT_EQ(unchanged.status, 0) << unchanged.err;
  EXPECT_NE(unchanged.out.find("  corrections applied: 0\n"), std::string::npos) << unchanged.out;
  EXPECT_FALSE(fs::exists(out / "dataset/corrections.jsonl"));
  EXPECT_EQ(joint_types(out / "arm.urdf"), converted_types);
  EXPECT_EQ(test_support::urdfdom_error(util::read_text_file(out / "arm.urdf")), "");

  // One kind edited, with an axis of its own: one correction line, that joint
  // changed in the URDF.
  review::ReviewDocument doc = review::load(review);
  ASSERT_FALSE(doc.joints.empty());
  review::JointReview* row = &doc.joints.front();
  const std::string edited_kind = row->kind == "revolute" ? "prismatic" : "revolute";
  row->kind = edited_kind;
  row->axis = std::vector<double>{0.6, 0.8, 0.0};
  const std::string key = row->parent + "->" + row->child;
  review::save(doc, review);
  const Outcome edited = apply({review.string()}, pipeline::default_stages());
  ASSERT_EQ(edited.status, 0) << edited.err;
  EXPECT_NE(edited.out.find("  corrections applied: 1\n    - " + row->parent + " -> " + row->child +
                            ": axis, kind\n"),
            std::string::npos)
      << edited.out;
  const std::string log = lines_of(out / "dataset/corrections.jsonl");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  auto expected_types = converted_types;
  expected_types[key] = edited_kind;
  EXPECT_EQ(joint_types(out / "arm.urdf"), expected_types);
  if (test_support::python3_available()) {
    EXPECT_EQ(test_support::python_json_problem(out / "dataset/corrections.jsonl", true), "");
  }

  // A hostile robot name writes nothing outside the output folder.
  doc.robot_name = "../../escaped";
  review::save(doc, review);
  const auto before = util::tree_entries(tmp.path());
  const fs::path inner = out / "inner";
  const Outcome hostile = apply({review.string(), "-o", inner.string()}, pipeline::default_stages());
  ASSERT_EQ(hostile.status, 0) << hostile.err;
  for (const fs::path& entry : util::tree_entries(tmp.path())) {
    if (std::find(before.begin(), before.end(), entry) != before.end()) continue;
    EXPECT_TRUE(entry.string().starts_with(inner.string() + "/") || entry == inner) << entry;
  }
}

}  // namespace
}  // namespace vantorel::cli
