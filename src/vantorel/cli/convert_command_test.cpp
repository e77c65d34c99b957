// The convert subcommand: options from its record, the report of a finished
// conversion line by line, and the statuses of failed conversions.

#include "vantorel/cli/convert_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "vantorel/cli/cli_run_test.h"
#include "vantorel/cli/command_tables.h"
#include "vantorel/cli/fake_stages_test.h"
#include "vantorel/cli/parser.h"
#include "vantorel/errors.h"
#include "vantorel/pipeline/earlier_output.h"
#include "vantorel/pipeline/preflight.h"
#include "vantorel/pipeline/run_record.h"
#include "vantorel/review/document.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/validate/physics_worker.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
using models::ConversionResult;
using models::JointKind;
using models::JointPrediction;

Args parsed(std::vector<std::string> argv) { return testing_cli::parsed_as("convert", std::move(argv)); }

TEST(ConvertOptions, FromTheRecord) {
  const pipeline::PipelineOptions defaults = convert_options(parsed({"arm.step"}));
  pipeline::PipelineOptions expected;
  expected.vlm_assist = false;  // the command line always decides
  EXPECT_EQ(defaults, expected) << pipeline::repr(defaults);

  const auto flipped = convert_options(parsed({"arm.step", "--no-collision", "--keep-fasteners", "--no-schema",
                                               "--no-zip", "--no-log", "--no-review", "--no-consolidate-subassemblies",
                                               "--moveit", "false", "--static-base", "true", "--vlm", "-n", "bot",
                                               "--subassembly-gate-max-confidence", "0.6", "--class", "quadruped"}));
  EXPECT_FALSE(flipped.collision);
  EXPECT_FALSE(flipped.ignore_fasteners);
  EXPECT_FALSE(flipped.use_schema);
  EXPECT_FALSE(flipped.write_zip || flipped.log_dataset || flipped.write_review || flipped.consolidate_subassemblies);
  EXPECT_EQ(flipped.export_moveit, std::optional<bool>(false));
  EXPECT_EQ(flipped.static_base, std::optional<bool>(true));
  EXPECT_EQ(flipped.vlm_assist, std::optional<bool>(true));
  EXPECT_EQ(flipped.robot_name, std::optional<std::string>("bot"));
  EXPECT_EQ(flipped.subassembly_gate_max_confidence, 0.6);
  EXPECT_EQ(flipped.robot_class, std::optional<std::string>("quadruped"));
  EXPECT_TRUE(flipped.orient_up);
  EXPECT_FALSE(convert_options(parsed({"arm.step", "--no-orient"})).orient_up);

  // The ceilings are settings of the command line, with the library's defaults.
  EXPECT_EQ(defaults.max_parts, 2000);
  EXPECT_EQ(defaults.max_file_mb, 200.0);
  const auto raised = convert_options(parsed({"arm.step", "--max-parts", "8000", "--max-file-mb", "1024.5"}));
  EXPECT_EQ(raised.max_parts, 8000);
  EXPECT_EQ(raised.max_file_mb, 1024.5);

  // A named proxy holds on an assembly of thousands of parts, as the
  // large-assembly warning's advice to re-run with it promises; the unnamed
  // default (hull) gives way to primitives there.
  const std::tuple<std::vector<std::string>, bool, bool> collisions[] = {{{"--collision", "primitive"}, true, false},
                                                                         {{"--collision", "coacd"}, false, true},
                                                                         {{"--collision", "hull"}, false, false},
                                                                         {{}, false, false}};
  for (const auto& [words, primitive, detailed] : collisions) {
    std::vector<std::string> argv = {"arm.step", "--max-parts", "5000"};
    argv.insert(argv.end(), words.begin(), words.end());
    const std::string shown = words.empty() ? "no --collision" : words.back();
    const auto options = convert_options(parsed(argv));
    EXPECT_EQ(options.collision_primitive, primitive) << shown;
    EXPECT_EQ(options.collision_detailed, detailed) << shown;
    const auto [large, notes] = pipeline::apply_resource_degradation(4000, options);
    EXPECT_EQ(large.collision_primitive, words.empty() || primitive) << shown;
    EXPECT_EQ(large.collision_detailed, detailed) << shown;
    const bool degraded =
        std::ranges::any_of(notes, [](const std::string& note) { return note.find("degraded") != std::string::npos; });
    EXPECT_EQ(degraded, words.empty()) << shown;
  }

  // A record built without the leniently read fields gets their defaults.
  Args bare = parsed({"arm.step"});
  std::erase_if(bare.fields, [](const auto& field) {
    return field.first == "drake" || field.first == "robot_class" || field.first == "static_base" ||
           field.first == "no_schema" || field.first == "sim_repair" ||
           field.first == "no_consolidate_subassemblies" || field.first == "subassembly_gate_max_confidence" ||
           field.first == "max_parts" || field.first == "max_file_mb";
  });
  EXPECT_EQ(convert_options(bare), expected);
  std::erase_if(bare.fields, [](const auto& field) { return field.first == "world"; });
  EXPECT_THROW(convert_options(bare), std::out_of_range);
}

TEST(ConvertOptions, ExportSwitchesForReexports) {
  Args none;
  const auto plain = format_options(none);
  EXPECT_FALSE(plain.export_sdf || plain.export_usd || plain.export_mjcf || plain.export_drake);
  Args sdf;
  sdf.set("sdf", true);
  const auto with = format_options(sdf, Json{{"write_review", false}, {"log_dataset", false}});
  EXPECT_TRUE(with.export_sdf);
  EXPECT_FALSE(with.write_review);
  EXPECT_FALSE(with.log_dataset);
  EXPECT_THROW(format_options(sdf, Json{{"export_sdf", true}}), std::invalid_argument);
  EXPECT_THROW(format_options(sdf, Json{{"no_such_option", true}}), std::invalid_argument);
}

ConversionResult base_result() {
  ConversionResult result{"arm", "out/arm.urdf", "out/meshes", 3, 2};
  JointPrediction hinge{"base", "upper", JointKind::REVOLUTE};
  hinge.axis = models::Vec3(0.0, -0.001, 1.0);
  hinge.confidence = 0.95;
  hinge.source = "brep:coaxial-pair";
  JointPrediction weld{"upper", "tool", JointKind::FIXED};
  weld.confidence = 0.5;
  weld.source = "ml:tier1";
  result.joints = {hinge, weld};
  return result;
}

// The report file's text.
std::string report(const std::vector<std::string>& argv, const ConversionResult& result) {
  std::ostringstream out;
  print_convert_details(parsed(argv), result, out);
  return out.str();
}

TEST(ConvertReport, PlainConversion) {
  EXPECT_EQ(report({"in/arm.step", "-o", "./out/"}, base_result()),
            "[OK] Converted 'in/arm.step' -> out/arm.urdf\n"
            "  links: 3  joints: 2\n"
            // The fitted cutoffs hold a mesh-read source's fixed answers to
            // none: the line names that rule, the joint that reason.
            "  confidence: 1/2 joint(s) auto-accepted (>= 0.85 conf; ml:tier1 never); 1 need geometry review; 1 need "
            "limits/intent\n"
            "  joints: 2 total, 1 movable (1 unconfirmed)\n"
            "    * base -> upper  [revolute, motor?] axis=(+0.00, -0.00, +1.00)  from brep:coaxial-pair  "
            "(needs limits, intent)\n"
            "      upper -> tool  [fixed, fixed]  from ml:tier1 (joint_type.joblib)  (needs review: ml:tier1 fixed "
            "joints never measured on the corpus: held as its least trusted fixed source, never accepted alone: a "
            "person decides)\n"
            "  validation: clean\n"
            "  package: out/arm.zip\n"
            "  review:  out/arm.review.json\n"
            "           edit it (geometry, limits/intent), then: orvanel-urdf apply out/arm.review.json\n");
}

