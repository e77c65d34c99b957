#include "vantorel/cli/convert_command.h"

#include <cstddef>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "vantorel/cli/handlers.h"
#include "vantorel/cli/report.h"
#include "vantorel/errors.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/pipeline/stages.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::cli {
namespace {

// "true" and "false" force a choice; anything else leaves it to the conversion.
std::optional<bool> tri_state(const std::string& word) {
  if (word == "true") return true;
  if (word == "false") return false;
  return std::nullopt;
}

// A value that counts as present: set and not empty.
bool present(const std::optional<Json>& value) { return value && !value->is_null() && !value->empty(); }
bool present(const Json& value) { return !value.is_null() && !value.empty(); }

std::string path_text(const models::Path& path) { return util::pure_path_text(path); }

void print_paths(const Args& args, const models::ConversionResult& result, std::ostream& out) {
  if (result.sdf_path) out << "  sdf:     " << path_text(*result.sdf_path) << "\n";
  if (result.mjcf_path) {
    out << "  mjcf:    " << path_text(*result.mjcf_path) << "\n";
  } else if (args.flag("mjcf")) {
    out << "  mjcf:    skipped (install 'mujoco' to enable MJCF export)\n";
  }
  // The stage is written as text by this library, so USD is never skipped.
  if (result.usd_path) out << "  usd:     " << path_text(*result.usd_path) << "\n";
  if (result.drake_path) out << "  drake:   " << path_text(*result.drake_path) << "\n";
  if (result.world_path) out << "  world:   " << path_text(*result.world_path) << "\n";
}

std::string check_verdict(const Json& check) {
  if (check.at("ok").get<bool>()) return "ok";
  return check.at("available").get<bool>() ? "BAD" : "skip";
}

void print_motion(const Json& report, std::ostream& out) {
  if (!report.is_object() || !report.contains("checks")) return;
  std::string checks;
  for (const Json& check : report.at("checks")) {
    checks += (checks.empty() ? "" : ", ") + check.at("format").get<std::string>() + "=" +
              (check.at("ok").get<bool>() ? (check.at("available").get<bool>() ? "ok" : "skip") : "BAD");
  }
  out << "  motion:    [" << (report.at("ok").get<bool>() ? "OK" : "FAIL") << "] " << checks
      << " (settle 2 s under gravity, each joint driven)\n";
  // What was measured, not only the verdict: the fastest joint of the settle
  // (hinges in rad/s, slides in m/s) and how many joints the drive moved.
  for (const Json& check : report.at("checks")) {
    if (!check.contains("joints") || check.at("joints").empty()) continue;
    const Json* fastest = nullptr;
    std::size_t moved = 0;
    for (const Json& joint : check.at("joints")) {
      if (!joint.at("locked").get<bool>()) ++moved;
      if (fastest == nullptr || joint.at("peak_speed").get<double>() > fastest->at("peak_speed").get<double>()) {
        fastest = &joint;
      }
    }
    out << "             " << check.at("format").get<std::string>() << ": settle peak "
        << util::format_fixed(fastest->at("peak_speed").get<double>(), 1)
        << (fastest->at("type").get<std::string>() == "slide" ? " m/s" : " rad/s") << " ('"
        << fastest->at("name").get<std::string>() << "'), " << moved << "/" << check.at("joints").size()
        << " joints move when driven\n";
  }
}

void print_roundtrip(const Json& report, std::ostream& out) {
  std::string checks = report.at("reference").at("format").get<std::string>() + "=" +
                       check_verdict(report.at("reference"));
  for (const Json& check : report.at("others")) {
    checks += ", " + check.at("format").get<std::string>() + "=" + check_verdict(check);
  }
  out << "  roundtrip: [" << (report.at("ok").get<bool>() ? "OK" : "FAIL") << "] " << checks << "\n";
  if (report.contains("motion")) print_motion(report.at("motion"), out);
  for (const Json& note : report.at("notes")) out << "             - " << util::py_str(note) << "\n";
}

void print_loops(const models::ConversionResult& result, std::ostream& out) {
  std::string pairs;
  for (const auto& loop : result.loop_joints) pairs += (pairs.empty() ? "" : ", ") + loop.parent + "<->" + loop.child;
  out << "  loops:   " << result.loop_joints.size() << " closed-loop joint(s) cut for URDF (" << pairs << ")\n";
  if (!result.sdf_path) out << "           re-run with --sdf to keep them (URDF is tree-only)\n";
}

void print_template(const Json& report, std::ostream& out) {
  out << "  template [" << util::py_str(report.at("template_name"))
      << "]: " << (report.at("ok").get<bool>() ? "OK" : "MISMATCH") << "  counts=" << util::py_str(report.at("counts"))
      << "\n";
  for (const Json& issue : report.at("issues")) out << "    - " << util::py_str(issue) << "\n";
}

void print_schema(const Json& report, const std::optional<std::string>& robot_class, std::ostream& out) {
  const Json matched = report.value("matched", Json());
  if (present(matched)) {
    const bool confident = report.value("confident", false);
    out << "  schema [" << util::py_str(matched) << "]: score " << util::format_fixed(report.value("score", 0.0), 2)
        << " " << (confident ? "confident" : "low-confidence (not applied)") << "\n";
    const Json applied = report.value("applied", Json());
    if (!present(applied)) return;
    out << "    applied: promoted " << util::py_str(applied.at("promoted")) << ", refined "
        << util::py_str(applied.at("refined")) << ", limits filled " << util::py_str(applied.at("limits_filled"))
        << ", actuated " << util::py_str(applied.at("actuated_set")) << "\n";
    const Json dof = applied.value("dof_check", Json::object());
    if (present(dof) && !dof.value("ok", true)) {
      for (const Json& issue : dof.value("issues", Json::array())) out << "    - DOF: " << util::py_str(issue) << "\n";
    }
  } else if (robot_class && !robot_class->empty()) {
    out << "  schema: no archetype matched '" << *robot_class << "'\n";
  }
}

void print_sim_repair(const Json& report, std::ostream& out) {
  const Json actions = report.value("actions", Json::array());
  std::string listed;
  for (const Json& action : actions) {
    listed += (listed.empty() ? "" : ", ") + util::py_str(action.at("child")) + ":" + util::py_str(action.at("action"));
  }
  out << "  sim-repair: " << actions.size() << " fix(es) [" << listed << "], "
      << util::py_str(report.value("remaining_failures", Json(0))) << " still flagged\n";
}

void print_vlm(const std::optional<Json>& report, bool asked, std::ostream& out) {
  if (present(report)) {
    if (report->value("available", false)) {
      auto count = [&](const char* key) { return util::py_str(report->value(key, Json(0))); };
      out << "  vlm (Claude " << util::py_str(report->value("model", Json("?"))) << "): " << count("calls")
          << " call/" << count("images") << " img -> agree " << count("agree") << ", adopted " << count("adopted")
          << ", limits " << count("limits_filled") << ", intent " << count("intent_filled") << "\n";
    } else {
      out << "  vlm: unavailable (" << util::py_str(report->value("error", Json("disabled"))) << ")\n";
    }
  } else if (asked) {
    out << "  vlm: unavailable (set VANTOREL_USE_VLM=1 and ANTHROPIC_API_KEY)\n";
  }
}

}  // namespace

