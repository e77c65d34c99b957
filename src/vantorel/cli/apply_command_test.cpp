// The apply subcommand: its report over fake stages, and the review loop of
// the bundled sample end to end through the real stages.
#include "vantorel/cli/apply_command.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <regex>
#include <set>
#include <sstream>

#include "test_support/mujoco_check.h"
#include "test_support/python_json.h"
#include "test_support/sdformat_check.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/cli/calibrate_command.h"
#include "vantorel/cli/cli_run_test.h"
#include "vantorel/cli/convert_command.h"
#include "vantorel/cli/declared_commands.h"
#include "vantorel/cli/fake_stages_test.h"
#include "vantorel/cli/parser.h"
#include "vantorel/cli/progress.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/pipeline/run_record.h"
#include "vantorel/review/generate.h"
#include "vantorel/util/files.h"
#include "vantorel/util/npz.h"
#include "vantorel/validate/physics_worker.h"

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
  Progress quiet(ProgressMode::Off, err);
  const int status = run_apply(args, stages, out, err, quiet);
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

// `stages` whose finish returns the joints it was handed, as the real one does.
pipeline::Stages finishing_with_their_joints(pipeline::Stages stages) {
  stages.finalize = [finish = stages.finalize](const std::string& name, pipeline::Parts& parts,
                                               pipeline::Joints& joints, const fs::path& out_dir,
                                               const pipeline::PipelineOptions& options, const pipeline::Joints& loops,
                                               const std::vector<models::PortFrame>& ports,
                                               const pipeline::InputRecord& record) {
    models::ConversionResult r = finish(name, parts, joints, out_dir, options, loops, ports, record);
    r.joints = joints;
    return r;
  };
  return stages;
}

// The document of a hinge, a slider and a weld over the fake stages' parts,
// its source a file in `tmp`.
review::ReviewDocument arm_document(const test_support::TempDir& tmp) {
  const fs::path source = tmp.write("arm.stl", "solid arm\n");
  JointPrediction hinge{"base", "arm", JointKind::REVOLUTE};
  hinge.axis = models::Vec3::UnitZ();
  hinge.limits = std::pair{-1.0, 1.0};
  JointPrediction slider{"arm", "tool", JointKind::PRISMATIC};
  slider.axis = models::Vec3::UnitX();
  JointPrediction weld{"tool", "tip", JointKind::FIXED};
  return review::build_review("arm", "arm", source.string(), {hinge, slider, weld});
}

// `doc` with `edit` made, saved as <tmp>/arm.review.json (`review`) and
// applied over `stages` (the fake stages unless given) into `out`.
Outcome apply_edited(const test_support::TempDir& tmp, review::ReviewDocument doc,
                     const std::function<void(review::ReviewDocument&)>& edit, const fs::path& out, fs::path& review,
                     const pipeline::Stages& stages = fake_stages()) {
  edit(doc);
  review = review::save(doc, tmp.path() / "arm.review.json");
  return apply({review.string(), "-o", out.string()}, stages);
}

// The fake stages' parts carry no density: the conversion says they were
// weighed as the default material.
const std::string kMassesLine =
    "[WARNING] masses: 4 part(s) assume solid aluminium (2700 kg/m^3; give --material or densities in the input), a "
    "placeholder that can be several times the real mass and needs review (base, arm, tool, tip)";

// A source gone since the conversion fails the apply as before; where the
// conversion kept the parts it read beside the review, the person is told
// they can apply from them, and that a scene read as glTF may stand
// otherwise than a source of another kind was converted.
TEST(ApplyCommand, AGoneSourcePointsToTheInputSceneKeptBesideTheReview) {
  struct Case {
    const char* label;
    const char* source;
    std::string scene;  // the file kept beside the review, if any
    bool recorded;      // the run record names it
    std::string note;
  };
  const Case cases[] = {
      {"no scene kept", "arm.stl", "", false, ""},
      {"a mesh source, its scene kept", "arm.stl", "arm.original.glb", false,
       " (read as a glTF scene, +Y up: check that the robot stands as it was converted)"},
      {"a glTF source, its scene kept", "arm.glb", "arm.original.glb", false, ""},
      {"the scene the run record names", "arm.glb", "first.original.glb", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir tmp;
    review::ReviewDocument doc = arm_document(tmp);
    doc.source_input = (tmp.path() / "gone" / c.source).string();
    const fs::path review = review::save(doc, tmp.path() / "out" / "arm.review.json");
    const fs::path scene = tmp.path() / "out" / c.scene;
    if (!c.scene.empty()) tmp.write("out/" + c.scene, "glTF");
    if (c.recorded) pipeline::write_run_record({.robot_name = "arm", .written = {{"original", c.scene}}}, review.parent_path());
    const Outcome r = apply({review.string()}, fake_stages());
    EXPECT_EQ(r.status, 1);
    std::string expected = "error: apply failed: source CAD file '" + doc.source_input +
                           "' (from review document) not found\n";
    if (!c.scene.empty()) {
      expected += "note: the conversion kept the parts it read in '" + scene.string() +
                  "'; to apply from them, set the review's 'source_input' to that file" + c.note + "\n";
    }
    EXPECT_EQ(r.err, expected);
  }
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
                        "  validation (2 issue(s)):\n"
                        "    - [WARNING] from the finish\n"
                        "    - " + kMassesLine + "\n"
                        "  read:\n"
                        "    review:  " + review.string() + "\n"
                        "  written:\n"
                        "    records: arm.run.json\n"
                        "    report:  " + (tmp.path() / "fixed/arm.report.txt").string() +
                        "  (every joint, check and note)\n");
  EXPECT_EQ(ok.err, "");
  // What the conversion assumed of the parts apply left as they were is in
  // the report too, as the conversion's report had it.
  EXPECT_NE(util::read_text_file(tmp.path() / "fixed/arm.report.txt").find(kMassesLine), std::string::npos);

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

// Hundreds of loose parts each joined to the rest make as many warnings:
// apply's console folds them into the first, which counts them, as
// convert's does, so it stays one screen; the report keeps each, and a
// single join is said as it is.
TEST(ApplyCommand, TheConsoleFoldsTheJoinsOfLooseGroupsIntoOneLine) {
  const auto join = testing_cli::group_join_warning;
  const struct {
    int joins;
    std::string shown;
  } cases[] = {
      {1, "  validation (4 issue(s)):\n    - [WARNING] from the finish\n    - " + join(0) + "\n"},
      {500, "  validation (503 issue(s)):\n    - [WARNING] from the finish\n" + testing_cli::kFoldedGroupJoins},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.joins);
    test_support::TempDir tmp;
    pipeline::Stages stages = fake_stages();
    stages.finalize = [finish = stages.finalize, joins = c.joins, join](
                          const std::string& name, pipeline::Parts& parts, pipeline::Joints& joints,
                          const fs::path& out_dir, const pipeline::PipelineOptions& options,
                          const pipeline::Joints& loops, const std::vector<models::PortFrame>& ports,
                          const pipeline::InputRecord& record) {
      models::ConversionResult r = finish(name, parts, joints, out_dir, options, loops, ports, record);
      for (int i = 0; i < joins; ++i) r.validation_warnings.push_back(join(i));
      r.validation_warnings.push_back("[WARNING] after the joins");
      return r;
    };
    fs::path review;
    const Outcome applied =
        apply_edited(tmp, arm_document(tmp), [](review::ReviewDocument&) {}, tmp.path() / "out", review, stages);
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_NE(applied.out.find(c.shown + "    - [WARNING] after the joins\n    - " + kMassesLine + "\n"),
              std::string::npos)
        << applied.out;
    const std::string report = util::read_text_file(tmp.path() / "out/arm.report.txt");
    for (int i = 0; i < c.joins; ++i) ASSERT_NE(report.find("    - " + join(i) + "\n"), std::string::npos) << report;
  }
}