// The round trip's line says what failed it: a format that did not read
// back shows as BAD on it; with every format read back, the check under it
// that failed is named on it, so "[FAIL] urdf=ok" never stands alone.
TEST(ConvertReport, TheRoundTripLineSaysWhatFailed) {
  const Json motion_bad = Json::parse(R"({"ok": false, "checks": [{"format": "urdf", "ok": false, "available": true}]})");
  const Json motion_ok = Json::parse(R"({"ok": true, "checks": [{"format": "urdf", "ok": true, "available": true}]})");
  const Json drive_bad = Json::parse(R"({"ok": false, "error": "no wheels", "config": "arm_diff_drive.yaml"})");
  const auto round_trip = [](bool urdf_ok, const Json& motion, const std::optional<Json>& drive) {
    Json report = Json::parse(R"({"ok": false, "others": [], "notes": []})");
    report["reference"] = {{"format", "urdf"}, {"ok", urdf_ok}, {"available", true}};
    report["motion"] = motion;
    if (drive) report["drive"] = *drive;
    return report;
  };
  const struct {
    const char* what;
    Json roundtrip;
    std::string line;
  } cases[] = {
      {"the motion check", round_trip(true, motion_bad, std::nullopt),
       "  roundtrip: [FAIL] urdf=ok; the motion check failed\n"},
      {"the drive", round_trip(true, motion_ok, drive_bad), "  roundtrip: [FAIL] urdf=ok; the drive check failed\n"},
      {"both", round_trip(true, motion_bad, drive_bad),
       "  roundtrip: [FAIL] urdf=ok; the motion and drive checks failed\n"},
      {"a format", round_trip(false, motion_bad, std::nullopt), "  roundtrip: [FAIL] urdf=BAD\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    models::ConversionResult result = base_result();
    result.roundtrip = c.roundtrip;
    std::ostringstream out;
    print_verification(result, out);
    EXPECT_TRUE(out.str().starts_with(c.line)) << out.str();
  }
}

// The next step names what the review asks of a person: its flagged
// geometry, the limits and intent it needs, both, or nothing but a change a
// person would make (never "limits/intent" over rows flagged for their kind).
TEST(ConvertReport, TheNextStepNamesWhatTheReviewAsks) {
  const ConversionResult both = base_result();
  ConversionResult limits_only = base_result();
  limits_only.joints.pop_back();
  ConversionResult geometry_only = base_result();
  geometry_only.joints.erase(geometry_only.joints.begin());
  ConversionResult nothing = base_result();
  nothing.joints.clear();
  const struct {
    const char* name;
    const ConversionResult& result;
    std::string asks;
  } cases[] = {{"both", both, "edit the review (geometry, limits/intent)"},
               {"limits only", limits_only, "edit the review (limits/intent)"},
               {"geometry only", geometry_only, "edit the review (geometry)"},
               {"nothing", nothing, "edit the review to change a joint"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    print_convert_report(parsed({"in/arm.step", "-o", "out"}), c.result, out);
    EXPECT_NE(out.str().find("\n  next:    " + c.asks + ", then: orvanel-urdf apply out/arm.review.json\n"),
              std::string::npos)
        << out.str();
  }
}

// The apply command the console and the report file print is one a shell
// runs as printed: the review's path reaches apply as one word whatever
// the output folder's name holds.
TEST(ConvertReport, TheApplyCommandPrintedRunsInAShell) {
  const struct {
    const char* output;
    const char* printed;
  } cases[] = {{"out", "out/arm.review.json"},
               {"my robots", "'my robots/arm.review.json'"},
               {"it's $HOME; ls", "'it'\"'\"'s $HOME; ls/arm.review.json'"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::ostringstream console;
    print_convert_report(parsed({"in/arm.step", "-o", c.output}), base_result(), console);
    const std::string details = report({"in/arm.step", "-o", c.output}, base_result());
    const std::string command = std::string("orvanel-urdf apply ") + c.printed + "\n";
    for (const std::string& text : {console.str(), details}) {
      EXPECT_TRUE(text.ends_with(", then: " + command)) << text;
    }
    // What a shell makes of the printed word is the review's path.
    const std::string echo = "printf '%s' " + std::string(c.printed);
    FILE* shell = ::popen(echo.c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string word;
    for (int ch; (ch = std::fgetc(shell)) != EOF;) word += static_cast<char>(ch);
    EXPECT_EQ(::pclose(shell), 0);
    EXPECT_EQ(word, std::string(c.output) + "/arm.review.json");
  }
}

// The console summary: one screen whatever the robot, every folder written
// named, the notes cut to one line each and the rest left to the report.
TEST(ConvertReport, TheConsoleSummaryFitsAScreen) {
  ConversionResult result = base_result();
  result.orientation = Json::parse(R"x({"summary": "turned 90 deg about X to put +Z up (its base is flat)",
      "base": {"anchored": true, "evidence": "an arm", "root_origin": [0.0, -0.25, 0.0125]}})x");
  result.renamed = {Json{{"from", "Base Plate"}, {"to", "base"}}};
  result.loop_joints = {JointPrediction{"a", "b"}, JointPrediction{"c", "d"}};
  result.sdf_path = "out/arm.sdf";
  result.ros2_package_path = "out/arm_description";
  result.moveit_config_path = "out/arm_moveit_config";
  for (int i = 1; i <= 5; ++i) result.validation_warnings.push_back("[INFO] note " + std::to_string(i));
  result.validation_warnings.push_back("[WARNING] " + std::string(200, 'w'));
  std::ostringstream out;
  print_convert_report(parsed({"in/arm.step", "-o", "out", "--sdf"}), result, out, fs::path("out/arm.report.txt"));
  EXPECT_EQ(out.str(),
            "[OK] Converted 'in/arm.step' -> out/arm.urdf\n"
            "  links: 3  joints: 2 (1 fixed, 1 revolute)\n"
            "  root:    'base' welded to the world, frame at (+0.000, -0.250, +0.013) m\n"
            "  frame:   turned 90 deg about X to put +Z up (its base is flat)\n"
            "  renamed: 1 part(s) (map in arm.names.json)\n"
            "  loops:   2 closed-loop joint(s) cut for URDF (kept in the SDF)\n"
            "  review:  2 of 2 joint(s) need a person (1 geometry, 1 limits/intent)\n"
            "  gate:    1 auto-accepted (>= 0.85 conf; ml:tier1 never)\n"
            "  assumed (5):\n"
            "    - [INFO] note 1\n"
            "    - [INFO] note 2\n"
            "    - [INFO] note 3\n"
            "    - [INFO] note 4\n"
            "    ... 1 more in the report\n"
            "  warnings (1):\n"
            "    - [WARNING] " + std::string(140, 'w') + " ...\n"
            "  written:\n"
            "    urdf:    out/arm.urdf\n"
            "    meshes:  out/meshes/\n"
            "    sdf:     out/arm.sdf\n"
            "    ros2:    out/arm_description/  (not asked for: it carries the MoveIt config)\n"
            "    moveit:  out/arm_moveit_config/  (for its chain by default; --moveit false leaves it out)\n"
            "    package: out/arm.zip\n"
            "    review:  out/arm.review.json\n"
            "    report:  out/arm.report.txt  (every joint, check and note)\n"
            "  next:    edit the review (geometry, limits/intent), then: orvanel-urdf apply out/arm.review.json\n");
  // Asked for by name, the two folders carry no note.
  std::ostringstream asked;
  print_convert_report(parsed({"in/arm.step", "-o", "out", "--ros2", "--moveit", "true", "--no-review"}), result,
                       asked);
  EXPECT_NE(asked.str().find("    ros2:    out/arm_description/\n    moveit:  out/arm_moveit_config/\n"),
            std::string::npos)
      << asked.str();
  EXPECT_EQ(asked.str().find("report:"), std::string::npos);
  EXPECT_EQ(asked.str().find("next:"), std::string::npos);
  // A description package written for a MoveIt config that was not claims
  // none.
  result.moveit_config_path.reset();
  std::ostringstream without;
  print_convert_report(parsed({"in/arm.step", "-o", "out"}), result, without);
  EXPECT_NE(without.str().find("    ros2:    out/arm_description/  (not asked for: written for a MoveIt config, which "
                               "was not: see the warnings)\n    package:"),
            std::string::npos)
      << without.str();
}

// A robot of one link has no joint to find its root from: the line names the
// written description's one link, welded or free, and names none only when
// there is no description to read.
TEST(ConvertReport, TheRootLineNamesTheOneLinkOfARobotWithoutJoints) {
  test_support::TempDir tmp;
  const fs::path welded = tmp.write("welded.urdf", R"(<robot name="box"><link name="world"/><link name="box"/>
      <joint name="world_to_box" type="fixed"><parent link="world"/><child link="box"/></joint></robot>)");
  const fs::path free = tmp.write("free.urdf", R"(<robot name="box"><link name="box"/></robot>)");
  struct Case {
    const char* label;
    fs::path urdf;
    bool anchored;
    std::string line;
  };
  const Case cases[] = {
      {"welded", welded, true, "  root:    'box' welded to the world, frame at (+0.000, +0.000, +0.050) m\n"},
      {"free", free, false, "  root:    'box' free, frame at (+0.000, +0.000, +0.050) m\n"},
      {"no description to read", tmp.path() / "gone.urdf", true,
       "  root:    welded to the world, frame at (+0.000, +0.000, +0.050) m\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ConversionResult result{"box", c.urdf, tmp.path() / "meshes", 1, c.anchored ? 1 : 0};
    result.orientation = Json{{"base", {{"anchored", c.anchored}, {"root_origin", {0.0, 0.0, 0.05}}}}};
    std::ostringstream out;
    print_convert_report(parsed({"box.stl", "-o", tmp.path().string(), "--no-review"}), result, out);
    EXPECT_NE(out.str().find("\n" + c.line), std::string::npos) << out.str();
  }
}

// How the input was split, what of it the robot lacks and which earlier
// robot the folder lost is on the console whatever else there is to say:
// those lines first, every one of them, the rest cut as usual.
TEST(ConvertReport, TheConsoleShowsEverySplitAndDebrisLine) {
  ConversionResult result = base_result();
  for (int i = 1; i <= 5; ++i) result.validation_warnings.push_back("[WARNING] finding " + std::to_string(i));
  const std::string split = "[WARNING] 'arm' is one mesh: split into 3 connected pieces; one link each";
  const std::string debris =
      "[WARNING] 1 part(s) left out as loose triangles or debris, never a link: arm_debris (2 loose triangle(s))";
  result.validation_warnings.push_back(split);
  result.validation_warnings.push_back(debris);
  const std::string replaced = *pipeline::replaced_robots_line({.robots = {"old", "arm"}}, "arm");
  result.validation_warnings.push_back(replaced);
  std::ostringstream out;
  print_convert_report(parsed({"in/arm.stl", "-o", "out"}), result, out);
  EXPECT_NE(out.str().find("  warnings (8):\n"
                           "    - " + split + "\n"
                           "    - " + debris + "\n"
                           "    - " + replaced + "\n"
                           "    - [WARNING] finding 1\n"
                           "    - [WARNING] finding 2\n"
                           "    - [WARNING] finding 3\n"
                           "    - [WARNING] finding 4\n"
                           "    ... 1 more in the report\n"),
            std::string::npos)
      << out.str();
}

// Hundreds of loose parts each joined to the rest make as many warnings: the
// console folds them into the first, which counts them, and cuts the rest
// as usual, so it stays one screen; a single join is said as it is.
TEST(ConvertReport, TheConsoleFoldsTheJoinsOfLooseGroupsIntoOneLine) {
  const auto join = testing_cli::group_join_warning;
  const struct {
    int joins;
    std::string shown;
  } cases[] = {
      {1, "  warnings (7):\n    - " + join(0) + "\n"},
      {500, "  warnings (506):\n" + testing_cli::kFoldedGroupJoins},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.joins);
    ConversionResult result = base_result();
    result.validation_warnings.push_back("[WARNING] finding 1");
    for (int i = 0; i < c.joins; ++i) result.validation_warnings.push_back(join(i));
    for (int i = 2; i <= 6; ++i) result.validation_warnings.push_back("[WARNING] finding " + std::to_string(i));
    std::ostringstream out;
    print_convert_report(parsed({"in/arm.stl", "-o", "out"}), result, out);
    EXPECT_NE(out.str().find(c.shown +
                             "    - [WARNING] finding 1\n"
                             "    - [WARNING] finding 2\n"
                             "    - [WARNING] finding 3\n"
                             "    - [WARNING] finding 4\n"
                             "    ... 2 more in the report\n  written:\n"),
              std::string::npos)
        << out.str();
  }
}

// A base that drives on wheel pairs lists its drive files: the parameter
// file beside the URDF and the package's controllers.yaml when it runs the
// diff-drive or the Ackermann steering controller; a package without one
// claims nothing.
TEST(ConvertReport, TheDriveFilesAreListed) {
  test_support::TempDir tmp;
  ConversionResult result = base_result();
  result.urdf_path = (tmp.path() / "rover.urdf").string();
  result.robot_name = "rover";
  result.ros2_package_path = (tmp.path() / "rover_description").string();
  const fs::path controllers = tmp.path() / "rover_description" / "config" / "controllers.yaml";
  fs::create_directories(controllers.parent_path());
  const auto console = [&] {
    std::ostringstream out;
    print_convert_report(parsed({"in/rover.glb", "-o", tmp.path().string(), "--ros2"}), result, out);
    return out.str();
  };
  const std::string drive = "    drive:   " + (tmp.path() / "rover_diff_drive.yaml").string() + "\n";
  const std::string control =
      "    control: " + controllers.string() + "  (diff_drive_controller)\n";
  EXPECT_EQ(console().find("drive:"), std::string::npos);
  result.drive_pairs = {Json{{"left", "j_l"}, {"right", "j_r"}, {"separation", 0.4}, {"radius", 0.1}}};
  util::write_text_file(controllers, "controller_manager:\n  ros__parameters:\n    arm_controller:\n");
  EXPECT_NE(console().find(drive), std::string::npos) << console();
  EXPECT_EQ(console().find("control:"), std::string::npos) << console();
  util::write_text_file(controllers, "    diff_drive_controller:\n      type: diff_drive_controller/DiffDriveController\n");
  EXPECT_NE(console().find(drive + control), std::string::npos) << console();
  // A steered car has no file beside the URDF: the package's follows it.
  result.drive_pairs.clear();
  util::write_text_file(controllers, "    ackermann_steering_controller:\n"
                                     "      type: ackermann_steering_controller/AckermannSteeringController\n");
  EXPECT_NE(console().find("rover_description/\n    control: " + controllers.string() +
                           "  (ackermann_steering_controller)\n"),
            std::string::npos)
      << console();
}

// An MJCF asked for whose export failed (its physics worker started through
// a wrapper that does not exec it) is said not written, with the failure,
// in the report and on the console, where the failure itself may be cut
// among the warnings; no missing MuJoCo is blamed.
TEST(ConvertReport, AnMjcfWhoseExportFailedIsSaidNotWrittenWithWhy) {
  const std::string why = "physics worker ended at start-up: it was not started as this process's own child";
  ConversionResult result = base_result();
  result.validation_warnings = {"[WARNING] MJCF export failed: " + why};
  const std::vector<std::string> argv = {"arm.step", "--mjcf", "--no-zip", "--no-review"};
  const std::string details = report(argv, result);
  EXPECT_NE(details.find("  mjcf:    not written: " + why + "\n"), std::string::npos) << details;
  std::ostringstream console;
  print_convert_report(parsed(argv), result, console);
  EXPECT_NE(console.str().find("    mjcf:    not written: " + why + "\n"), std::string::npos) << console.str();
  for (const std::string& text : {details, console.str()}) {
    EXPECT_EQ(text.find("install 'mujoco'"), std::string::npos) << text;
  }
}

TEST(ConvertReport, EveryOptionalLine) {
  ConversionResult result = base_result();
  result.joints.clear();
  result.sdf_path = "out/arm.sdf";
  result.usd_path = "out/arm.usda";
  result.drake_path = "out/arm.dmd.yaml";
  result.world_path = "out/arm.world.sdf";
  result.roundtrip = Json::parse(R"({"ok": true, "reference": {"format": "urdf", "ok": true, "available": true},
      "others": [{"format": "sdf", "ok": true, "available": true}, {"format": "mjcf", "ok": false, "available": false},
                 {"format": "usd", "ok": false, "available": true}], "notes": ["usd lost a loop"]})");
  result.loop_joints = {JointPrediction{"a", "b"}, JointPrediction{"c", "d"}};
  result.template_report = Json::parse(R"({"template_name": "serial_arm", "ok": false,
      "counts": {"movable": 6, "revolute": 6, "continuous": 0, "prismatic": 0}, "issues": ["expected 7 movable"]})");
  result.schema_report = Json::parse(R"({"matched": "arm", "confident": true, "score": 0.875,
      "applied": {"promoted": 1, "refined": 2, "limits_filled": 3, "actuated_set": 4,
                  "dof_check": {"ok": false, "issues": ["6 != 7"]}}})");
  result.sim_repair = Json::parse(R"({"actions": [{"child": "b", "action": "demote"}], "remaining_failures": 1})");
  result.vlm_report = Json::parse(R"({"available": true, "model": "m1", "calls": 1, "images": 2, "agree": 3})");
  result.validation_warnings = {"[WARNING] one", "[INFO] two"};
  EXPECT_EQ(report({"arm.step", "--usd", "--mjcf", "--no-zip", "--no-review"}, result),
            "[OK] Converted 'arm.step' -> out/arm.urdf\n"
            "  links: 3  joints: 2\n"
            "  sdf:     out/arm.sdf\n"
            "  mjcf:    skipped (install 'mujoco' to enable MJCF export)\n"
            "  usd:     out/arm.usda\n"
            "  drake:   out/arm.dmd.yaml\n"
            "  world:   out/arm.world.sdf\n"
            "  roundtrip: [OK] urdf=ok, sdf=ok, mjcf=skip, usd=BAD\n"
            "             - usd lost a loop\n"
            "  loops:   2 closed-loop joint(s) cut for URDF (a<->b, c<->d)\n"
            "  template [serial_arm]: MISMATCH  counts={'movable': 6, 'revolute': 6, 'continuous': 0, 'prismatic': 0}\n"
            "    - expected 7 movable\n"
            "  schema [arm]: score 0.88 confident on the class text alone; the joints do not fit it\n"
            "    applied: promoted 1, refined 2, limits filled 3, actuated 4\n"
            "    - DOF: 6 != 7\n"
            "  sim-repair: 1 fix(es) [b:demote], 1 still flagged\n"
            "  vlm (Claude m1): 1 call/2 img -> agree 3, adopted 0, limits 0, intent 0\n"
            "  confidence: 0/0 joint(s) auto-accepted (no joint judged at a cutoff); 0 need geometry review; 0 need "
            "limits/intent\n"
            "  joints: 0 total, 0 movable\n"
            "  validation (2 issue(s)):\n"
            "    - [WARNING] one\n"
            "    - [INFO] two\n");
}