pipeline::PipelineOptions convert_options(const Args& args) {
  pipeline::PipelineOptions options;
  options.robot_name = args.optional_text("name");
  options.collision = !args.flag("no_collision");
  options.coacd_threshold = args.real("threshold");
  options.max_pieces = args.integer("max_pieces");
  options.write_zip = !args.flag("no_zip");
  options.log_dataset = !args.flag("no_log");
  options.write_review = !args.flag("no_review");
  options.simplify_meshes = args.flag("simplify");
  options.max_faces = args.integer("max_faces");
  options.ignore_fasteners = !args.flag("keep_fasteners");
  const std::string& collision = args.text("collision");
  options.collision_primitive = collision == "primitive";
  options.collision_detailed = collision == "coacd";
  options.export_ros2 = args.flag("ros2");
  options.export_sdf = args.flag("sdf");
  options.export_usd = args.flag("usd");
  options.export_mjcf = args.flag("mjcf");
  options.export_drake = args.flag_or("drake", false);
  options.export_world = args.flag("world");
  options.export_moveit = tri_state(args.text("moveit"));
  options.export_gazebo_control = args.flag("gazebo_control");
  options.material = args.optional_text("material");
  options.verify_roundtrip = args.flag("verify");
  options.template_ = args.optional_text("template");
  options.robot_class = args.optional_text_or_none("robot_class");
  options.static_base = args.has("static_base") ? tri_state(args.text("static_base")) : std::nullopt;
  options.use_schema = !args.flag_or("no_schema", false);
  options.sim_repair = args.flag_or("sim_repair", false);
  options.vlm_assist = args.flag("vlm");
  options.consolidate_subassemblies = !args.flag_or("no_consolidate_subassemblies", false);
  options.subassembly_gate_max_confidence =
      args.has("subassembly_gate_max_confidence") ? args.real("subassembly_gate_max_confidence") : 0.84;
  if (args.has("max_parts")) options.max_parts = args.integer("max_parts");
  if (args.has("max_file_mb")) options.max_file_mb = args.real("max_file_mb");
  options.orient_up = !args.flag_or("no_orient", false);
  return options;
}