// An apply derives and finishes the assembly again, as long as its
// conversion took: its steps are shown as the conversion's are, once it has
// run a second, also when it fails.
TEST(ApplyCommand, StepsAreShownOnceTheApplyHasTakenASecond) {
  test_support::TempDir tmp;
  const fs::path review = review::save(arm_document(tmp), tmp.path() / "arm.review.json");
  double now = 0.0;
  const auto clock = [&now] { return now += 0.5; };
  const auto run = [&](const pipeline::Stages& stages) {
    Args args = parsed({"apply", review.string(), "-o", (tmp.path() / "out").string()});
    std::ostringstream out, err;
    Progress lines(ProgressMode::Lines, err, clock);
    const int status = run_apply(args, stages, out, err, lines);
    return Outcome{status, out.str(), err.str()};
  };
  const Outcome applied = run(fake_stages());
  EXPECT_EQ(applied.status, 0) << applied.err;
  for (const char* step : {"loading", "preparing parts", "joint derivation", "orientation", "grounding", "finish",
                           "correction log", "run record", "moving the output into place", "total"}) {
    EXPECT_NE(applied.err.find(std::string("progress: ") + step + " "), std::string::npos) << step << "\n" << applied.err;
  }
  pipeline::Stages failing = fake_stages();
  failing.finalize = [](auto&&...) -> models::ConversionResult { throw std::runtime_error("writer crashed"); };
  const Outcome failed = run(failing);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("progress: finish "), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("progress: total "), std::string::npos) << failed.err;
  EXPECT_LT(failed.err.find("progress: total "), failed.err.find("error: apply failed: writer crashed")) << failed.err;
}