// The schema's score is the class text's match to an archetype, nothing the
// joints showed: a two-joint arm converted as a humanoid matches it fully,
// and the line says what was scored and that the joints do not fit.
TEST(ConvertReport, TheSchemaLineSaysItScoresTheClassText) {
  struct Case {
    const char* label;
    const char* schema;
    std::string line;
  };
  const Case cases[] = {
      {"the joints do not fit", R"({"matched": "humanoid", "confident": true, "score": 1.0,
           "applied": {"promoted": 0, "refined": 0, "limits_filled": 0, "actuated_set": 0,
                       "dof_check": {"ok": false, "issues": ["movable: found 2, expected at least 12"]}}})",
       "  schema [humanoid]: score 1.00 confident on the class text alone; the joints do not fit it\n"},
      {"the joints fit", R"({"matched": "arm", "confident": true, "score": 0.9,
           "applied": {"promoted": 0, "refined": 0, "limits_filled": 0, "actuated_set": 0,
                       "dof_check": {"ok": true, "issues": []}}})",
       "  schema [arm]: score 0.90 confident on the class text alone\n"},
      {"a weak match", R"({"matched": "arm", "confident": false, "score": 0.3})",
       "  schema [arm]: score 0.30 low-confidence (not applied) on the class text alone\n"},
      {"an arm on a wheeled base", R"({"matched": "arm", "confident": false, "carried": true, "score": 0.73})",
       "  schema [arm]: score 0.73 not applied on the class text alone, which also names a wheeled base\n"},
      {"a wheeled base whose joints carry an arm",
       R"({"matched": "diff_drive_base", "confident": false, "carried": true, "score": 1.0,
           "carries": {"in_series": 3, "holds": 2}})",
       "  schema [diff_drive_base]: score 1.00 not applied on the class text alone, which names a wheeled base "
       "carrying more: 3 movable joints in series, where such a base holds 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ConversionResult result = base_result();
    result.schema_report = Json::parse(c.schema);
    const std::string text = report({"arm.step", "--class", "humanoid", "--no-review"}, result);
    EXPECT_NE(text.find("\n" + c.line), std::string::npos) << text;
  }
}