pipeline::PipelineOptions format_options(const Args& args, const Json& extra) {
  for (const char* field : {"export_sdf", "export_usd", "export_mjcf", "export_drake"}) {
    if (extra.contains(field)) {
      throw std::invalid_argument(std::string("format_options() got multiple values for '") + field + "'");
    }
  }
  pipeline::PipelineOptions options;
  options.export_sdf = args.flag_or("sdf", false);
  options.export_usd = args.flag_or("usd", false);
  options.export_mjcf = args.flag_or("mjcf", false);
  options.export_drake = args.flag_or("drake", false);
  return pipeline::replace(options, extra);
}

bool verification_failed(const models::ConversionResult& result) {
  const auto failed = [](const std::optional<Json>& report) {
    return present(report) && !report->value("ok", true);
  };
  return failed(result.roundtrip);
}

namespace {

// The conversion's headline, the same on the console and in the report file.
void print_headline(const Args& args, const models::ConversionResult& result, std::ostream& out) {
  // A conversion whose files do not stand up to the checks asked for is
  // not reported as a success.
  const bool failed = args.flag("verify") && verification_failed(result);
  out << (failed ? "[FAIL]" : "[OK]") << " Converted '" << args.text("input") << "' -> "
      << path_text(result.urdf_path) << (failed ? " (verification failed)" : "") << "\n";
}

// "N revolute, M fixed, ...": the joints by kind, in the kinds' own order.
std::string joints_by_kind(const std::vector<models::JointPrediction>& joints) {
  std::map<int, std::size_t> counts;
  for (const auto& joint : joints) ++counts[static_cast<int>(joint.kind)];
  std::string text;
  for (const auto& [kind, n] : counts) {
    text += (text.empty() ? "" : ", ") + std::to_string(n) + " " +
            std::string(models::to_string(static_cast<models::JointKind>(kind)));
  }
  return text;
}

// The link no joint enters (the first such parent), else none.
std::optional<std::string> root_link(const std::vector<models::JointPrediction>& joints) {
  std::set<std::string> children;
  for (const auto& joint : joints) children.insert(joint.child);
  for (const auto& joint : joints) {
    if (!children.contains(joint.parent)) return joint.parent;
  }
  return std::nullopt;
}

// One console line: long notes are cut, the whole text is in the report.
std::string clipped(const std::string& line) {
  constexpr std::size_t kWidth = 150;
  if (line.size() <= kWidth) return line;
  std::size_t cut = kWidth;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
  return line.substr(0, cut) + " ...";
}

// The notes of one kind ("[INFO]" ones are what the conversion assumed),
// at most kShown on the console.
void print_notes(const std::vector<std::string>& notes, const char* label, std::ostream& out) {
  constexpr std::size_t kShown = 4;
  if (notes.empty()) return;
  out << "  " << label << " (" << notes.size() << "):\n";
  for (std::size_t i = 0; i < notes.size() && i < kShown; ++i) out << "    - " << clipped(notes[i]) << "\n";
  if (notes.size() > kShown) out << "    ... " << notes.size() - kShown << " more in the report\n";
}

// The drive controller's files of a base that drives on wheel pairs: the
// parameter file written beside the URDF, and the package's controllers.yaml
// when it runs the diff-drive controller.
void print_drive(const models::ConversionResult& result, std::ostream& out) {
  if (!result.drive_pairs.empty()) {
    out << "    drive:   "
        << path_text(std::filesystem::path(result.urdf_path).parent_path() / (result.robot_name + "_diff_drive.yaml"))
        << "\n";
  }
  if (!result.ros2_package_path) return;
  const std::filesystem::path controllers = std::filesystem::path(*result.ros2_package_path) / "config" /
                                            "controllers.yaml";
  std::error_code error;
  if (!std::filesystem::is_regular_file(controllers, error)) return;
  try {
    if (util::read_text_file(controllers).find("diff_drive_controller/DiffDriveController") != std::string::npos) {
      out << "    control: " << path_text(controllers) << "  (diff_drive_controller)\n";
    }
  } catch (const std::exception&) {
    // A file that cannot be read is not claimed.
  }
}

void print_written(const Args& args, const models::ConversionResult& result, std::ostream& out) {
  out << "  written:\n";
  out << "    urdf:    " << path_text(result.urdf_path) << "\n";
  out << "    meshes:  " << path_text(result.mesh_dir) << "/\n";
  const std::pair<const char*, const std::optional<models::Path>*> files[] = {
      {"sdf:     ", &result.sdf_path},   {"mjcf:    ", &result.mjcf_path},  {"usd:     ", &result.usd_path},
      {"drake:   ", &result.drake_path}, {"world:   ", &result.world_path}};
  for (const auto& [label, path] : files) {
    if (*path) out << "    " << label << path_text(**path) << "\n";
  }
  if (result.ros2_package_path) {
    out << "    ros2:    " << path_text(*result.ros2_package_path) << "/"
        << (args.flag("ros2") ? "" : "  (not asked for: it carries the MoveIt config)") << "\n";
  }
  print_drive(result, out);
  if (result.moveit_config_path) {
    out << "    moveit:  " << path_text(*result.moveit_config_path) << "/"
        << (args.text("moveit") == "true" ? "" : "  (for its chain by default; --moveit false leaves it out)") << "\n";
  }
  const std::string output = args.text("output");
  if (!args.flag("no_zip")) {
    out << "    package: " << path_text(std::filesystem::path(output) / (result.robot_name + ".zip")) << "\n";
  }
  if (!args.flag("no_review")) {
    out << "    review:  " << path_text(pipeline::review_path_for(output, result.robot_name)) << "\n";
  }
}

}  // namespace

