// The report of a finished conversion: the whole of it for the report file
// and the one-screen console summary, both read from the result and from
// what the run was asked to do (`ReportContext`), so a correction's
// re-export reports the same way.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <optional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/assemble/build_robot.h"
#include "vantorel/cli/convert_command.h"
#include "vantorel/cli/report.h"
#include "vantorel/finish/written_urdf.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/derive.h"
#include "vantorel/pipeline/review_stage.h"
#include "vantorel/pipeline/run_record.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/shell_quote.h"

namespace vantorel::cli {
namespace {

// A value that counts as present: set and not empty.
bool present(const std::optional<Json>& value) { return value && !value->is_null() && !value->empty(); }
bool present(const Json& value) { return !value.is_null() && !value.empty(); }

std::string path_text(const models::Path& path) { return util::pure_path_text(path); }

// The label of each output listed on a line of its own (nine characters);
// outputs without one are records beside the URDF.
constexpr std::pair<std::string_view, std::string_view> kWrittenLabels[] = {
    {"urdf", "urdf:    "},  {"meshes", "meshes:  "}, {"sdf", "sdf:     "},    {"world", "world:   "},
    {"mjcf", "mjcf:    "},  {"scene", "scene:   "},  {"usd", "usd:     "},    {"drake", "drake:   "},
    {"ros2", "ros2:    "},  {"moveit", "moveit:  "}, {"package", "package: "}, {"review", "review:  "},
    {"drive", "drive:   "}};

std::optional<std::string_view> written_label(std::string_view what) {
  for (const auto& [name, label] : kWrittenLabels) {
    if (name == what) return label;
  }
  return std::nullopt;
}

// Why an output asked for was not written, when its export failed: the
// failure the finish gave (a physics worker behind a wrapper that does not
// exec it is no missing MuJoCo).
std::optional<std::string> unwritten_why(const models::ConversionResult& result, std::string_view what) {
  for (const pipeline::UnwrittenOutput& output : pipeline::unwritten_outputs(result.validation_warnings)) {
    if (output.what == what) return output.why;
  }
  return std::nullopt;
}

void print_paths(const ReportContext& context, const models::ConversionResult& result, std::ostream& out) {
  if (result.sdf_path) out << "  sdf:     " << path_text(*result.sdf_path) << "\n";
  if (result.mjcf_path) {
    out << "  mjcf:    " << path_text(*result.mjcf_path) << "\n";
  } else if (const auto failure = unwritten_why(result, "mjcf")) {
    out << "  mjcf:    not written: " << *failure << "\n";
  } else if (context.mjcf) {
    out << "  mjcf:    skipped (install 'mujoco' to enable MJCF export)\n";
  }
  // The stage is written as text by this library, so USD is never skipped.
  if (result.usd_path) out << "  usd:     " << path_text(*result.usd_path) << "\n";
  if (result.drake_path) {
    out << "  drake:   " << path_text(*result.drake_path) << "\n";
  } else if (const auto failure = unwritten_why(result, "drake")) {
    out << "  drake:   not written: " << *failure << "\n";
  }
  if (result.world_path) out << "  world:   " << path_text(*result.world_path) << "\n";
}

// A check whose reader or worker was not there ran nothing: the round trip
// records it as ok, for it fails nothing, but it passed nothing either.
std::string check_verdict(const Json& check) {
  if (!check.at("available").get<bool>()) return "skip";
  return check.at("ok").get<bool>() ? "ok" : "BAD";
}

// "FAIL" for a failed line, "SKIP" for one of which no check ran, else "OK".
std::string line_verdict(bool ok, const std::vector<const Json*>& checks) {
  if (!ok) return "FAIL";
  const bool any_ran =
      std::any_of(checks.begin(), checks.end(), [](const Json* c) { return c->at("available").get<bool>(); });
  return any_ran ? "OK" : "SKIP";
}

std::vector<const Json*> format_checks(const Json& report) {
  std::vector<const Json*> checks = {&report.at("reference")};
  for (const Json& check : report.at("others")) checks.push_back(&check);
  return checks;
}

std::vector<const Json*> motion_checks(const Json& report) {
  std::vector<const Json*> checks;
  if (!report.contains("motion") || !report.at("motion").is_object() || !report.at("motion").contains("checks")) {
    return checks;
  }
  for (const Json& check : report.at("motion").at("checks")) checks.push_back(&check);
  return checks;
}

// Whether a format or a motion run of the round trip could not be checked.
bool anything_skipped(const Json& report) {
  std::vector<const Json*> checks = motion_checks(report);
  if (report.contains("reference")) {
    const auto formats = format_checks(report);
    checks.insert(checks.end(), formats.begin(), formats.end());
  }
  return std::any_of(checks.begin(), checks.end(), [](const Json* c) { return !c->at("available").get<bool>(); });
}

std::string verdicts(const std::vector<const Json*>& checks) {
  std::string text;
  for (const Json* check : checks) {
    text += (text.empty() ? "" : ", ") + check->at("format").get<std::string>() + "=" + check_verdict(*check);
  }
  return text;
}

void print_motion(const Json& report, std::ostream& out) {
  if (!report.is_object() || !report.contains("checks")) return;
  std::vector<const Json*> checks;
  for (const Json& check : report.at("checks")) checks.push_back(&check);
  out << "  motion:    [" << line_verdict(report.at("ok").get<bool>(), checks) << "] " << verdicts(checks)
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

// The drive of a wheeled base by its configuration, with what was measured:
// how far it went of what its wheels rolled and how it yawed, and its turn.
void print_drive(const Json& drive, std::ostream& out) {
  if (!drive.value("available", true)) {
    out << "  drive:     skipped (" << drive.value("reason", std::string()) << ")\n";
    return;
  }
  const bool ok = drive.value("ok", false);
  const std::string config = drive.value("config", std::string());
  if (!drive.value("error", std::string()).empty()) {
    out << "  drive:     [FAIL] " << drive.at("error").get<std::string>() << " (" << config << ")\n";
    return;
  }
  const auto number = [&](const char* key, int digits) { return util::format_fixed(drive.value(key, 0.0), digits); };
  out << "  drive:     [" << (ok ? "OK" : "FAIL") << "] forward " << number("forward_m", 3) << " m of "
      << number("rolled_m", 3) << " m rolled, yaw " << number("forward_yaw_deg", 1) << "\u00b0; left turn "
      << number("turn_yaw_deg", 1) << "\u00b0 (" << config << ")\n";
  if (ok) return;
  for (const Json& problem : drive.value("problems", Json::array())) {
    out << "             - " << util::py_str(problem) << "\n";
  }
}

// What the review asks of a person, as the next step names it: the rows'
// geometry (kind, axis), their limits and intent, or nothing but what a
// person would change.
std::string review_asks(const review::GateSummary& gate) {
  const bool geometry = gate.num_review() > 0;
  const bool input = gate.num_need_input() > 0;
  if (!geometry && !input) return " to change a joint";
  return std::string(" (") + (geometry ? "geometry" : "") + (geometry && input ? ", " : "") +
         (input ? "limits/intent" : "") + ")";
}

// What failed a round trip whose files all read back: its motion check, its
// drive, or both (the lines under it say how); empty when a format failed,
// or nothing did.
std::string failed_beyond_formats(const Json& report, const std::vector<const Json*>& formats) {
  if (report.at("ok").get<bool>()) return "";
  if (std::any_of(formats.begin(), formats.end(), [](const Json* c) { return !c->at("ok").get<bool>(); })) return "";
  const auto failed = [&](const char* key) {
    if (!report.contains(key) || !report.at(key).is_object()) return false;
    const Json& part = report.at(key);
    return !part.value("ok", true) || !part.value("error", std::string()).empty();
  };
  const bool motion = failed("motion");
  const bool drive = failed("drive");
  if (motion && drive) return "; the motion and drive checks failed";
  if (motion) return "; the motion check failed";
  if (drive) return "; the drive check failed";
  return "";
}

void print_roundtrip(const Json& report, std::ostream& out) {
  // A round trip whose formats did not run carries the drive alone.
  if (report.contains("reference")) {
    const auto checks = format_checks(report);
    out << "  roundtrip: [" << line_verdict(report.at("ok").get<bool>(), checks) << "] " << verdicts(checks)
        << failed_beyond_formats(report, checks) << "\n";
  }
  if (report.contains("motion")) print_motion(report.at("motion"), out);
  if (report.contains("drive")) print_drive(report.at("drive"), out);
  for (const Json& note : report.value("notes", Json::array())) out << "             - " << util::py_str(note) << "\n";
}

// The written formats that carry the loop joints the URDF cuts ("the SDF and
// the MJCF"); empty where none was written.
std::string loop_keepers(const models::ConversionResult& result) {
  std::vector<std::string> keepers;
  if (result.sdf_path) keepers.emplace_back("the SDF");
  if (result.mjcf_path) keepers.emplace_back("the MJCF");
  if (result.usd_path) keepers.emplace_back("the USD");
  std::string text;
  for (std::size_t i = 0; i < keepers.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == keepers.size() ? " and " : ", ") + keepers[i];
  }
  return text;
}

void print_loops(const models::ConversionResult& result, std::ostream& out) {
  std::string pairs;
  for (const auto& loop : result.loop_joints) pairs += (pairs.empty() ? "" : ", ") + loop.parent + "<->" + loop.child;
  out << "  loops:   " << result.loop_joints.size() << " closed-loop joint(s) cut for URDF (" << pairs << ")\n";
  if (loop_keepers(result).empty()) out << "           re-run with --sdf to keep them (URDF is tree-only)\n";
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
    // The score is the class text's match to the archetype, which says
    // nothing of the robot: its joints' fit is the DOF check's.
    const bool confident = report.value("confident", false);
    const Json applied = report.value("applied", Json());
    const Json dof = present(applied) ? applied.value("dof_check", Json::object()) : Json::object();
    const bool misfit = present(dof) && dof.is_object() && !dof.value("ok", true);
    // A vehicle carrying an arm matches the arm well and is still no arm:
    // its wheels are not the arm's joints.
    const bool carried = report.value("carried", false);
    const Json carries = report.value("carries", Json());
    out << "  schema [" << util::py_str(matched) << "]: score " << util::format_fixed(report.value("score", 0.0), 2)
        << " " << (confident ? "confident" : carried ? "not applied" : "low-confidence (not applied)")
        << " on the class text alone";
    if (present(carries)) {
      // The class named the base only; the joints showed what it carries.
      out << ", which names a wheeled base carrying more: " << util::py_str(carries.at("in_series"))
          << " movable joints in series, where such a base holds " << util::py_str(carries.at("holds"));
    } else if (carried) {
      out << ", which also names a wheeled base";
    }
    out << (misfit ? "; the joints do not fit it" : "") << "\n";
    if (!present(applied)) return;
    out << "    applied: promoted " << util::py_str(applied.at("promoted")) << ", refined "
        << util::py_str(applied.at("refined")) << ", limits filled " << util::py_str(applied.at("limits_filled"))
        << ", actuated " << util::py_str(applied.at("actuated_set")) << "\n";
    if (misfit) {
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

// The conversion's headline, the same on the console and in the report file.
void print_headline(const ReportContext& context, const models::ConversionResult& result, std::ostream& out) {
  // A conversion whose description is at fault (an [ERROR] line of its
  // validation) or whose files do not stand up to their checks (the round
  // trip runs on every export, --verify or not) is not reported as a
  // success, and the command's status says the same.
  const auto failure = result_failure(result);
  out << (failure ? "[FAIL]" : "[OK]") << " Converted '" << context.input << "' -> " << path_text(result.urdf_path)
      << (failure ? " (" + std::string(*failure) + ")" : std::string()) << "\n";
}

// The written URDF's joints from the world link: the base's weld, one
// exactly when the finish anchored the base, as its orientation record says;
// the file is read only for a result that carries no such record.
std::size_t world_welds(const models::ConversionResult& result) {
  if (result.orientation && result.orientation->is_object()) {
    const auto base = result.orientation->find("base");
    if (base != result.orientation->end() && base->is_object()) {
      const auto anchored = base->find("anchored");
      if (anchored != base->end() && anchored->is_boolean()) return anchored->get<bool>() ? 1 : 0;
    }
  }
  try {
    const auto robot = finish::read_written_urdf(result.urdf_path);
    return static_cast<std::size_t>(std::count_if(robot->joints.begin(), robot->joints.end(),
                                                  [](const corpus::Joint& j) { return j.parent == "world"; }));
  } catch (const std::exception&) {
    return 0;  // no URDF to read: the remainder says what is not told apart
  }
}

// The URDF's joints by what they are, in the kinds' own order, summing to
// the result's joint count: "2 revolute, 3 for 1 spherical, 1 weld to the
// world"; joints of the description no inferred joint accounts for (port
// frames) as "N more".
std::string joint_tally(const models::ConversionResult& result) {
  std::map<int, std::size_t> counts;
  for (const auto& joint : result.joints) ++counts[static_cast<int>(joint.kind)];
  std::string text;
  const auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  std::size_t accounted = 0;
  for (const auto& [kind_value, n] : counts) {
    const auto kind = static_cast<models::JointKind>(kind_value);
    const std::string name(models::to_string(kind));
    const std::size_t each = assemble::urdf_joints_of(kind);
    accounted += n * each;
    add(each == 1 ? std::to_string(n) + " " + name
                  : std::to_string(n * each) + " for " + std::to_string(n) + " " + name);
  }
  const std::size_t total = result.num_joints > 0 ? static_cast<std::size_t>(result.num_joints) : 0;
  const std::size_t welds = accounted < total ? std::min(world_welds(result), total - accounted) : 0;
  if (welds > 0) add(std::to_string(welds) + " weld to the world");
  if (accounted + welds < total) add(std::to_string(total - accounted - welds) + " more (frames and ports)");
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
// at most kShown on the console besides the first `kept` (what the robot
// lacks of the input and the faults of the description, which are never
// left to the report alone).
// `folded` more went into those lines and are counted with them.
void print_notes(const std::vector<std::string>& notes, const char* label, std::ostream& out, std::size_t kept = 0,
                 std::size_t folded = 0) {
  constexpr std::size_t kShown = 4;
  if (notes.empty()) return;
  const std::size_t shown = kept + kShown;
  out << "  " << label << " (" << notes.size() + folded << "):\n";
  for (std::size_t i = 0; i < notes.size() && i < shown; ++i) out << "    - " << clipped(notes[i]) << "\n";
  if (notes.size() > shown) out << "    ... " << notes.size() - shown << " more in the report\n";
}

// The root link's name: the parent no joint hangs from, else (a robot of
// one link, which has no joint) the written description's link that no joint
// hangs from besides the world's; none without a description to read.
std::optional<std::string> root_name(const models::ConversionResult& result) {
  if (auto link = root_link(result.joints)) return link;
  std::shared_ptr<const corpus::ParsedRobot> robot;
  try {
    robot = finish::read_written_urdf(result.urdf_path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::set<std::string> children;
  for (const corpus::Joint& joint : robot->joints) children.insert(joint.child);
  for (const corpus::Link& link : robot->links) {
    if (link.name != "world" && !children.contains(link.name)) return link.name;
  }
  for (const corpus::Joint& joint : robot->joints) {
    if (joint.parent == "world") return joint.child;
  }
  return std::nullopt;
}

void print_root(const models::ConversionResult& result, std::ostream& out) {
  std::string root = "  root:    ";
  if (const auto link = root_name(result)) root += "'" + *link + "' ";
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
}

// What the result and the context say was written, relative to the output
// folder, for a run without a readable record.
std::vector<pipeline::WrittenOutput> written_by_result(const ReportContext& context,
                                                       const models::ConversionResult& result) {
  const std::filesystem::path output(context.output);
  const auto relative = [&](const std::filesystem::path& path) {
    const std::filesystem::path rel = path.lexically_normal().lexically_relative(output.lexically_normal());
    return rel.empty() || rel.begin()->string() == ".." ? path.generic_string() : rel.generic_string();
  };
  std::vector<pipeline::WrittenOutput> written = {{"urdf", relative(result.urdf_path)},
                                                  {"meshes", relative(result.mesh_dir) + "/"}};
  const std::pair<const char*, const std::optional<models::Path>*> files[] = {
      {"sdf", &result.sdf_path},   {"mjcf", &result.mjcf_path}, {"usd", &result.usd_path},
      {"drake", &result.drake_path}, {"world", &result.world_path}};
  for (const auto& [what, path] : files) {
    if (*path) written.push_back({what, relative(**path)});
  }
  if (!result.drive_pairs.empty()) {
    written.push_back({"drive", relative(std::filesystem::path(result.urdf_path).parent_path() /
                                         (result.robot_name + "_diff_drive.yaml"))});
  }
  if (result.ros2_package_path) written.push_back({"ros2", relative(*result.ros2_package_path) + "/"});
  if (result.moveit_config_path) written.push_back({"moveit", relative(*result.moveit_config_path) + "/"});
  if (context.zip) written.push_back({"package", result.robot_name + ".zip"});
  if (context.review) written.push_back({"review", relative(*context.review)});
  return written;
}

// The package's controllers.yaml and the drive controller it runs (the
// diff-drive or the Ackermann steering controller); a package without one,
// or a file that cannot be read, claims nothing.
struct DriveController {
  std::filesystem::path file;
  std::string_view name;
};
std::optional<DriveController> drive_controller(const models::ConversionResult& result) {
  if (!result.ros2_package_path) return std::nullopt;
  const std::filesystem::path controllers = std::filesystem::path(*result.ros2_package_path) / "config" /
                                            "controllers.yaml";
  std::error_code error;
  if (!std::filesystem::is_regular_file(controllers, error)) return std::nullopt;
  try {
    const std::string text = util::read_text_file(controllers);
    for (const std::string_view name : {"diff_drive_controller", "ackermann_steering_controller"}) {
      const std::string type = name == "diff_drive_controller" ? "diff_drive_controller/DiffDriveController"
                                                               : "ackermann_steering_controller/AckermannSteeringController";
      if (text.find(type) != std::string::npos) return DriveController{controllers, name};
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::string_view written_note(const ReportContext& context, std::string_view what, bool moveit_written) {
  if (what == "ros2" && !context.ros2) {
    return moveit_written ? "  (not asked for: it carries the MoveIt config)"
                          : "  (not asked for: written for a MoveIt config, which was not: see the warnings)";
  }
  if (what == "moveit" && !context.moveit) return "  (for its chain by default; --moveit false leaves it out)";
  return "";
}

}  // namespace

int result_status(const models::ConversionResult& result, std::ostream& err) {
  if (!description_errors(result).empty()) {
    err << DESCRIPTION_INVALID << std::endl;
    return 1;
  }
  if (verification_failed(result)) {
    err << VERIFICATION_FAILED << std::endl;
    return 1;
  }
  const std::vector<pipeline::UnwrittenOutput> unwritten = pipeline::unwritten_outputs(result.validation_warnings);
  for (const pipeline::UnwrittenOutput& output : unwritten) {
    err << "error: " << output.what << " was asked for and not written: " << output.why << std::endl;
  }
  return unwritten.empty() ? 0 : 1;
}

std::filesystem::path report_path_for(const std::filesystem::path& out_dir, const std::string& robot_name) {
  return util::contained_path(out_dir, robot_name + ".report.txt");
}

ReportContext report_context(const Args& args, const std::string& robot_name) {
  ReportContext context{.input = args.text("input"),
                        .output = args.text("output"),
                        .mjcf = args.flag("mjcf"),
                        .vlm = args.flag("vlm"),
                        .verify = args.flag("verify"),
                        .zip = !args.flag("no_zip"),
                        .ros2 = args.flag("ros2"),
                        .moveit = args.text("moveit") == "true",
                        .robot_class = args.optional_text_or_none("robot_class")};
  if (!args.flag("no_review")) context.review = path_text(pipeline::review_path_for(context.output, robot_name));
  return context;
}

ReportContext report_context(const pipeline::PipelineOptions& options, std::string input, std::string output,
                             std::optional<std::string> review) {
  return {.input = std::move(input),
          .output = std::move(output),
          .mjcf = options.export_mjcf,
          .vlm = options.vlm_assist.value_or(false),
          .verify = options.verify_roundtrip,
          .zip = options.write_zip,
          .ros2 = options.export_ros2,
          .moveit = options.export_moveit.value_or(false),
          .review = std::move(review),
          .robot_class = options.robot_class};
}

std::optional<std::filesystem::path> write_report_file(const std::filesystem::path& path,
                                                       const std::function<void(std::ostream&)>& details,
                                                       std::ostream& out, std::ostream& err) {
  // The details are made once: a fault in making them would strike again
  // on the console, and the output the report describes is in place by now.
  std::ostringstream text;
  try {
    details(text);
  } catch (const std::exception& e) {
    err << "warning: the report could not be made (" << e.what() << "); the output is written, no report file with it\n";
    return std::nullopt;
  }
  try {
    util::write_text_file(path, text.str());
    return path;
  } catch (const std::exception& e) {
    err << "warning: the report file was not written (" << e.what() << "); the details follow\n";
    out << text.str();
    return std::nullopt;
  }
}

void print_details_body(const ReportContext& context, const models::ConversionResult& result, std::ostream& out) {
  print_frame_and_names(result, out);
  print_paths(context, result, out);
  if (present(result.roundtrip)) print_roundtrip(*result.roundtrip, out);
  if (!result.loop_joints.empty()) print_loops(result, out);
  if (present(result.template_report)) print_template(*result.template_report, out);
  if (present(result.schema_report)) print_schema(*result.schema_report, context.robot_class, out);
  if (present(result.sim_repair)) print_sim_repair(*result.sim_repair, out);
  print_vlm(result.vlm_report, context.vlm, out);

  const review::GateSummary gate = pipeline::gate_as_reported(result);
  out << "  confidence: " << gate.summary() << "\n";
  print_joint_report(result.joints, gate, out, true);
  print_validation(result, out);

  if (context.zip) {
    out << "  package: " << path_text(std::filesystem::path(context.output) / (result.robot_name + ".zip")) << "\n";
  }
  if (context.review) {
    out << "  review:  " << *context.review << "\n";
    out << "           edit it" << review_asks(gate) << ", then: orvanel-urdf apply "
        << util::shell_quote(*context.review) << "\n";
  }
}

void print_verification(const models::ConversionResult& result, std::ostream& out) {
  if (!present(result.roundtrip)) return;
  // A failed check shows what failed, here where the failure points; one
  // that could not run is named, so the short [OK] never covers it.
  if (verification_failed(result) || anything_skipped(*result.roundtrip)) {
    print_roundtrip(*result.roundtrip, out);
  } else {
    out << "  roundtrip: [OK]\n";
    if (result.roundtrip->contains("drive")) print_drive(result.roundtrip->at("drive"), out);
  }
}

void print_convert_details(const ReportContext& context, const models::ConversionResult& result, std::ostream& out) {
  print_headline(context, result, out);
  out << "  links: " << result.num_links << "  joints: " << result.num_joints << "\n";
  print_details_body(context, result, out);
}

void print_convert_details(const Args& args, const models::ConversionResult& result, std::ostream& out) {
  print_convert_details(report_context(args, result.robot_name), result, out);
}

void print_written(const ReportContext& context, const models::ConversionResult& result, std::ostream& out,
                   const std::optional<std::filesystem::path>& details) {
  std::optional<pipeline::RunRecord> record;
  try {
    record = pipeline::read_run_record(pipeline::run_record_path(context.output, result.robot_name));
  } catch (const std::exception&) {
    // An unreadable record lists what the result knows.
  }
  std::vector<pipeline::WrittenOutput> written = record ? record->written : written_by_result(context, result);
  if (context.applied) {
    std::erase_if(written, [](const pipeline::WrittenOutput& output) {
      return output.what == "review" || output.what == "names" || output.what == "original";
    });
    if (context.review) out << "  read:\n    " << *written_label("review") << *context.review << "\n";
  }
  out << "  written:\n";
  const bool moveit_written = std::any_of(written.begin(), written.end(),
                                          [](const pipeline::WrittenOutput& output) { return output.what == "moveit"; });
  const auto print = [&](const pipeline::WrittenOutput& output, std::string_view label) {
    out << "    " << label << path_text(std::filesystem::path(context.output) / output.path)
        << (output.path.ends_with('/') ? "/" : "") << written_note(context, output.what, moveit_written) << "\n";
  };
  // What the run made, then its records, then the archive and the document
  // the user goes on with.
  std::string records;
  for (const pipeline::WrittenOutput& output : written) {
    // The report has its own line below.
    if (output.what == "report") continue;
    const std::optional<std::string_view> label = written_label(output.what);
    if (!label) records += (records.empty() ? "" : ", ") + output.path;
    if (label && output.what != "package" && output.what != "review") print(output, *label);
    // The diff-drive file beside the URDF is followed by the package's; a
    // steered car has only the package's, after the package.
    const auto drive = output.what == "drive" || output.what == "ros2" ? drive_controller(result) : std::nullopt;
    if (drive && (output.what == "drive") == (drive->name == "diff_drive_controller")) {
      out << "    control: " << path_text(drive->file) << "  (" << drive->name << ")\n";
    }
  }
  if (!records.empty()) out << "    records: " << records << "\n";
  // An output asked for and not written is said where it would stand.
  for (const pipeline::UnwrittenOutput& output : pipeline::unwritten_outputs(result.validation_warnings)) {
    out << "    " << written_label(output.what).value_or("") << "not written: " << clipped(output.why) << "\n";
  }
  for (const pipeline::WrittenOutput& output : written) {
    // The document to edit next is the context's: an apply of a document
    // kept elsewhere leaves the conversion's beside the package, which
    // holds none of the edits just applied.
    if (output.what == "review" && context.review) {
      out << "    " << *written_label(output.what) << *context.review << "\n";
    } else if (output.what == "package" || output.what == "review") {
      print(output, *written_label(output.what));
    }
  }
  if (details) out << "    report:  " << path_text(*details) << "  (every joint, check and note)\n";
}

void print_convert_report(const ReportContext& context, const models::ConversionResult& result, std::ostream& out,
                          const std::optional<std::filesystem::path>& details) {
  print_headline(context, result, out);
  const std::string kinds = joint_tally(result);
  out << "  links: " << result.num_links << "  joints: " << result.num_joints
      << (kinds.empty() ? "" : " (" + kinds + ")") << "\n";
  print_root(result, out);
  if (result.orientation && result.orientation->contains("summary")) {
    out << "  frame:   " << clipped(util::py_str(result.orientation->at("summary"))) << "\n";
  }
  if (!result.renamed.empty()) {
    out << "  renamed: " << result.renamed.size() << " part(s) (map in " << result.robot_name << ".names.json)\n";
  }
  if (!result.loop_joints.empty()) {
    const std::string keepers = loop_keepers(result);
    out << "  loops:   " << result.loop_joints.size() << " closed-loop joint(s) cut for URDF"
        << (keepers.empty() ? " (re-run with --sdf to keep them)" : " (kept in " + keepers + ")") << "\n";
  }
  print_verification(result, out);
  // A template asked for by name gets its verdict here, its issues in the report.
  if (present(result.template_report)) {
    std::ostringstream verdict;
    print_template(*result.template_report, verdict);
    const std::string text = verdict.str();
    out << text.substr(0, text.find('\n') + 1);
  }
  const review::GateSummary gate = pipeline::gate_as_reported(result);
  const std::size_t to_review = gate.review_decisions().size();
  out << "  review:  " << to_review << " of " << result.joints.size() << " joint(s) need a person ("
      << gate.num_review() << " geometry, " << gate.num_need_input() << " limits/intent)\n";
  // The cutoffs the gate applied, in the words of the report and the review.
  out << "  gate:    " << gate.num_auto() << " auto-accepted (" << gate.rule() << ")\n";
  // A second opinion the user asked for and did not get is said where they
  // look, not only in the report: the joints are then the converter's own.
  if (context.vlm || present(result.vlm_report)) {
    std::ostringstream vlm;
    print_vlm(result.vlm_report, context.vlm, vlm);
    const std::string line = vlm.str();
    if (!line.empty()) out << clipped(line.substr(0, line.find('\n'))) << "\n";
  }
  std::vector<std::string> assumed, warnings;
  for (const std::string& line : result.validation_warnings) (line.starts_with("[INFO]") ? assumed : warnings).push_back(line);
  const std::size_t folded = fold_group_joins(warnings);
  // How the input was split, what was left out and what of the folder was
  // replaced come first, all of them.
  const auto split_end = std::stable_partition(warnings.begin(), warnings.end(), [](const std::string& line) {
    return pipeline::is_input_split_line(line) || pipeline::is_replaced_robots_line(line);
  });
  // Then the faults of the description, which the failed status points to.
  const auto errors_end =
      std::stable_partition(split_end, warnings.end(), [](const std::string& line) { return line.starts_with("[ERROR] "); });
  print_notes(assumed, "assumed", out);
  print_notes(warnings, "warnings", out, static_cast<std::size_t>(errors_end - warnings.begin()), folded);
  print_written(context, result, out, details);
  if (context.review) {
    out << "  next:    edit the review" << review_asks(gate) << ", then: orvanel-urdf apply "
        << util::shell_quote(*context.review) << "\n";
  }
}

void print_convert_report(const Args& args, const models::ConversionResult& result, std::ostream& out,
                          const std::optional<std::filesystem::path>& details) {
  print_convert_report(report_context(args, result.robot_name), result, out, details);
}

}  // namespace vantorel::cli