// USD is written by this library as text, so --usd never depends on an
// installed package: the help asks for none and no run reports it skipped.
TEST(ConvertReport, UsdNeedsNoPackage) {
  std::optional<std::string> help;
  for (const ArgSpec& spec : tables::convert()) {
    if (spec.flags == std::vector<std::string>{"--usd"}) help = spec.help;
  }
  EXPECT_EQ(help,
            "Also emit an OpenUSD/Isaac model as USDA text from the built-in writer (no USD package needed; binary "
            ".usdc is not written; keeps loops + ball joints).");
  ConversionResult result = base_result();
  const std::string text = report({"arm.step", "--usd", "--no-zip", "--no-review"}, result);
  EXPECT_EQ(text.find("usd:"), std::string::npos) << text;
  EXPECT_EQ(text.find("usd-core"), std::string::npos) << text;
}

TEST(ConvertReport, MissingAndUnavailableStages) {
  ConversionResult result = base_result();
  result.joints.clear();
  result.loop_joints = {JointPrediction{"a", "b"}};
  result.sdf_path = "out/arm.sdf";
  result.schema_report = Json::parse(R"({"matched": null, "score": 0.0})");
  result.vlm_report = Json::parse(R"({"available": false})");
  const std::string with_class = report({"arm.step", "--sdf", "--class", "quadruped", "--no-zip"}, result);
  // With an SDF written, the loops line has no re-run hint under it.
  EXPECT_NE(with_class.find("  loops:   1 closed-loop joint(s) cut for URDF (a<->b)\n"
                            "  schema: no archetype matched 'quadruped'\n"
                            "  vlm: unavailable (disabled)\n"
                            "  confidence"),
            std::string::npos)
      << with_class;

  result.vlm_report.reset();
  result.sdf_path.reset();
  const std::string without_class = report({"arm.step", "--vlm", "--no-zip"}, result);
  // Without an SDF the loops line says how to keep them.
  EXPECT_NE(without_class.find("  loops:   1 closed-loop joint(s) cut for URDF (a<->b)\n"
                               "           re-run with --sdf to keep them (URDF is tree-only)\n"),
            std::string::npos)
      << without_class;
  EXPECT_EQ(without_class.find("schema"), std::string::npos);
  EXPECT_NE(without_class.find("  vlm: unavailable (set VANTOREL_USE_VLM=1 and ANTHROPIC_API_KEY)\n"),
            std::string::npos);
}

// Every format written beside the URDF that keeps the loops is named, and the
// hint to re-run comes only where none was: an MJCF alone keeps them too.
TEST(ConvertReport, TheLoopsLineNamesEveryFormatThatKeepsThem) {
  struct Case {
    bool sdf, mjcf, usd;
    std::string summary, details;
  };
  const std::string hint = "           re-run with --sdf to keep them (URDF is tree-only)\n";
  const std::vector<Case> cases = {
      {false, false, false, " (re-run with --sdf to keep them)", hint},
      {true, false, false, " (kept in the SDF)", ""},
      {false, true, false, " (kept in the MJCF)", ""},
      {false, false, true, " (kept in the USD)", ""},
      {true, true, true, " (kept in the SDF, the MJCF and the USD)", ""},
  };
  for (const Case& c : cases) {
    ConversionResult result = base_result();
    result.loop_joints = {JointPrediction{"a", "b"}};
    if (c.sdf) result.sdf_path = "out/arm.sdf";
    if (c.mjcf) result.mjcf_path = "out/arm.xml";
    if (c.usd) result.usd_path = "out/arm.usda";
    std::ostringstream summary;
    print_convert_report(parsed({"in/arm.step", "-o", "out"}), result, summary, fs::path("out/arm.report.txt"));
    EXPECT_NE(summary.str().find("  loops:   1 closed-loop joint(s) cut for URDF" + c.summary + "\n"),
              std::string::npos)
        << summary.str();
    const std::string details = report({"arm.step", "--no-zip"}, result);
    EXPECT_NE(details.find("  loops:   1 closed-loop joint(s) cut for URDF (a<->b)\n" + c.details), std::string::npos)
        << details;
    EXPECT_EQ(details.find(hint) != std::string::npos, !c.details.empty()) << details;
  }
}