std::filesystem::path report_path_for(const std::filesystem::path& out_dir, const std::string& robot_name) {
  return util::contained_path(out_dir, robot_name + ".report.txt");
}

void print_convert_details(const Args& args, const models::ConversionResult& result, std::ostream& out) {
  print_headline(args, result, out);
  out << "  links: " << result.num_links << "  joints: " << result.num_joints << "\n";
  print_frame_and_names(result, out);
  print_paths(args, result, out);
  if (present(result.roundtrip)) print_roundtrip(*result.roundtrip, out);
  if (!result.loop_joints.empty()) print_loops(result, out);
  if (present(result.template_report)) print_template(*result.template_report, out);
  if (present(result.schema_report)) print_schema(*result.schema_report, args.optional_text_or_none("robot_class"), out);
  if (present(result.sim_repair)) print_sim_repair(*result.sim_repair, out);
  print_vlm(result.vlm_report, args.flag("vlm"), out);

  const review::GateSummary gate = review::gate_joints(result.joints);
  out << "  confidence: " << gate.summary() << "\n";
  print_joint_report(result.joints, gate, out, true);
  print_validation(result, out);

  const std::string output = args.text("output");
  if (!args.flag("no_zip")) {
    out << "  package: " << path_text(std::filesystem::path(output) / (result.robot_name + ".zip")) << "\n";
  }
  if (!args.flag("no_review")) {
    const std::string review = path_text(pipeline::review_path_for(output, result.robot_name));
    out << "  review:  " << review << "\n";
    out << "           edit it (limits/intent), then: orvanel-urdf apply " << review << "\n";
  }
}