// A removed row is a correction the count holds, naming the part welded
// for it; a person's row the input cannot hold makes the apply no success.
TEST(ApplyCommand, RemovedAndUnappliedRowsAreSaid) {
  test_support::TempDir tmp;
  const review::ReviewDocument doc = arm_document(tmp);
  const struct {
    const char* name;
    std::function<void(review::ReviewDocument&)> edit;
    std::string headline_end;
    std::string corrections;  // the count's line and the lines below it
    int status;
    std::string err;
  } cases[] = {
      {"the slider's row removed", [](review::ReviewDocument& d) { d.joints.erase(d.joints.begin() + 1); }, "",
       "  corrections applied: 1\n    - tool: no row hangs it; welded to the root\n", 0, ""},
      {"the slider's child edited to a part the input lacks",
       [](review::ReviewDocument& d) {
         d.joints[1].child = "gripper";
         d.joints[1].actuated = true;
       },
       " (1 review row(s) not applied)",
       "  corrections applied: 1\n    - arm -> gripper: actuated (not applied)\n"
       "    - tool: no row hangs it; welded to the root\n",
       1,
       "error: 1 review row(s) were not applied: they name links the re-derived robot does not have (see the "
       "warnings above)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = tmp.path() / "fixed";
    fs::path review;
    const Outcome applied = apply_edited(tmp, doc, c.edit, out, review);
    const std::string headline = std::string(c.status == 0 ? "[OK]" : "[FAIL]") + " Applied '" + review.string() +
                                 "' -> " + (out / "arm.urdf").string() + c.headline_end + "\n";
    EXPECT_EQ(applied.status, c.status);
    EXPECT_EQ(applied.err, c.err);
    // The finish is handed the hinge and the weld alone: the slider's row
    // is gone, or names a part the input lacks and is never handed on.
    EXPECT_TRUE(applied.out.starts_with(headline + "  links: 3  joints: 2\n" + c.corrections)) << applied.out;
    EXPECT_TRUE(util::read_text_file(out / "arm.report.txt").starts_with(headline));
  }
}

// A body split out of its link changes no joint row, so the count of
// corrections cannot say it: each body the document marks is said with the
// joint the re-export hangs it by, the person's own row's where they gave
// one, and a body the derivation did not hold apart is said to stay merged,
// the apply failing for it.
TEST(ApplyCommand, SplitBodiesAreSaidWithTheirJoints) {
  test_support::TempDir tmp;
  review::ReviewDocument doc = arm_document(tmp);
  doc.joints.pop_back();  // the tip was merged into the tool
  const auto merged = [](const char* body) {
    return review::MergedBodyReview{.body = body, .link = "tool", .joined_to = "tool", .reason = "a shared seam",
                                    .source = "group:seam", .confidence = 0.5};
  };
  doc.merged_bodies = {merged("tip"), merged("cap")};
  JointPrediction turn{"tool", "tip", JointKind::REVOLUTE};
  turn.axis = models::Vec3::UnitX();
  review::JointReview persons_row = review::build_review("arm", "arm", "", {turn}).joints.front();
  persons_row.inferred.reset();  // a row the person wrote: no snapshot of it

  // As the derivation does it: the tip joined to the tool by the seam they
  // share unless a person split it out; nothing holds the cap apart.
  pipeline::Stages stages = fake_stages();
  stages.prepare_parts_and_joints = [](const fs::path&, pipeline::Parts parts, const pipeline::PipelineOptions&,
                                       pipeline::JointStageOutputs& outputs) {
    pipeline::Joints joints;
    if (outputs.keep_apart.contains("tip")) {
      JointPrediction seam{"tool", "tip", JointKind::FIXED};
      seam.confidence = 0.5;
      seam.source = "group:seam";
      joints.push_back(seam);
    } else {
      std::erase_if(parts, [](const auto& p) { return p.mesh.name == "tip"; });
    }
    return std::make_pair(std::move(parts), std::move(joints));
  };
  stages = finishing_with_their_joints(stages);
  const struct {
    const char* name;
    std::function<void(review::ReviewDocument&)> edit;
    std::string said;  // from the split block on; empty: no block
    // A split asked for and not made is no success.
    int status = 0;
    std::string err = "";
    std::string why = "1 merged body(ies) not split";  // the headline's, when it fails
  } cases[] = {
      {"nothing split", [](review::ReviewDocument&) {}, ""},
      {"split, the joint the seam reads",
       [](review::ReviewDocument& d) { d.merged_bodies[0].split = true; },
       "  bodies split out: 1\n"
       "    - tip (from tool): hangs from tool by a fixed joint (group:seam)\n"},
      {"split, and a body the derivation did not hold apart",
       [](review::ReviewDocument& d) {
         for (auto& m : d.merged_bodies) m.split = true;
       },
       "  bodies split out: 1\n"
       "    - tip (from tool): hangs from tool by a fixed joint (group:seam)\n"
       "    - cap (from tool): not split, it stays merged\n",
       1,
       "error: 1 merged body(ies) marked to split stay merged: the re-derived robot has no link of that name (see "
       "the warnings above)\n"},
      {"split, the person's own joint",
       [persons_row](review::ReviewDocument& d) {
         d.merged_bodies[0].split = true;
         d.joints.push_back(persons_row);
       },
       "  bodies split out: 1\n"
       "    - tip (from tool): hangs from tool by a revolute joint (human:review)\n"},
      // Merging is the conversion's: an entry that would merge a link of the
      // re-derived robot into another is refused, not dropped unsaid.
      {"a link listed as merged",
       [&merged](review::ReviewDocument& d) {
         d.merged_bodies.push_back(merged("arm"));
       },
       "", 1,
       "error: 1 merged body(ies) are not merged into the link the review lists: apply makes no merge and moves no "
       "merged body its conversion did not (see the warnings above)\n",
       "1 merged body(ies) not merged as listed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = tmp.path() / std::to_string(&c - cases);
    fs::path review;
    const Outcome applied = apply_edited(tmp, doc, c.edit, out, review, stages);
    EXPECT_EQ(applied.status, c.status) << applied.err;
    EXPECT_EQ(applied.err, c.err);
    const std::string headline = std::string(c.status == 0 ? "[OK]" : "[FAIL]") + " Applied '" + review.string() +
                                 "' -> " + (out / "arm.urdf").string() +
                                 (c.status == 0 ? "" : " (" + c.why + ")") + "\n";
    EXPECT_TRUE(applied.out.starts_with(headline)) << applied.out;
    const std::size_t at = applied.out.find("  bodies split out: ");
    const std::size_t end = applied.out.find("  validation (");
    ASSERT_NE(end, std::string::npos) << applied.out;
    EXPECT_EQ(at == std::string::npos ? "" : applied.out.substr(at, end - at), c.said) << applied.out;
    const std::string report = util::read_text_file(out / "arm.report.txt");
    EXPECT_NE(report.find(c.said.empty() ? "  links: " : c.said), std::string::npos) << report;
    EXPECT_EQ(report.find("  bodies split out: ") == std::string::npos, c.said.empty()) << report;
  }
}

// What the joint stage did as apply rebuilt the links (a body merged into
// a link, a loop cut from the tree, rows a learned model answered) is said
// in the lines convert said it in, on the console and in the report.
TEST(ApplyCommand, WhatTheJointStageDidIsSaidAsConvertSaysIt) {
  test_support::TempDir tmp;
  const fs::path source = tmp.write("arm.stl", "solid arm\n");
  const fs::path model = tmp.write("models/joint_type.joblib", "");
  pipeline::Stages stages = fake_stages();
  stages.prepare_parts_and_joints = [model](const fs::path&, pipeline::Parts parts, const pipeline::PipelineOptions&,
                                            pipeline::JointStageOutputs& outputs) {
    std::erase_if(parts, [](const auto& p) { return p.mesh.name == "tip"; });
    JointPrediction hinge{"base", "arm", JointKind::REVOLUTE};
    hinge.axis = models::Vec3::UnitZ();
    hinge.source = "ml:tier1";
    JointPrediction weld{"arm", "tool", JointKind::FIXED};
    weld.source = "brep:rigid-contact";
    JointPrediction loop{"tool", "base", JointKind::REVOLUTE};
    loop.axis = models::Vec3::UnitZ();
    loop.is_loop = true;
    outputs.loops = {loop};
    outputs.merged = {{"tip", "tool", "tool", "group:seam", 0.5}};
    outputs.learned_models = {model};
    return std::make_pair(std::move(parts), pipeline::Joints{hinge, weld});
  };
  stages = finishing_with_their_joints(stages);
  // The conversion writes its review document as it does in use.
  stages.write_review = pipeline::default_stages().write_review;
  stages.prior_calibration = pipeline::default_stages().prior_calibration;
  const fs::path out = tmp.path() / "out";
  Args args = parsed({"convert", source.string(), "-o", out.string(), "--no-zip", "--no-log"});
  std::ostringstream converted, convert_err;
  Progress quiet(ProgressMode::Off, convert_err);
  ASSERT_EQ(run_convert(args, stages, converted, convert_err, quiet), 0) << convert_err.str();
  const Outcome applied = apply({(out / "arm.review.json").string()}, stages);
  ASSERT_EQ(applied.status, 0) << applied.err;
  const std::string report = util::read_text_file(out / "arm.report.txt");
  for (const std::string& line :
       {std::string("[WARNING] closed-loop mechanism: 1 loop-closing joint(s) cut for the URDF tree (tool<->base)."),
        std::string("[INFO] merged 1 body into link tool: a seam shared with its neighbour (one mesh split in parts)"),
        "[INFO] learned joint models served: " + model.string()}) {
    SCOPED_TRACE(line);
    EXPECT_NE(converted.str().find("    - " + line + "\n"), std::string::npos) << converted.str();
    EXPECT_NE(applied.out.find("    - " + line + "\n"), std::string::npos) << applied.out;
    EXPECT_NE(report.find("    - " + line + "\n"), std::string::npos) << report;
  }
}

// A re-export whose files do not behave (a joint locked in MuJoCo, the
// round trip a --verify conversion asked for), or whose description is at
// fault (an [ERROR] line of its validation, as a person's edit can make:
// a mimic of a joint they made fixed), is no success: "[FAIL] Applied", the
// failure on the console, status 1, as convert says it.
TEST(ApplyCommand, AReExportThatFailsItsChecksFails) {
  test_support::TempDir tmp;
  const fs::path source = tmp.write("arm.stl", "solid arm\n");
  JointPrediction hinge{"base", "arm", JointKind::REVOLUTE};
  hinge.axis = models::Vec3::UnitZ();
  review::ReviewDocument doc = review::build_review("arm", "arm", source.string(), {hinge});
  doc.joints[0].kind = "continuous";
  const fs::path review = review::save(doc, tmp.path() / "arm.review.json");
  const Json failing = Json::parse(R"({"ok": false, "reference": {"format": "urdf", "ok": true, "available": true},
      "others": [], "notes": ["urdf motion: joint 'j_arm' is locked: driven alone it moves 0.0000 of 0.1250"],
      "motion": {"ok": false, "checks": [{"format": "urdf", "ok": false, "available": true}]}})");
  const std::string mimic = "[ERROR] Mimic of a fixed joint: joint 'j_tip' mimics 'j_arm', which is fixed";
  const struct {
    const char* name;
    bool ok;
    std::vector<std::string> errors;  // added to the finish's validation
    const char* headline_end;
  } cases[] = {{"the checks fail", false, {}, " (verification failed)"},
               {"the checks pass", true, {}, ""},
               {"the description is invalid", true, {mimic}, " (invalid description)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json roundtrip = failing;
    roundtrip["ok"] = c.ok;
    roundtrip["motion"]["ok"] = c.ok;
    if (c.ok) roundtrip.erase("notes");
    pipeline::Stages stages = fake_stages();
    const auto finish = stages.finalize;
    stages.finalize = [finish, roundtrip, errors = c.errors](
                          const std::string& name, pipeline::Parts& parts, pipeline::Joints& joints,
                          const fs::path& out_dir, const pipeline::PipelineOptions& options,
                          const pipeline::Joints& loops, const std::vector<models::PortFrame>& ports,
                          const pipeline::InputRecord& record) {
      models::ConversionResult r = finish(name, parts, joints, out_dir, options, loops, ports, record);
      r.roundtrip = roundtrip;
      r.validation_warnings.insert(r.validation_warnings.end(), errors.begin(), errors.end());
      return r;
    };
    const fs::path out = tmp.path() / std::to_string(&c - cases);
    const Outcome applied = apply({review.string(), "-o", out.string()}, stages);
    const bool failed = *c.headline_end != '\0';
    const std::string headline = std::string(failed ? "[FAIL]" : "[OK]") + " Applied '" + review.string() + "' -> " +
                                 (out / "arm.urdf").string() + c.headline_end + "\n";
    EXPECT_EQ(applied.status, failed ? 1 : 0) << applied.err;
    EXPECT_TRUE(applied.out.starts_with(headline)) << applied.out;
    EXPECT_TRUE(util::read_text_file(out / "arm.report.txt").starts_with(headline));
    if (!c.errors.empty()) {
      EXPECT_NE(applied.out.find("- " + mimic + "\n"), std::string::npos) << applied.out;
      EXPECT_EQ(applied.err, std::string(DESCRIPTION_INVALID) + "\n");
    } else if (c.ok) {
      EXPECT_NE(applied.out.find("\n  roundtrip: [OK]\n"), std::string::npos) << applied.out;
      EXPECT_EQ(applied.err, "");
    } else {
      EXPECT_NE(
          applied.out.find("\n  roundtrip: [FAIL] urdf=ok; the motion check failed\n  motion:    [FAIL] urdf=BAD"),
          std::string::npos)
          << applied.out;
      EXPECT_NE(applied.out.find("- urdf motion: joint 'j_arm' is locked"), std::string::npos) << applied.out;
      EXPECT_TRUE(applied.err.starts_with("error: verification failed")) << applied.err;
    }
  }
}

// A document no robot could hold fails before anything is read or written,
// naming the row in a short line: no exit 0 over a repeated row or an
// absurd number, and no error that copies the input whole.
TEST(ApplyCommand, HostileDocumentsAreRefusedNamingTheRow) {
  test_support::TempDir tmp;
  const review::ReviewDocument good = arm_document(tmp);
  const struct {
    std::string name;
    std::function<void(review::ReviewDocument&)> edit;
    std::string said;
  } cases[] = {
      {"rows repeated 1,000 times",
       [](review::ReviewDocument& d) {
         const auto rows = d.joints;
         for (int k = 0; k < 1000; ++k) d.joints.insert(d.joints.end(), rows.begin(), rows.end());
       },
       "joint base->arm: joints[3] is a second row for link 'arm', which joints[0] holds already"},
      {"an origin of 1e308", [](review::ReviewDocument& d) { d.joints[1].origin_xyz = {0, 0, 1e308}; },
       "joint arm->tool: origin_xyz[2] 1e+308 is past the 1000 m ceiling"},
      {"limits from a model's answer", [](review::ReviewDocument& d) { d.joints[0].limits = std::vector<double>{-1.7e306, 1.7e306}; },
       "joint base->arm: limits[0] -1.7e+306 is past the 10000 rad ceiling"},
      {"a NaN origin",
       [](review::ReviewDocument& d) { d.joints[2].origin_rpy = {std::numeric_limits<double>::quiet_NaN(), 0, 0}; },
       "joint tool->tip: origin_rpy[0] nan is not a finite number"},
      {"a kind of 100,000 letters", [](review::ReviewDocument& d) { d.joints[1].kind = std::string(100'000, 'x'); },
       "joint arm->tool: invalid kind 'xxxxxxxx"},
      {"a source of 100 KB", [](review::ReviewDocument& d) { d.source_input = std::string(100'000, 's'); },
       "source CAD file 'ssssssss"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = tmp.path() / "out";
    fs::path review;
    const Outcome refused = apply_edited(tmp, good, c.edit, out, review);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(refused.err.starts_with("error: apply failed: " + c.said)) << refused.err.substr(0, 400);
    EXPECT_LT(refused.err.size(), 400u);
    EXPECT_FALSE(fs::exists(out));
  }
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

  // Unchanged: the same joints, and nothing logged, in a log that is there,
  // so the calibration counts no correction rather than refuse the folder.
  const Outcome unchanged = apply({review.string()}, pipeline::default_stages());
  ASSERT_EQ(unchanged.status, 0) << unchanged.err;
  EXPECT_NE(unchanged.out.find("  corrections applied: 0\n"), std::string::npos) << unchanged.out;
  ASSERT_TRUE(fs::is_regular_file(out / "dataset/corrections.jsonl"));
  EXPECT_EQ(util::read_text_file(out / "dataset/corrections.jsonl"), "");
  std::ostringstream calibrated, refused;
  const std::vector<std::string> folder = {out.string(), "--out", (tmp.path() / "calibration.json").string()};
  EXPECT_EQ(calibrate_main(folder, calibrated, refused), 0) << refused.str();
  EXPECT_EQ(refused.str(), "");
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

// The review `ingest` writes for the bundled contract applies with the very
// command ingest names: the declared parts read again by the contract's
// loader, left in the frame they were declared in, the edit in the URDF.
TEST(ApplyCommand, TheReviewIngestWritesAppliesAsItSays) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "cad";
  const std::string contract = (test_support::source_dir() / "examples/arm/contract/assembly.json").string();
  Args ingest_args = parsed({"ingest", contract, "-o", out.string(), "--no-zip"});
  std::ostringstream ingest_out, ingest_err;
  ASSERT_EQ(run_ingest(ingest_args, pipeline::default_stages(), ingest_out, ingest_err), 0) << ingest_err.str();
  const std::string said = ingest_out.str();
  const std::string lead = "(edit limits/intent, then: orvanel-urdf apply ";
  const std::size_t at = said.find(lead);
  ASSERT_NE(at, std::string::npos) << said;
  const std::string review = said.substr(at + lead.size(), said.find(")\n", at) - at - lead.size());
  ASSERT_TRUE(fs::is_regular_file(review)) << review;
  // Each joint's type, origin and travel, as a URDF holds them.
  struct Held {
    std::string type;
    corpus::Triple origin;
    std::optional<double> lower, upper;
    bool operator==(const Held&) const = default;
  };
  const auto joints = [](const fs::path& urdf) {
    std::map<std::string, Held> found;
    const corpus::ParsedRobot robot = corpus::parse_urdf_file(urdf);
    EXPECT_TRUE(robot.ok()) << robot.error.value_or("");
    for (const corpus::Joint& j : robot.joints) {
      found[j.parent + "->" + j.child] = {j.type, j.origin_xyz, j.limit ? j.limit->lower : std::nullopt,
                                          j.limit ? j.limit->upper : std::nullopt};
    }
    return found;
  };
  const fs::path urdf = out / "assembly.urdf";
  const auto ingested = joints(urdf);
  const Held& slider = ingested.at("arm->carriage");
  ASSERT_EQ(slider.type, "prismatic");
  ASSERT_EQ(slider.lower, -0.08);

  const Outcome unchanged = apply({review}, pipeline::default_stages());
  ASSERT_EQ(unchanged.status, 0) << unchanged.err;
  EXPECT_TRUE(unchanged.out.starts_with("[OK] Applied '" + review + "' -> " + urdf.string() + "\n")) << unchanged.out;
  EXPECT_EQ(joints(urdf), ingested);

  review::ReviewDocument doc = review::load(review);
  const auto row = std::find_if(doc.joints.begin(), doc.joints.end(),
                                [](const review::JointReview& r) { return r.child == "carriage"; });
  ASSERT_NE(row, doc.joints.end());
  row->limits = std::vector<double>{-0.02, 0.05};
  review::save(doc, review);
  const Outcome edited = apply({review}, pipeline::default_stages());
  ASSERT_EQ(edited.status, 0) << edited.err;
  EXPECT_NE(edited.out.find("  corrections applied: 1\n    - arm -> carriage: limits\n"), std::string::npos)
      << edited.out;
  auto expected = ingested;
  expected["arm->carriage"].lower = -0.02;
  expected["arm->carriage"].upper = 0.05;
  EXPECT_EQ(joints(urdf), expected);
}

// A contract's part names are the user's own and stay the link names, but
// the files named after them must load where the package is used: RViz's
// resource retriever hands a package:// URI to libcurl unescaped, and libcurl
// refuses a URL with a space or markup in it, so such a visual never showed.
TEST(ApplyCommand, MeshFilesOfOddlyNamedLinksLoadThroughPackageUris) {
  test_support::TempDir tmp;
  const fs::path sample = test_support::source_dir() / "examples/arm/contract";
  const fs::path input = tmp.path() / "in";
  fs::create_directories(input);
  for (const char* mesh : {"base.stl", "turret.stl", "arm.stl", "carriage.stl"}) fs::copy_file(sample / mesh, input / mesh);
  std::string contract = util::read_text_file(sample / "assembly.json");
  const auto rename = [&contract](const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = contract.find(from, at)) != std::string::npos; at += to.size()) {
      contract.replace(at, from.size(), to);
    }
  };
  rename("\"carriage\"", "\"car riage\"");
  rename("\"turret\"", "\"Tur<ret> & co\"");
  util::write_text_file(input / "assembly.json", contract);

  const fs::path out = tmp.path() / "out";
  Args args = parsed({"ingest", (input / "assembly.json").string(), "-o", out.string(), "--no-zip"});
  std::ostringstream said, err;
  ASSERT_EQ(run_ingest(args, pipeline::default_stages(), said, err), 0) << err.str() << said.str();
  const std::string urdf = util::read_text_file(out / "assembly_description/urdf/assembly.urdf");
  ASSERT_NE(urdf.find("<link name=\"car riage\">"), std::string::npos) << "the user's name is the link's";
  const std::regex uri("filename=\"package://assembly_description/([^\"]*)\"");
  int meshes = 0;
  for (auto it = std::sregex_iterator(urdf.begin(), urdf.end(), uri); it != std::sregex_iterator(); ++it, ++meshes) {
    const std::string rel = (*it)[1];
    EXPECT_EQ(rel.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./"),
              std::string::npos)
        << rel;
    EXPECT_TRUE(fs::is_regular_file(out / "assembly_description" / rel)) << rel;
  }
  EXPECT_GE(meshes, 8) << urdf;
}

// Applying a review changes only what it corrects: the re-export's report
// judges every joint at the gate the conversion judged it, with the same
// reasons (the sample's arm, a small part on its much larger turret, stays
// in review rather than reading as accepted alone).
TEST(ApplyCommand, AnUnchangedReviewReportsTheConversionsGate) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "demo";
  const std::string input = (test_support::source_dir() / "examples/arm/arm.glb").string();
  const Outcome converted = convert({input, "-o", out.string(), "--no-zip", "--no-log"});
  ASSERT_EQ(converted.status, 0) << converted.err;
  const auto gate_lines = [&] {
    std::vector<std::string> lines;
    std::istringstream report(util::read_text_file(out / "arm.report.txt"));
    for (std::string line; std::getline(report, line);) {
      if (line.starts_with("  confidence: ") || line.starts_with("    * ")) lines.push_back(line);
    }
    return lines;
  };
  const std::vector<std::string> judged = gate_lines();
  ASSERT_TRUE(std::any_of(judged.begin(), judged.end(),
                          [](const std::string& line) { return line.find("(needs review: ") != std::string::npos; }))
      << ::testing::PrintToString(judged);
  const Outcome applied = apply({(out / "arm.review.json").string()}, pipeline::default_stages());
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(gate_lines(), judged);
}

// A row a person set is theirs, not the gate's: the re-export counts it
// apart from what was accepted alone, at no cutoff, and asks nothing more of it.
TEST(ApplyCommand, ARowAPersonSetIsNotCountedAsAcceptedAlone) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "demo";
  const std::string input = (test_support::source_dir() / "examples/arm/arm.glb").string();
  const Outcome converted = convert({input, "-o", out.string(), "--no-zip", "--no-log"});
  ASSERT_EQ(converted.status, 0) << converted.err;
  review::ReviewDocument doc = review::load(out / "arm.review.json");
  const review::GateSummary before = review::GateSummary::from_dict(doc.gate_summary);
  const auto held = std::ranges::find(before.decisions, "review", &review::JointGate::status);
  ASSERT_NE(held, before.decisions.end());
  const auto row = std::ranges::find(doc.joints, held->child, &review::JointReview::child);
  ASSERT_NE(row, doc.joints.end());
  row->limits = std::vector<double>{-0.5, 0.5};
  row->actuated = true;
  review::save(doc, out / "arm.review.json");

  const Outcome applied = apply({(out / "arm.review.json").string()}, pipeline::default_stages());
  ASSERT_EQ(applied.status, 0) << applied.err;
  const std::string report = util::read_text_file(out / "arm.report.txt");
  const std::string counted = std::to_string(before.num_auto()) + "/" + std::to_string(before.decisions.size()) +
                              " joint(s) auto-accepted (";
  const std::size_t line = report.find("  confidence: " + counted);
  ASSERT_NE(line, std::string::npos) << report;
  const std::string confidence = report.substr(line, report.find('\n', line) - line);
  EXPECT_NE(confidence.find("); 1 set by a person; " + std::to_string(before.num_review() - 1) + " need geometry review"),
            std::string::npos)
      << confidence;
  EXPECT_EQ(confidence.find("human"), std::string::npos) << confidence;
  const std::size_t joint = report.find("    * " + held->parent + " -> " + held->child + "  [");
  ASSERT_NE(joint, std::string::npos) << report;
  EXPECT_EQ(report.substr(joint, report.find('\n', joint) - joint).find("needs"), std::string::npos) << report;
}

// The loop as a user runs it, in relative paths: convert, edit the review,
// apply it from inside the output folder, convert again (refused, naming the
// file and how to carry the edits), then again with --force.
TEST(ApplyCommand, TheReviewAppliesFromItsFolderAndARerunKeepsItsEdits) {
  test_support::TempDir tmp;
  fs::create_directories(tmp.path() / "in");
  fs::copy_file(test_support::source_dir() / "examples/arm/arm.glb", tmp.path() / "in/arm.glb");
  const test_support::ScopedCwd cwd(tmp.path());
  const Outcome converted = convert({"in/arm.glb", "-o", "out", "--no-zip", "--no-log"});
  ASSERT_EQ(converted.status, 0) << converted.err;
  // The record names the report the command wrote, with its digest.
  const auto record = pipeline::read_run_record("out/arm.run.json");
  ASSERT_TRUE(record);
  ASSERT_NE(record->find("report"), nullptr);
  EXPECT_EQ(record->find("report")->sha256, pipeline::file_digest("out/arm.report.txt"));

  review::ReviewDocument doc = review::load("out/arm.review.json");
  ASSERT_FALSE(doc.joints.empty());
  doc.joints.front().notes = "measured on the bench";
  doc.joints.front().limits = std::vector<double>{-0.5, 0.5};
  review::save(doc, "out/arm.review.json");
  const std::string edited = util::read_text_file("out/arm.review.json");
  {
    const test_support::ScopedCwd inside(tmp.path() / "out");
    const Outcome applied = apply({"arm.review.json"}, pipeline::default_stages());
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_NE(applied.out.find("  corrections applied: 1\n"), std::string::npos) << applied.out;
    // The document was read, and what the conversion wrote beside it that
    // the apply left alone is not listed among what it wrote.
    const std::size_t written = applied.out.find("\n  written:\n");
    ASSERT_NE(written, std::string::npos) << applied.out;
    EXPECT_NE(applied.out.find("\n  read:\n    review:  arm.review.json\n  written:\n"), std::string::npos)
        << applied.out;
    for (const char* kept : {"review:", "arm.names.json", "arm.original.glb"}) {
      EXPECT_EQ(applied.out.find(kept, written), std::string::npos) << kept << "\n" << applied.out;
    }
  }
  const Outcome again = convert({"in/arm.glb", "-o", "out", "--no-zip", "--no-log", "--mjcf"});
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(again.err, "error [output_refused]: 'out/arm.review.json' was edited since the conversion wrote it, and "
                       "converting again would replace the edits: carry them into the robot with 'orvanel-urdf apply "
                       "out/arm.review.json', or move the file away, or convert with --force to replace it\n");
  EXPECT_EQ(util::read_text_file("out/arm.review.json"), edited);
  const Outcome forced = convert({"in/arm.glb", "-o", "out", "--no-zip", "--no-log", "--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(review::load("out/arm.review.json").joints.front().notes, "");
}

// A review moved away to convert again and then applied into the package's
// folder: the folder holds the new conversion's document, which has none of
// the edits, so the console names the document applied as the one to edit
// next, as the report file does, and never the folder's.
TEST(ApplyCommand, AReviewKeptAwayAndAppliedIsTheOneNamedToEditNext) {
  test_support::TempDir tmp;
  fs::create_directories(tmp.path() / "in");
  fs::copy_file(test_support::source_dir() / "examples/arm/arm.glb", tmp.path() / "in/arm.glb");
  const test_support::ScopedCwd cwd(tmp.path());
  ASSERT_EQ(convert({"in/arm.glb", "-o", "out", "--no-zip", "--no-log"}).status, 0);
  review::ReviewDocument doc = review::load("out/arm.review.json");
  ASSERT_FALSE(doc.joints.empty());
  doc.joints.front().limits = std::vector<double>{-0.5, 0.5};
  fs::create_directories("kept");
  review::save(doc, "kept/arm.review.json");
  fs::remove("out/arm.review.json");
  ASSERT_EQ(convert({"in/arm.glb", "-o", "out", "--no-zip", "--no-log"}).status, 0);
  const Outcome applied = apply({"kept/arm.review.json", "-o", "out"}, pipeline::default_stages());
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_NE(applied.out.find("  corrections applied: 1\n"), std::string::npos) << applied.out;
  EXPECT_NE(applied.out.find("\n  read:\n    review:  kept/arm.review.json\n  written:\n"), std::string::npos)
      << applied.out;
  EXPECT_EQ(applied.out.find("review:  out/arm.review.json"), std::string::npos) << applied.out;
  const std::string report = util::read_text_file("out/arm.report.txt");
  EXPECT_NE(report.find("  review:  kept/arm.review.json\n"), std::string::npos) << report;
}

// A joint a person makes planar with a travel of its own re-exports with
// that travel in the SDF's slides, as the URDF's chain has it, so the
// checked re-export's round trip holds: libsdformat reads the bounds.
TEST(ApplyCommand, APlanarEditKeepsItsTravelInTheSdf) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "demo";
  const std::string input = (test_support::source_dir() / "examples/arm/arm.glb").string();
  const Outcome converted = convert({input, "-o", out.string(), "--sdf", "--verify", "--no-log"});
  ASSERT_EQ(converted.status, 0) << converted.err;
  const fs::path review = out / "arm.review.json";
  review::ReviewDocument doc = review::load(review);
  const auto row = std::find_if(doc.joints.begin(), doc.joints.end(),
                                [](const review::JointReview& r) { return r.kind == "revolute"; });
  ASSERT_NE(row, doc.joints.end());
  row->kind = "planar";
  row->limits = std::vector<double>{-0.02, 0.03};
  const std::string joint_name = "j_" + row->child;
  review::save(doc, review);
  const Outcome applied = apply({review.string()}, pipeline::default_stages());
  EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
  EXPECT_EQ(applied.out.find("roundtrip: [FAIL]"), std::string::npos) << applied.out;
  const test_support::SdfCheck sdf = test_support::check_sdf_file(out / "arm.sdf");
  ASSERT_TRUE(sdf.ok()) << ::testing::PrintToString(sdf.errors);
  ASSERT_EQ(sdf.models.size(), 1u);
  const corpus::ParsedRobot urdf = corpus::parse_urdf_file(out / "arm.urdf");
  for (const std::string& slide : {joint_name + "_px", joint_name + "_py"}) {
    SCOPED_TRACE(slide);
    const test_support::SdfJointInfo* in_sdf = sdf.models[0].joint(slide);
    ASSERT_NE(in_sdf, nullptr);
    EXPECT_EQ(in_sdf->type, "prismatic");
    ASSERT_EQ(in_sdf->limits.size(), 1u);
    EXPECT_EQ(in_sdf->limits[0], std::make_pair(-0.02, 0.03));
    const auto in_urdf = std::find_if(urdf.joints.begin(), urdf.joints.end(),
                                      [&](const corpus::Joint& j) { return j.name == slide; });
    ASSERT_NE(in_urdf, urdf.joints.end());
    ASSERT_TRUE(in_urdf->limit);
    EXPECT_EQ(in_urdf->limit->lower.value_or(0.0), -0.02);
    EXPECT_EQ(in_urdf->limit->upper.value_or(0.0), 0.03);
  }
}

// How many times `needle` stands in `text`.
std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Convert with the simulator formats, correct one joint: every file the
// conversion wrote is there after, carries the correction and is read by
// its consumer; the report file is the re-export's.
TEST(ApplyCommand, ACorrectionReachesEveryFormatTheConversionWrote) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "demo";
  const std::string input = (test_support::source_dir() / "examples/arm/arm.glb").string();
  const bool mjcf = validate::physics_worker_present();
  std::vector<std::string> argv = {input, "-o", out.string(), "--sdf", "--usd"};
  if (mjcf) argv.push_back("--mjcf");
  const Outcome converted = convert(argv);
  ASSERT_EQ(converted.status, 0) << converted.err;
  std::vector<std::string> files = {"arm.urdf", "arm.sdf", "arm.usd", "arm.zip", "arm.report.txt", "arm.run.json"};
  if (mjcf) files.insert(files.end(), {"arm.mjcf.xml", "arm.scene.xml"});
  for (const std::string& file : files) ASSERT_TRUE(fs::is_regular_file(out / file)) << file;
  // Each link's centre of mass in its frame, as the conversion placed it.
  const auto centres = [](const fs::path& urdf) {
    std::map<std::string, corpus::Triple> com;
    for (const corpus::Link& link : corpus::parse_urdf_file(urdf).links) {
      if (link.inertial) com[link.name] = link.inertial->origin_xyz;
    }
    return com;
  };
  const auto converted_centres = centres(out / "arm.urdf");
  // How MuJoCo's reading of the MJCF differs from the URDF before the
  // correction (a free base stands at its root frame in the MJCF): the
  // rewritten pair may differ in nothing more.
  // A correction may change how a link's collision is cut into pieces, so
  // pieces are counted as one.
  const auto mismatches = [&] {
    std::set<std::string> kinds;
    for (std::string line : test_support::mjcf_mismatches(out / "arm.mjcf.xml", out / "arm.urdf")) {
      if (const std::size_t at = line.find(" collision "); at != std::string::npos) {
        line.erase(at + 10, line.find(' ', at + 11) - (at + 10));
      }
      kinds.insert(line);
    }
    return kinds;
  };
  const std::set<std::string> converted_mismatches = mjcf ? mismatches() : std::set<std::string>{};
  if (mjcf) {
    EXPECT_NE(converted.out.find("    scene:   " + (out / "arm.scene.xml").string() + "\n"), std::string::npos)
        << converted.out;
  }

  // One movable joint turned into the other movable kind, with limits. A
  // slide's travel lifts its link off the one below (along the axis as the
  // document has it, up or down): one pushed into its parent locks, and the
  // re-export rightly fails its checks.
  const fs::path review = out / "arm.review.json";
  review::ReviewDocument doc = review::load(review);
  const auto row = std::find_if(doc.joints.begin(), doc.joints.end(), [](const review::JointReview& r) {
    return r.kind == "revolute" || r.kind == "prismatic";
  });
  ASSERT_NE(row, doc.joints.end());
  ASSERT_TRUE(row->axis && row->axis->size() == 3);
  const bool to_slide = row->kind == "revolute";
  const bool axis_down = (*row->axis)[2] < 0.0;
  row->kind = to_slide ? "prismatic" : "revolute";
  row->limits = !to_slide   ? std::vector<double>{-0.5, 0.5}
                : axis_down ? std::vector<double>{-0.05, 0.0}
                            : std::vector<double>{0.0, 0.05};
  const std::string joint_name = "j_" + row->child;
  review::save(doc, review);
  const Outcome applied = apply({review.string()}, pipeline::default_stages());
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out.find("was not written again"), std::string::npos) << applied.out;

  for (const std::string& file : files) EXPECT_TRUE(fs::is_regular_file(out / file)) << file;
  // The URDF and the SDF, read by libsdformat, hold the corrected joint;
  // the SDF bounds every joint's effort and speed as the URDF does.
  const corpus::ParsedRobot urdf = corpus::parse_urdf_file(out / "arm.urdf");
  const auto urdf_joint = std::find_if(urdf.joints.begin(), urdf.joints.end(),
                                       [&](const corpus::Joint& j) { return j.name == joint_name; });
  ASSERT_NE(urdf_joint, urdf.joints.end());
  EXPECT_EQ(urdf_joint->type, row->kind);
  // The parts sit where the conversion set them down, relative to the
  // joints the document holds: every link's centre of mass is unmoved.
  const auto applied_centres = centres(out / "arm.urdf");
  ASSERT_EQ(applied_centres.size(), converted_centres.size());
  for (const auto& [link, com] : converted_centres) {
    SCOPED_TRACE(link);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(applied_centres.at(link)[k], com[k], 1e-6);
  }
  const test_support::SdfCheck sdf = test_support::check_sdf_file(out / "arm.sdf");
  ASSERT_TRUE(sdf.ok()) << ::testing::PrintToString(sdf.errors);
  ASSERT_EQ(sdf.models.size(), 1u);
  const test_support::SdfJointInfo* sdf_joint = sdf.models[0].joint(joint_name);
  ASSERT_NE(sdf_joint, nullptr);
  EXPECT_EQ(sdf_joint->type, row->kind);
  ASSERT_EQ(sdf_joint->limits.size(), 1u);
  EXPECT_EQ(sdf_joint->limits[0], std::make_pair((*row->limits)[0], (*row->limits)[1]));
  for (const corpus::Joint& j : urdf.joints) {
    if (!j.limit || !j.limit->effort) continue;
    SCOPED_TRACE(j.name);
    const test_support::SdfJointInfo* in_sdf = sdf.models[0].joint(j.name);
    ASSERT_NE(in_sdf, nullptr);
    ASSERT_EQ(in_sdf->rates.size(), 1u);
    // Both files print nine significant digits or more.
    EXPECT_NEAR(in_sdf->rates[0].first, *j.limit->effort, 1e-8 * std::abs(*j.limit->effort));
    EXPECT_NEAR(in_sdf->rates[0].second, *j.limit->velocity, 1e-8 * std::abs(*j.limit->velocity));
  }
  // The USD stage holds a joint prim of each kind as the URDF does.
  const std::string usd = util::read_text_file(out / "arm.usd");
  const auto urdf_count = [&](const char* type) {
    return static_cast<std::size_t>(std::count_if(urdf.joints.begin(), urdf.joints.end(),
                                                  [&](const corpus::Joint& j) { return j.type == type; }));
  };
  EXPECT_EQ(occurrences(usd, "def PhysicsPrismaticJoint"), urdf_count("prismatic"));
  EXPECT_GE(urdf_count("prismatic"), to_slide ? 1u : 0u);
  if (mjcf) {
    // MuJoCo loads the MJCF as the corrected URDF has it, and the floor scene.
    EXPECT_EQ(mismatches(), converted_mismatches);
    const std::vector<std::string> scene = test_support::mujoco_scene_summary(out / "arm.scene.xml");
    EXPECT_NE(std::find(scene.begin(), scene.end(), "joint " + joint_name + (to_slide ? " slide" : " hinge")),
              scene.end())
        << ::testing::PrintToString(scene);
  }
  // The package holds every format again.
  std::vector<std::string> members;
  for (const auto& [name, bytes] : util::npz::read_zip(out / "arm.zip")) members.push_back(name);
  for (const std::string& file : files) {
    if (file == "arm.zip" || file == "arm.report.txt" || file == "arm.run.json") continue;
    EXPECT_NE(std::find(members.begin(), members.end(), file), members.end()) << file;
  }
  // The report is the re-export's, and the console lists what was written.
  const std::string report = util::read_text_file(out / "arm.report.txt");
  EXPECT_TRUE(report.starts_with("[OK] Applied '" + review.string() + "' -> ")) << report;
  EXPECT_NE(report.find("  corrections applied: 1\n    - " + row->parent + " -> " + row->child + ": kind, limits\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("  sdf:     " + (out / "arm.sdf").string() + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find(row->parent + " -> " + row->child + "  [" + row->kind), std::string::npos) << report;
  for (const char* line : {"  written:\n", "    sdf:     ", "    usd:     ", "    report:  "}) {
    EXPECT_NE(applied.out.find(line), std::string::npos) << line << "\n" << applied.out;
  }
  if (mjcf) {
    EXPECT_NE(applied.out.find("    scene:   "), std::string::npos) << applied.out;
  }
}

}  // namespace
}  // namespace vantorel::cli