// The console's joint tally counts the description's joints, so its
// numbers sum to the joint count: a ball joint is the chain of three the
// URDF holds, the base's weld to the world and port frames are said.
TEST(ConvertReport, TheJointTallySumsToTheJointCount) {
  test_support::TempDir tmp;
  const auto urdf_with = [&](const std::string& name, const std::string& joints) {
    return tmp.write(name + ".urdf", "<robot name=\"" + name + "\"><link name=\"world\"/><link name=\"base\"/>" +
                                         joints + "</robot>");
  };
  const std::string weld =
      "<joint name=\"j_base\" type=\"fixed\"><parent link=\"world\"/><child link=\"base\"/></joint>";
  JointPrediction hinge{"base", "upper", JointKind::REVOLUTE};
  JointPrediction second{"upper", "fore", JointKind::REVOLUTE};
  JointPrediction fixed{"upper", "tool", JointKind::FIXED};
  JointPrediction ball{"fore", "tip", JointKind::SPHERICAL};
  const struct {
    const char* what;
    std::vector<JointPrediction> joints;
    int num_joints;
    fs::path urdf;
    std::string tally;
    std::optional<bool> anchored = std::nullopt;  // the finish's base decision, when recorded
  } cases[] = {
      {"a welded double pendulum", {hinge, fixed}, 3, urdf_with("pendulum", weld), "1 fixed, 1 revolute, 1 weld to the world"},
      {"a ball joint as its chain", {hinge, second, ball}, 6, urdf_with("finger", weld),
       "2 revolute, 3 for 1 spherical, 1 weld to the world"},
      {"port frames", {hinge, fixed}, 4, tmp.path() / "no.urdf", "1 fixed, 1 revolute, 2 more (frames and ports)"},
      {"as inferred", {hinge, fixed}, 2, tmp.path() / "no.urdf", "1 fixed, 1 revolute"},
      // The recorded base decision says it without the file being read.
      {"an anchored base recorded", {hinge, fixed}, 3, tmp.path() / "no.urdf",
       "1 fixed, 1 revolute, 1 weld to the world", true},
      {"a free base recorded", {hinge, fixed}, 3, urdf_with("free", weld), "1 fixed, 1 revolute, 1 more (frames and ports)",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConversionResult result{"arm", c.urdf, "out/meshes", 3, c.num_joints};
    result.joints = c.joints;
    if (c.anchored) result.orientation = Json{{"base", {{"anchored", *c.anchored}}}};
    std::ostringstream out;
    print_convert_report(parsed({"in/arm.step", "-o", (tmp.path() / "out").string(), "--no-review"}), result, out);
    const std::string line = "  links: 3  joints: " + std::to_string(c.num_joints) + " (" + c.tally + ")\n";
    EXPECT_NE(out.str().find(line), std::string::npos) << out.str();
    int sum = 0;
    for (std::size_t at = 0; at < c.tally.size(); at = c.tally.find(", ", at) == std::string::npos
                                                            ? c.tally.size()
                                                            : c.tally.find(", ", at) + 2) {
      sum += std::stoi(c.tally.substr(at));
    }
    EXPECT_EQ(sum, c.num_joints);
  }
}

// The console lists every file and folder the run's record names, the
// floor scene and the records beside the URDF included.
TEST(ConvertReport, WrittenListsWhatTheRunRecordNames) {
  test_support::TempDir tmp;
  const fs::path out = tmp.path() / "out";
  fs::create_directories(out);
  pipeline::write_run_record({.robot_name = "arm",
                              .written = {{"urdf", "arm.urdf"},
                                          {"meshes", "meshes/arm/"},
                                          {"mjcf", "arm.mjcf.xml"},
                                          {"scene", "arm.scene.xml"},
                                          {"package", "arm.zip"},
                                          {"review", "arm.review.json"},
                                          {"provenance", "arm.provenance.json"},
                                          {"drive", "arm_diff_drive.yaml"},
                                          {"dataset", "dataset/"}}},
                             out);
  ConversionResult result = base_result();
  result.urdf_path = out / "arm.urdf";
  std::ostringstream text;
  print_convert_report(parsed({"in/arm.step", "-o", out.string(), "--mjcf"}), result, text, out / "arm.report.txt");
  const std::string o = out.string();
  EXPECT_NE(text.str().find("  written:\n"
                            "    urdf:    " + o + "/arm.urdf\n"
                            "    meshes:  " + o + "/meshes/arm/\n"
                            "    mjcf:    " + o + "/arm.mjcf.xml\n"
                            "    scene:   " + o + "/arm.scene.xml\n"
                            "    drive:   " + o + "/arm_diff_drive.yaml\n"
                            "    records: arm.provenance.json, dataset/, arm.run.json\n"
                            "    package: " + o + "/arm.zip\n"
                            "    review:  " + o + "/arm.review.json\n"
                            "    report:  " + o + "/arm.report.txt  (every joint, check and note)\n"),
            std::string::npos)
      << text.str();
}

// Stages that load one box and finish with `result`, or fail as `fail` says.
pipeline::Stages fake_stages(const ConversionResult& result, std::function<void()> fail = nullptr) {
  pipeline::Stages s = testing_stages::one_box();
  const auto load = s.load_assembly;
  s.load_assembly = [fail, load](const fs::path& path, bool segment, std::vector<Json>* dropped, std::vector<std::string>*) {
    if (fail) fail();
    return load(path, segment, dropped, nullptr);
  };
  s.prepare_parts_and_joints = [result](const fs::path&, pipeline::Parts parts, const pipeline::PipelineOptions&,
                                        pipeline::JointStageOutputs&) {
    return std::make_pair(std::move(parts), result.joints);
  };
  s.finalize = [result](const std::string&, pipeline::Parts&, pipeline::Joints&, const fs::path&,
                        const pipeline::PipelineOptions&, const pipeline::Joints&,
                        const std::vector<models::PortFrame>&, const pipeline::InputRecord&) { return result; };
  return s;
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(const std::vector<std::string>& argv, const pipeline::Stages& stages) {
  Args args = parsed(argv);
  std::ostringstream out;
  std::ostringstream err;
  Progress quiet(ProgressMode::Off, err);
  const int status = run_convert(args, stages, out, err, quiet);
  return {status, out.str(), err.str()};
}

TEST(ConvertCommand, StatusesOfFinishedAndFailedConversions) {
  test_support::TempDir tmp;
  const std::string input = tmp.write("arm.stl", "solid arm\n").string();
  const std::string out_dir = (tmp.path() / "out").string();
  const std::vector<std::string> argv = {input, "-o", out_dir, "--no-log", "--no-review"};

  const Outcome ok = run(argv, fake_stages(base_result()));
  EXPECT_EQ(ok.status, 0);
  EXPECT_TRUE(ok.out.starts_with("[OK] Converted '" + input + "' -> out/arm.urdf\n")) << ok.out;
  EXPECT_EQ(ok.err, "");

  const Outcome coded =
      run(argv, fake_stages(base_result(), [] { throw errors::UnsupportedInputError("no reader for this"); }));
  EXPECT_EQ(coded.status, 2);
  EXPECT_EQ(coded.err, "error [unsupported_input]: no reader for this\n");
  EXPECT_EQ(coded.out, "");

  pipeline::Stages broken = fake_stages(base_result());
  broken.finalize = [](const std::string&, pipeline::Parts&, pipeline::Joints&, const fs::path&,
                       const pipeline::PipelineOptions&, const pipeline::Joints&,
                       const std::vector<models::PortFrame>&, const pipeline::InputRecord&) -> ConversionResult {
    throw std::runtime_error("writer crashed");
  };
  // A failure after loading names the file and the step, and counts as an
  // input error like the others.
  const Outcome plain = run(argv, broken);
  EXPECT_EQ(plain.status, 2);
  EXPECT_EQ(plain.err, "error [conversion_failed]: 'arm.stl': finish failed: writer crashed\n");
  EXPECT_EQ(plain.out, "");

  const Outcome missing = run({(tmp.path() / "gone.stl").string(), "-o", out_dir}, pipeline::default_stages());
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "error [input_not_found]: Input file not found: " + (tmp.path() / "gone.stl").string() + "\n");
}

// A conversion whose files do not behave (a joint locked in MuJoCo) fails
// with a non-zero status and is never reported as a success: with --verify,
// and without it, where the round trip of the exports ran and failed all
// the same (never "[OK] Converted" above "roundtrip: [FAIL]").
TEST(ConvertCommand, VerifyFailsWhenTheFilesDoNotBehave) {
  test_support::TempDir tmp;
  const std::string input = tmp.write("arm.stl", "solid arm\n").string();
  const std::string out_dir = (tmp.path() / "out").string();
  ConversionResult result = base_result();
  result.roundtrip = Json::parse(R"({"ok": false, "reference": {"format": "urdf", "ok": true, "available": true},
      "others": [{"format": "mjcf", "ok": true, "available": true}],
      "notes": ["urdf motion: joint 'j_upper' is locked: driven alone it moves 0.0000 of 0.1250"],
      "motion": {"ok": false, "checks": [{"format": "urdf", "ok": false, "available": true},
                                         {"format": "mjcf", "ok": true, "available": true, "joints": [
          {"name": "j_upper", "type": "hinge", "peak_speed": 2.44, "locked": false},
          {"name": "j_slide", "type": "slide", "peak_speed": 3.04, "locked": true}]}]}})");
  const std::vector<std::string> argv = {input, "-o", out_dir, "--no-log", "--no-review"};
  std::vector<std::string> verify = argv;
  verify.push_back("--verify");

  const Outcome failed = run(verify, fake_stages(result));
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.out.starts_with("[FAIL] Converted '" + input + "' -> out/arm.urdf (verification failed)\n"))
      << failed.out;
  // The lines the failure points to ("see roundtrip and motion above") are
  // on the console, not only in the report file.
  EXPECT_NE(failed.out.find("\n  roundtrip: [FAIL] urdf=ok, mjcf=ok; the motion check failed\n"
                            "  motion:    [FAIL] urdf=BAD, mjcf=ok (settle 2 s under gravity, each joint driven)\n"
                            "             mjcf: settle peak 3.0 m/s ('j_slide'), 1/2 joints move when driven\n"
                            "             - urdf motion: joint 'j_upper' is locked"),
            std::string::npos)
      << failed.out;
  const std::string details = util::read_text_file(fs::path(out_dir) / "arm.report.txt");
  EXPECT_NE(details.find("  roundtrip: [FAIL] urdf=ok, mjcf=ok; the motion check failed\n"
                            "  motion:    [FAIL] urdf=BAD, mjcf=ok (settle 2 s under gravity, each joint driven)\n"
                            "             mjcf: settle peak 3.0 m/s ('j_slide'), 1/2 joints move when driven\n"
                            "             - urdf motion: joint 'j_upper' is locked"),
            std::string::npos)
      << details;
  EXPECT_TRUE(failed.err.starts_with("error: verification failed")) << failed.err;

  const Outcome reported = run(argv, fake_stages(result));
  EXPECT_EQ(reported.status, 1) << reported.err;
  EXPECT_TRUE(reported.out.starts_with("[FAIL] Converted '" + input + "' -> out/arm.urdf (verification failed)\n"))
      << reported.out;
  EXPECT_NE(reported.out.find("\n  roundtrip: [FAIL] urdf=ok, mjcf=ok; the motion check failed\n"), std::string::npos)
      << reported.out;

  result.roundtrip->at("ok") = true;
  result.roundtrip->at("motion").at("ok") = true;
  EXPECT_EQ(run(verify, fake_stages(result)).status, 0);
}

// A check that could not run (no physics worker, no MuJoCo) is named as
// skipped on the console and in the report, never as ok: a motion check that
// only skipped shows [SKIP], and a line that passed some checks and skipped
// others keeps [OK] beside the skipped names. Nothing failed, so the status
// stays 0.
TEST(ConvertCommand, VerifyNamesWhatItCouldNotCheck) {
  test_support::TempDir tmp;
  const std::string input = tmp.write("arm.stl", "solid arm\n").string();
  const std::string out_dir = (tmp.path() / "out").string();
  const Json urdf = Json::parse(R"({"format": "urdf", "ok": true, "available": true})");
  const Json mjcf_read = Json::parse(R"({"format": "mjcf", "ok": true, "available": true})");
  // An unavailable reader's check is ok (it fails nothing), as the round
  // trip records it.
  const Json mjcf_unread = Json::parse(R"({"format": "mjcf", "ok": true, "available": false})");
  const Json urdf_moved = Json::parse(R"({"format": "urdf", "ok": true, "available": true, "joints": [
      {"name": "j_upper", "type": "hinge", "peak_speed": 2.44, "locked": false}]})");
  const Json urdf_unmoved = Json::parse(R"({"format": "urdf", "ok": true, "available": false})");
  const struct {
    const char* name;
    Json others;
    Json motion_checks;
    std::string lines;
  } cases[] = {
      {"no motion run", Json::array({mjcf_read}), Json::array({urdf_unmoved, mjcf_unread}),
       "  roundtrip: [OK] urdf=ok, mjcf=ok\n  motion:    [SKIP] urdf=skip, mjcf=skip (settle 2 s"},
      {"one motion run", Json::array({mjcf_read}), Json::array({urdf_moved, mjcf_unread}),
       "  roundtrip: [OK] urdf=ok, mjcf=ok\n  motion:    [OK] urdf=ok, mjcf=skip (settle 2 s"},
      {"a format not read back", Json::array({mjcf_unread}), Json::array({urdf_moved}),
       "  roundtrip: [OK] urdf=ok, mjcf=skip\n  motion:    [OK] urdf=ok (settle 2 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionResult result = base_result();
    result.roundtrip = Json{{"ok", true},
                            {"reference", urdf},
                            {"others", c.others},
                            {"notes", Json::array({"mjcf: skipped (the physics worker is not there)"})},
                            {"motion", Json{{"ok", true}, {"checks", c.motion_checks}}}};
    const Outcome outcome = run({input, "-o", out_dir, "--no-log", "--no-review", "--verify"}, fake_stages(result));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(outcome.out.starts_with("[OK] Converted")) << outcome.out;
    const std::string details = util::read_text_file(fs::path(out_dir) / "arm.report.txt");
    for (const std::string& text : {outcome.out, details}) {
      EXPECT_NE(text.find(c.lines), std::string::npos) << text;
      EXPECT_NE(text.find("- mjcf: skipped (the physics worker is not there)"), std::string::npos) << text;
    }
  }
}