void print_convert_report(const Args& args, const models::ConversionResult& result, std::ostream& out,
                          const std::optional<std::filesystem::path>& details) {
  print_headline(args, result, out);
  const std::string kinds = joints_by_kind(result.joints);
  out << "  links: " << result.num_links << "  joints: " << result.num_joints
      << (kinds.empty() ? "" : " (" + kinds + ")") << "\n";
  // Where the robot's root frame went, and how it stands there.
  std::string root = "  root:    ";
  if (const auto link = root_link(result.joints)) root += "'" + *link + "' ";
  const Json* base = result.orientation && result.orientation->contains("base") ? &result.orientation->at("base") : nullptr;
  if (base != nullptr) {
    root += base->value("anchored", false) ? "welded to the world" : "free";
    if (const auto it = base->find("root_origin"); it != base->end() && it->is_array() && it->size() == 3) {
      root += ", frame at (" + util::format_fixed((*it)[0].get<double>(), 3, true) + ", " +
              util::format_fixed((*it)[1].get<double>(), 3, true) + ", " +
              util::format_fixed((*it)[2].get<double>(), 3, true) + ") m";
    }
  } else {
    root += "at the input's origin";
  }
  out << root << "\n";
  if (result.orientation && result.orientation->contains("summary")) {
    out << "  frame:   " << clipped(util::py_str(result.orientation->at("summary"))) << "\n";
  }
  if (!result.renamed.empty()) {
    out << "  renamed: " << result.renamed.size() << " part(s) (map in " << result.robot_name << ".names.json)\n";
  }
  if (!result.loop_joints.empty()) {
    out << "  loops:   " << result.loop_joints.size() << " closed-loop joint(s) cut for URDF"
        << (result.sdf_path ? " (kept in the SDF)" : " (re-run with --sdf to keep them)") << "\n";
  }
  if (present(result.roundtrip)) {
    out << "  roundtrip: [" << (result.roundtrip->value("ok", true) ? "OK" : "FAIL") << "]\n";
  }
  // A template asked for by name gets its verdict here, its issues in the report.
  if (present(result.template_report)) {
    std::ostringstream verdict;
    print_template(*result.template_report, verdict);
    const std::string text = verdict.str();
    out << text.substr(0, text.find('\n') + 1);
  }
  const review::GateSummary gate = review::gate_joints(result.joints);
  const std::size_t to_review = gate.review_decisions().size();
  out << "  review:  " << to_review << " of " << result.joints.size() << " joint(s) need a person ("
      << gate.num_review() << " geometry, " << gate.num_need_input() << " limits/intent)\n";
  std::vector<std::string> assumed, warnings;
  for (const std::string& line : result.validation_warnings) (line.starts_with("[INFO]") ? assumed : warnings).push_back(line);
  print_notes(assumed, "assumed", out);
  print_notes(warnings, "warnings", out);
  print_written(args, result, out);
  if (details) out << "    report:  " << path_text(*details) << "  (every joint, check and note)\n";
  if (!args.flag("no_review")) {
    out << "  next:    edit the review (limits/intent), then: orvanel-urdf apply "
        << path_text(pipeline::review_path_for(args.text("output"), result.robot_name)) << "\n";
  }
}

int run_convert(Args& args, const pipeline::Stages& stages, std::ostream& out, std::ostream& err,
                Progress& progress) {
  const pipeline::PipelineOptions options = convert_options(args);
  const pipeline::Stages hooked = progress.attach(stages);
  models::ConversionResult result;
  try {
    result = pipeline::convert(args.text("input"), args.text("output"), options, hooked);
    progress.done();
  } catch (const errors::VantorelError& e) {
    progress.done();
    err << "error [" << e.code() << "]: " << e.message() << std::endl;
    return 2;
  } catch (const std::exception& e) {
    progress.done();
    err << "error: conversion failed: " << e.what() << std::endl;
    return 1;
  }
  // The details go to a file beside the URDF; the console gets the summary.
  std::optional<std::filesystem::path> details;
  try {
    const std::filesystem::path path = report_path_for(args.text("output"), result.robot_name);
    std::ostringstream text;
    print_convert_details(args, result, text);
    util::write_text_file(path, text.str());
    details = path;
  } catch (const std::exception& e) {
    err << "warning: the report file was not written (" << e.what() << "); the details follow\n";
    print_convert_details(args, result, out);
  }
  print_convert_report(args, result, out, details);
  out << std::flush;
  if (args.flag("verify") && verification_failed(result)) {
    err << "error: verification failed: the written files do not behave as the robot would (see roundtrip and "
           "motion above)"
        << std::endl;
    return 1;
  }
  return 0;
}

int cmd_convert(Args& args) {
  Progress progress(progress_mode(false), std::cerr);
  return run_convert(args, pipeline::default_stages(), std::cout, std::cerr, progress);
}

}  // namespace vantorel::cli