// A description whose validation holds a fault of the file itself (an
// [ERROR] line: limits the wrong way round, a mimic of a fixed joint) is no
// success, whatever else it passed, and the console shows the fault however
// many warnings come before it; warnings alone, or an error word inside a
// warning, keep [OK] and status 0.
TEST(ConvertCommand, AnInvalidDescriptionFails) {
  test_support::TempDir tmp;
  const std::string input = tmp.write("arm.stl", "solid arm\n").string();
  const std::vector<std::string> argv = {input, "-o", (tmp.path() / "out").string(), "--no-log", "--no-review"};
  const std::string reversed = "[ERROR] Reversed joint limits: joint 'j_arm' has lower 1 above upper -1";
  std::vector<std::string> many;
  for (int i = 0; i < 6; ++i) many.push_back("[WARNING] note " + std::to_string(i));
  const std::vector<std::string> buried = [&] {
    std::vector<std::string> lines = many;
    lines.push_back(reversed);
    return lines;
  }();
  const struct {
    const char* name;
    std::vector<std::string> validation;
    bool passed_round_trip;
    int status;
  } cases[] = {
      {"warnings only", many, true, 0},
      {"a warning naming an error", {"[WARNING] the [ERROR] of a part"}, true, 0},
      {"reversed limits after six warnings", buried, true, 1},
      {"reversed limits beside a failed round trip", {reversed}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionResult result = base_result();
    result.validation_warnings = c.validation;
    result.roundtrip = Json{{"ok", c.passed_round_trip}, {"notes", {"usd: 1 joint"}}};
    const Outcome o = run(argv, fake_stages(result));
    EXPECT_EQ(o.status, c.status) << o.err;
    const std::string headline = c.status == 0 ? "[OK] Converted '" + input + "' -> out/arm.urdf\n"
                                               : "[FAIL] Converted '" + input + "' -> out/arm.urdf (invalid description)\n";
    EXPECT_TRUE(o.out.starts_with(headline)) << o.out;
    EXPECT_EQ(o.err, c.status == 0 ? "" : std::string(DESCRIPTION_INVALID) + "\n");
    if (c.status != 0) {
      EXPECT_NE(o.out.find("    - " + reversed + "\n"), std::string::npos) << o.out;
    }
  }
}

// An output asked for whose export failed (MJCF, Drake) leaves the run no
// success: the headline says which was not written, the status is 1 with
// why on standard error, and the console names each where it would stand.
// A run that wrote what it was asked for, or asked for nothing more, is
// untouched.
TEST(ConvertCommand, AnOutputAskedForAndNotWrittenFails) {
  test_support::TempDir tmp;
  const std::string input = tmp.write("arm.stl", "solid arm\n").string();
  const std::string out_dir = (tmp.path() / "out").string();
  const std::string no_worker = "physics worker ended at start-up: it was not started as this process's own child";
  const std::string mjcf_failed = "[WARNING] MJCF export failed: " + no_worker;
  const std::string drake_failed = "[WARNING] Drake export failed: disk full";
  const struct {
    const char* name;
    std::vector<std::string> flags;
    std::vector<std::string> validation;
    bool mjcf_written;
    std::string failure;  // empty: [OK] and status 0
    std::vector<std::string> console;
    std::string err;
  } cases[] = {
      {"mjcf not written", {"--mjcf"}, {mjcf_failed}, false, "mjcf not written",
       {"    mjcf:    not written: " + no_worker + "\n"},
       "error: mjcf was asked for and not written: " + no_worker + "\n"},
      {"drake not written", {"--drake"}, {drake_failed}, false, "drake not written",
       {"    drake:   not written: disk full\n"}, "error: drake was asked for and not written: disk full\n"},
      {"neither written", {"--mjcf", "--drake"}, {drake_failed, mjcf_failed}, false, "mjcf and drake not written",
       {"    mjcf:    not written: " + no_worker + "\n", "    drake:   not written: disk full\n"},
       "error: mjcf was asked for and not written: " + no_worker +
           "\nerror: drake was asked for and not written: disk full\n"},
      {"mjcf written", {"--mjcf"}, {}, true, "", {}, ""},
      {"nothing more asked", {}, {"[WARNING] masses"}, false, "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionResult result = base_result();
    result.validation_warnings = c.validation;
    if (c.mjcf_written) result.mjcf_path = fs::path("out/arm.mjcf.xml");
    std::vector<std::string> argv = {input, "-o", out_dir, "--no-log", "--no-review"};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    const Outcome o = run(argv, fake_stages(result));
    EXPECT_EQ(o.status, c.failure.empty() ? 0 : 1) << o.err;
    const std::string headline = c.failure.empty()
                                     ? "[OK] Converted '" + input + "' -> out/arm.urdf\n"
                                     : "[FAIL] Converted '" + input + "' -> out/arm.urdf (" + c.failure + ")\n";
    EXPECT_TRUE(o.out.starts_with(headline)) << o.out;
    EXPECT_EQ(o.err, c.err);
    for (const std::string& line : c.console) EXPECT_NE(o.out.find(line), std::string::npos) << o.out;
    if (c.failure.empty()) {
      EXPECT_EQ(o.out.find("not written"), std::string::npos) << o.out;
    }
    const std::string details = util::read_text_file(fs::path(out_dir) / "arm.report.txt");
    EXPECT_TRUE(details.starts_with(headline)) << details;
  }
}

// The bundled sample asked for its MJCF with the physics worker behind a
// wrapper that does not exec it: the export fails, and the real conversion
// ends in [FAIL] and status 1 with the URDF written and no MJCF.
TEST(ConvertCommand, AnMjcfTheWorkerCouldNotWriteFailsTheRealConversion) {
  test_support::TempDir tmp;
  const fs::path worker = validate::physics_worker_path();
  if (!fs::exists(worker)) GTEST_SKIP() << "no physics worker at " << worker;
  const fs::path wrapper = tmp.write("wrapped_physics.sh", "#!/bin/sh\n\"" + worker.string() + "\" \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_exec, fs::perm_options::add);
  const test_support::ScopedEnv wrapped("VANTOREL_PHYSICS_WORKER", wrapper.string());
  const std::string input = (test_support::source_dir() / "examples/arm/arm.step").string();
  const std::string out_dir = (tmp.path() / "arm").string();
  const Outcome ran = run({input, "-o", out_dir, "--mjcf", "--no-log"}, pipeline::default_stages());
  if (ran.err.find("is not available in this build") != std::string::npos) GTEST_SKIP() << ran.err;
  EXPECT_EQ(ran.status, 1) << ran.err;
  EXPECT_TRUE(ran.out.starts_with("[FAIL] Converted '" + input + "' -> " + out_dir + "/arm.urdf (mjcf not written)\n"))
      << ran.out;
  EXPECT_TRUE(ran.err.starts_with("error: mjcf was asked for and not written: physics worker ended at start-up"))
      << ran.err;
  EXPECT_TRUE(fs::is_regular_file(fs::path(out_dir) / "arm.urdf"));
  EXPECT_FALSE(fs::exists(fs::path(out_dir) / "arm.mjcf.xml"));
}

// A wheeled base that does not drive by its drive file fails --verify,
// its figures on the console, whether the formats' round trip ran beside
// the drive or not; one that drives says so under the round trip's [OK].
TEST(ConvertCommand, VerifyFailsWhenTheBaseDoesNotDrive) {
  test_support::TempDir tmp;
  const std::string input = tmp.write("rover.stl", "solid rover\n").string();
  const Json fights = Json::parse(R"({"available": true, "ok": false, "config": "arm_diff_drive.yaml",
      "rolled_m": 0.855, "forward_m": 0.615, "forward_yaw_deg": -16.04, "turn_yaw_deg": 16.2,
      "problems": ["driven forward, the base moved 0.615 m of the 0.855 m its wheels rolled"]})");
  Json drives = fights;
  drives["ok"] = true;
  drives["forward_m"] = 0.852;
  drives["forward_yaw_deg"] = 0.0;
  drives["problems"] = Json::array();
  const Json formats = Json::parse(R"({"ok": true, "reference": {"format": "urdf", "ok": true, "available": true},
      "others": [], "notes": []})");
  Json with_formats = formats;
  with_formats["ok"] = false;
  with_formats["drive"] = fights;
  const std::string fight_line =
      "  drive:     [FAIL] forward 0.615 m of 0.855 m rolled, yaw -16.0\u00b0; left turn 16.2\u00b0 "
      "(arm_diff_drive.yaml)\n"
      "             - driven forward, the base moved 0.615 m of the 0.855 m its wheels rolled\n";
  Json passing = formats;
  passing["drive"] = drives;
  const struct {
    const char* what;
    Json roundtrip;
    int status;
    std::string lines;
  } cases[] = {
      {"beside the formats", with_formats, 1, "\n  roundtrip: [FAIL] urdf=ok; the drive check failed\n" + fight_line},
      {"alone", Json{{"ok", false}, {"drive", fights}}, 1, "\n" + fight_line},
      {"driving", passing, 0,
       "\n  roundtrip: [OK]\n  drive:     [OK] forward 0.852 m of 0.855 m rolled, yaw 0.0\u00b0; left turn "
       "16.2\u00b0 (arm_diff_drive.yaml)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConversionResult result = base_result();
    result.roundtrip = c.roundtrip;
    // Each into a folder of its own: a second conversion keeps the first's files.
    const std::vector<std::string> verify = {input, "-o", (tmp.path() / c.what).string(), "--no-log",
                                             "--no-review", "--verify"};
    const Outcome outcome = run(verify, fake_stages(result));
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_NE(outcome.out.find(c.lines), std::string::npos) << outcome.out;
  }
}

// The bundled sample through the real stages: the report's frame and the
// package files. Skipped while this build lacks a conversion stage.
TEST(ConvertCommand, BundledSampleConvertsWithItsReport) {
  test_support::TempDir tmp;
  const std::string input = (test_support::source_dir() / "examples/arm/arm.step").string();
  const std::string out_dir = (tmp.path() / "demo").string();
  const Outcome ran = run({input, "-o", out_dir}, pipeline::default_stages());
  if (ran.err.find("is not available in this build") != std::string::npos) GTEST_SKIP() << ran.err;
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::vector<std::string> lines;
  std::istringstream text(ran.out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 7u) << ran.out;
  EXPECT_EQ(lines[0], "[OK] Converted '" + input + "' -> " + out_dir + "/arm.urdf");
  // The fixed arm merges into the turret: one link per rigid group, and the
  // base welded to the world's link.
  EXPECT_TRUE(lines[1].starts_with("  links: 4  joints: 3")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("  root:    'base' welded to the world")) << lines[2];
  // Every joint, with the gate's word on it, is in the report file.
  const std::string details = util::read_text_file(fs::path(out_dir) / "arm.report.txt");
  EXPECT_NE(details.find("\n  confidence: "), std::string::npos) << details;
  EXPECT_NE(details.find("\n  joints: 2 total, "), std::string::npos) << details;
  for (const char* file : {"arm.urdf", "arm.zip", "arm.provenance.json"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::path(out_dir) / file)) << file;
  }
  const std::string report_line = "    report:  " + out_dir + "/arm.report.txt  (every joint, check and note)";
  if (fs::is_regular_file(fs::path(out_dir) / "arm.review.json")) {
    EXPECT_EQ(lines[lines.size() - 4], "    package: " + out_dir + "/arm.zip");
    EXPECT_EQ(lines[lines.size() - 3], "    review:  " + out_dir + "/arm.review.json");
    EXPECT_EQ(lines[lines.size() - 2], report_line);
  } else {
    // This build has no review document: the list ends with the report
    // file and never names the missing one.
    EXPECT_EQ(lines.back(), report_line);
    EXPECT_EQ(ran.out.find("review:  "), std::string::npos);
  }
}

// A glTF scene of boxes, one node per entry: a unit box scaled and moved,
// or (`nan`) a box whose every coordinate is NaN; its buffer is written as
// `dir`/boxes.bin.
struct BoxNode {
  std::string name;
  std::array<double, 3> scale;
  std::array<double, 3> translation;
  bool nan = false;
};
std::string box_scene(const std::vector<BoxNode>& nodes, const fs::path& dir) {
  std::vector<float> corners;
  for (const bool nan : {false, true}) {
    for (int i = 0; i < 8; ++i) {
      for (int axis = 0; axis < 3; ++axis) {
        corners.push_back(nan ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>((i >> axis) & 1));
      }
    }
  }
  const std::uint32_t faces[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                   2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  std::string bytes(reinterpret_cast<const char*>(corners.data()), corners.size() * sizeof(float));
  bytes.append(reinterpret_cast<const char*>(faces), sizeof faces);
  util::write_text_file(dir / "boxes.bin", bytes);
  const auto positions = [](int offset) {
    return Json{{"bufferView", 0}, {"byteOffset", offset}, {"componentType", 5126}, {"count", 8}, {"type", "VEC3"},
                {"min", {0, 0, 0}}, {"max", {1, 1, 1}}};
  };
  Json doc = {{"asset", {{"version", "2.0"}}},
              {"scene", 0},
              {"scenes", {{{"nodes", Json::array()}}}},
              {"nodes", Json::array()},
              {"meshes",
               {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"indices", 2}}}}},
                {{"primitives", {{{"attributes", {{"POSITION", 1}}}, {"indices", 2}}}}}}},
              {"accessors",
               {positions(0), positions(96), {{"bufferView", 1}, {"componentType", 5125}, {"count", 36}, {"type", "SCALAR"}}}},
              {"bufferViews",
               {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 192}}, {{"buffer", 0}, {"byteOffset", 192}, {"byteLength", 144}}}},
              {"buffers", {{{"byteLength", bytes.size()}, {"uri", "boxes.bin"}}}}};
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    doc["scenes"][0]["nodes"].push_back(k);
    doc["nodes"].push_back({{"name", nodes[k].name}, {"mesh", nodes[k].nan ? 1 : 0}, {"scale", nodes[k].scale},
                            {"translation", nodes[k].translation}});
  }
  return doc.dump();
}

// Parts of the input that make no link are said on the console and in the
// report with why, and the robot is converted from the rest, in its size.
TEST(ConvertCommand, PartsLeftOutAreSaidOnTheConsole) {
  test_support::TempDir tmp;
  const fs::path input = tmp.write(
      "robot.gltf", box_scene({{"base", {0.1, 0.1, 0.05}, {0, 0, 0}},
                               {"arm", {0.02, 0.02, 0.2}, {0.04, 0.04, 0.05}},
                               {"flat", {0, 0, 0}, {0, 0, 0.3}},
                               {"nanpart", {1, 1, 1}, {0, 0, 0}, true},
                               {"far", {0.05, 0.05, 0.05}, {1e7, 0, 0}}},
                              tmp.path()));
  const std::string out_dir = (tmp.path() / "out").string();
  const Outcome ran = run({input.string(), "-o", out_dir, "--no-log", "--no-zip"}, pipeline::default_stages());
  if (ran.err.find("is not available in this build") != std::string::npos) GTEST_SKIP() << ran.err;
  ASSERT_EQ(ran.status, 0) << ran.err;
  const std::string empty = "[WARNING] 2 part(s) left out, with no geometry to keep: flat (its node's transform "
                            "flattens it (a zero scale)), nanpart (no vertex of its mesh is a finite number)";
  const std::string stray = "[WARNING] 1 part(s) left out, far from the rest of the assembly: far (lies 1e+07 from "
                            "the rest, over 1000x the largest part (0.20199))";
  EXPECT_NE(ran.out.find("    - " + empty.substr(0, 100)), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("    - " + stray.substr(0, 100)), std::string::npos) << ran.out;
  const std::string report = util::read_text_file(fs::path(out_dir) / "robot.report.txt");
  EXPECT_NE(report.find(empty + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find(stray + "\n"), std::string::npos) << report;
  // The stray no longer makes the robot look kilometres wide: no size
  // warning, and the units line gives the size of what was kept.
  EXPECT_EQ(ran.out.find("[WARNING] the robot is"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("as it declares (glTF, whose unit is the metre): 0.287 m across"), std::string::npos)
      << ran.out;
  const std::string urdf = util::read_text_file(fs::path(out_dir) / "robot.urdf");
  for (const char* link : {"base", "arm"}) EXPECT_NE(urdf.find("<link name=\"" + std::string(link) + "\""), std::string::npos);
  for (const char* link : {"flat", "nanpart", "far"}) EXPECT_EQ(urdf.find("<link name=\"" + std::string(link) + "\""), std::string::npos);
}

// A ground plane exported under the robot is said to be left out as a floor,
// and the robot stands on its own base at its own size: the floor is no root
// its base would hang from, and its width swells no length.
TEST(ConvertCommand, AFloorUnderTheRobotIsSaidAndLeftOut) {
  test_support::TempDir tmp;
  const fs::path input =
      tmp.write("robot.gltf", box_scene({{"base", {0.1, 0.1, 0.05}, {0, 0, 0}},
                                         {"arm", {0.02, 0.02, 0.2}, {0.04, 0.04, 0.05}},
                                         {"ground", {1.5, 1.5, 0.01}, {-0.7, -0.7, -0.01}}},
                                        tmp.path()));
  const std::string out_dir = (tmp.path() / "out").string();
  const Outcome ran = run({input.string(), "-o", out_dir, "--no-log", "--no-zip"}, pipeline::default_stages());
  if (ran.err.find("is not available in this build") != std::string::npos) GTEST_SKIP() << ran.err;
  ASSERT_EQ(ran.status, 0) << ran.err;
  const std::string floor = "[WARNING] 1 part(s) left out as a floor or ceiling: ground (a slab with every other part "
                            "to one side of it, 15x as wide as they are: a floor, ground plane or ceiling, no part of "
                            "the robot)";
  EXPECT_NE(ran.out.find("    - " + floor.substr(0, 100)), std::string::npos) << ran.out;
  const std::string report = util::read_text_file(fs::path(out_dir) / "robot.report.txt");
  EXPECT_NE(report.find(floor + "\n"), std::string::npos) << report;
  EXPECT_NE(ran.out.find("root:    'base' welded to the world"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("as it declares (glTF, whose unit is the metre): 0.287 m across"), std::string::npos)
      << ran.out;
  const std::string urdf = util::read_text_file(fs::path(out_dir) / "robot.urdf");
  EXPECT_EQ(urdf.find("<link name=\"ground\""), std::string::npos) << urdf;
}

// One rule said once: for the bundled GLB the console, the report file and
// the review document name the same cutoffs, those the gate applied, and
// each joint's decision is the same in the three.
TEST(ConvertCommand, TheBundledGlbNamesTheCutoffItAppliedEverywhere) {
  test_support::TempDir tmp;
  const std::string input = (test_support::source_dir() / "examples/arm/arm.glb").string();
  const std::string out_dir = (tmp.path() / "demo").string();
  const Outcome ran = run({input, "-o", out_dir, "--no-zip", "--no-log"}, pipeline::default_stages());
  if (ran.err.find("is not available in this build") != std::string::npos) GTEST_SKIP() << ran.err;
  ASSERT_EQ(ran.status, 0) << ran.err;
  const review::ReviewDocument doc = review::load(fs::path(out_dir) / "arm.review.json");
  const review::GateSummary recorded = review::GateSummary::from_dict(doc.gate_summary);
  const std::string rule = recorded.rule();
  ASSERT_FALSE(recorded.decisions.empty());
  // Every decision judged at a cutoff names it, and where any finite
  // cutoff was applied the summary's threshold is one of them: never a
  // cutoff no joint met.
  bool threshold_applied = false, any_finite = false;
  for (const review::JointGate& d : recorded.decisions) {
    SCOPED_TRACE(d.child);
    if (d.cutoff) threshold_applied = threshold_applied || util::py_round(*d.cutoff, 4) == recorded.threshold;
    any_finite = any_finite || (d.cutoff && std::isfinite(*d.cutoff));
    EXPECT_EQ(d.status == "auto", d.cutoff && d.confidence >= *d.cutoff);
  }
  EXPECT_EQ(threshold_applied, any_finite) << doc.gate_summary.dump();
  EXPECT_NE(ran.out.find("\n  gate:    " + std::to_string(recorded.num_auto()) + " auto-accepted (" + rule + ")\n"),
            std::string::npos)
      << rule << "\n" << ran.out;
  const std::string details = util::read_text_file(fs::path(out_dir) / "arm.report.txt");
  EXPECT_NE(details.find("\n  confidence: " + recorded.summary() + "\n"), std::string::npos)
      << recorded.summary() << "\n" << details;
}

// A real quadruped through the real stages: the console report stays one
// screen, names every folder the conversion wrote and no joint twice; the
// report file holds each joint once.
TEST(ConvertCommand, AnymalsReportIsOneScreenNamingEveryFolder) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const fs::path robots = shared / "robots";
  test_support::TempDir tmp;
  const auto scene = test_support::build_robot_scene(robots / "anymal_c_simple_description/urdf/anymal.urdf", robots);
  const fs::path glb = tmp.path() / "anymal.glb";
  test_support::save_scene_glb(scene, glb);
  const std::string out_dir = (tmp.path() / "out").string();
  const Outcome ran = run({glb.string(), "-o", out_dir, "--no-log"}, pipeline::default_stages());
  if (ran.err.find("is not available in this build") != std::string::npos) GTEST_SKIP() << ran.err;
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::vector<std::string> lines;
  std::istringstream text(ran.out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  EXPECT_LT(lines.size(), 40u) << ran.out;
  for (const std::string& line : lines) EXPECT_LE(line.size(), 200u) << line;
  // Every folder written, the robot's mesh folder inside meshes/ included.
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(out_dir)) {
    if (!entry.is_directory()) continue;
    if (entry.path().filename() != "meshes") folders.push_back(entry.path());
    if (entry.path().filename() != "meshes") continue;
    for (const auto& inner : fs::directory_iterator(entry.path())) {
      if (inner.is_directory()) folders.push_back(inner.path());
    }
  }
  for (const fs::path& folder : folders) {
    EXPECT_NE(ran.out.find(" " + folder.string() + "/"), std::string::npos) << folder << "\n" << ran.out;
  }
  std::printf("%s", ran.out.c_str());
  EXPECT_GE(folders.size(), 2u);
  const std::string details = util::read_text_file(fs::path(out_dir) / "anymal.report.txt");
  for (const auto& joint : scene.joints) {
    EXPECT_EQ(ran.out.find(" -> " + joint.child), std::string::npos) << joint.child;
    const std::size_t first = details.find(" -> " + joint.child + " ");
    if (first != std::string::npos) {
      EXPECT_EQ(details.find(" -> " + joint.child + " ", first + 1), std::string::npos) << joint.child;
    }
  }
}

// An empty output directory is the working directory, as for Python's Path("").
TEST(ConvertCommand, EmptyOutputDirectoryIsTheWorkingDirectory) {
  test_support::TempDir tmp;
  test_support::ScopedCwd cwd(tmp.path());
  const std::string input = (test_support::source_dir() / "examples/arm/arm.glb").string();
  const Outcome ran = run({input, "-o", "", "--no-zip"}, pipeline::default_stages());
  if (ran.err.find("is not available in this build") != std::string::npos) GTEST_SKIP() << ran.err;
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.out.starts_with("[OK] Converted '" + input + "' -> arm.urdf\n")) << ran.out;
  for (const char* file : {"arm.urdf", "arm.original.glb", "arm.provenance.json"}) {
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / file)) << file;
  }
  EXPECT_TRUE(fs::is_directory(tmp.path() / "meshes"));
}

TEST(ConvertProgress, StepLinesOnlyForConversionsOverASecond) {
  double now = 0.0;
  const SecondsClock clock = [&now] { return now; };
  std::ostringstream quick_err;
  Progress quick(ProgressMode::Lines, quick_err, clock);
  quick.step("loading");
  now = 0.4;
  quick.step("finish");
  now = 0.9;
  quick.done();
  EXPECT_EQ(quick_err.str(), "");

  now = 0.0;
  std::ostringstream slow_err;
  Progress slow(ProgressMode::Lines, slow_err, clock);
  slow.step("loading");
  now = 0.5;
  slow.step("joint derivation");
  now = 1.75;
  slow.step("finish");
  // The waiting lines come out as soon as the run has taken a second.
  EXPECT_EQ(slow_err.str(), "progress: loading 0.50 s\nprogress: joint derivation 1.25 s\n");
  now = 2.0;
  slow.done();
  EXPECT_EQ(slow_err.str(),
            "progress: loading 0.50 s\nprogress: joint derivation 1.25 s\nprogress: finish 0.25 s\n"
            "progress: total 2.00 s\n");

  std::ostringstream off_err;
  Progress off(ProgressMode::Off, off_err, clock);
  off.step("loading");
  now = 10.0;
  off.done();
  EXPECT_EQ(off_err.str(), "");
  // Standard error is not a terminal under the test runner.
  {
    test_support::ScopedEnv unset("VANTOREL_PROGRESS", std::nullopt);
    EXPECT_EQ(progress_mode(false), ProgressMode::Off);
  }
  test_support::ScopedEnv asked("VANTOREL_PROGRESS", "1");
  EXPECT_EQ(progress_mode(false), ProgressMode::Lines);
  EXPECT_EQ(progress_mode(true), ProgressMode::Off);
  test_support::ScopedEnv refused("VANTOREL_PROGRESS", "0");
  EXPECT_EQ(progress_mode(false), ProgressMode::Off);
}

TEST(ConvertProgress, LiveLineShowsTheRunningStepOnATerminal) {
  double now = 0.0;
  std::ostringstream err;
  Progress live(ProgressMode::Live, err, [&now] { return now; }, false);
  live.step("loading");
  now = 0.5;
  live.tick();
  EXPECT_EQ(err.str(), "");  // within the first second
  now = 3.0;
  live.tick();
  EXPECT_EQ(err.str(), "\r\033[Kprogress: loading 3.00 s");
  now = 3.5;
  live.step("finish");
  EXPECT_EQ(err.str(), "\r\033[Kprogress: loading 3.00 s\r\033[Kprogress: loading 3.50 s\n");
  now = 4.0;
  live.done();
  EXPECT_EQ(err.str(),
            "\r\033[Kprogress: loading 3.00 s\r\033[Kprogress: loading 3.50 s\nprogress: finish 0.50 s\n"
            "progress: total 4.00 s\n");
}

// The report is written after the output is in place: whatever keeps it
// from its file never reads as a failed conversion. A file that cannot be
// written leaves the details on the console, once; details that cannot be
// made are said as a report missing beside a written output.
TEST(ConvertReport, AReportThatCannotBeWrittenLeavesTheOutputStanding) {
  struct Case {
    const char* label;
    bool folder_in_the_way;
    bool details_fail;
    bool written;
    std::string out;
    std::string err_head;
  };
  const Case cases[] = {
      {"written", false, false, true, "", ""},
      {"a folder where the file goes", true, false, false, "  details\n", "warning: the report file was not written ("},
      {"details that cannot be made", false, true, false, "",
       "warning: the report could not be made (no joints); the output is written, no report file with it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir tmp;
    const std::filesystem::path path = tmp.path() / "arm.report.txt";
    if (c.folder_in_the_way) std::filesystem::create_directories(path);
    std::ostringstream out, err;
    const auto details = [&](std::ostream& text) {
      text << "  details\n";
      if (c.details_fail) throw std::runtime_error("no joints");
    };
    const std::optional<std::filesystem::path> written = write_report_file(path, details, out, err);
    EXPECT_EQ(written.has_value(), c.written);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_TRUE(err.str().starts_with(c.err_head)) << err.str();
    if (c.written) {
      EXPECT_EQ(util::read_text_file(path), "  details\n");
    }
  }
}

}  // namespace
}  // namespace vantorel::cli
