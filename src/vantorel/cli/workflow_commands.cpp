/*
 * Both commands turn arguments into a mission, hand it to the injected workflow with a progress
 * printer, and map the verdict or the exception to printed lines and an exit status. The ros2 path
 * passes on prose or a parsed plan as it stands, while describe first builds a JSON payload from
 * text or options and validates it. A refused plan or payload returns 2 before the workflow
 * starts. Later failures are mapped separately by the two commands, so one exception type can give
 * different statuses. cmd_ros2 and cmd_describe only bind the default services and the standard
 * streams.
 */
#include "vantorel/cli/workflow_commands.h"

#include <iostream>

#include "vantorel/cli/handlers.h"
#include "vantorel/ros2/intake/intake.h"
#include "vantorel/ros2/plan_file.h"
#include "vantorel/ros2/schema/rules.h"
#include "vantorel/util/error_type.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
namespace orch = ros2::orchestrator;
namespace hitl = ros2::intake::hitl;
using ros2::intake::IntakeUnavailableError;
using ros2::schema::SchemaValidationError;

// The callback holds a reference to the stream, so it must not outlive `out`; both callers pass it
// as a temporary for a single workflow call.
orch::ProgressCallback printer(std::ostream& out) {
  return [&out](const orch::StageEvent& event) { print_stage_event(event, out); };
}

// The --plan file when one is named: nullopt for no plan, the plan, or the
// status after "error: invalid --plan file: ..." through `status`.
std::optional<ros2::schema::StackPlan> plan_of(const Args& args, std::ostream& err, int& status) {
  const std::optional<std::string> path = args.optional_text("plan");
  // An empty path counts as no plan and leaves `status` alone, so the caller falls back to the
  // prose mission.
  if (!path || path->empty()) return std::nullopt;
  try {
    return ros2::read_plan_file(*path);
  } catch (const std::exception& e) {
    err << "error: invalid --plan file: " << e.what() << std::endl;
    // The return value is nullopt here just as for no plan, so the nonzero status is what tells
    // the caller of a refusal.
    status = 2;
  }
  return std::nullopt;
}

// Must be called from inside a catch handler: the bare throw rethrows the exception in flight so
// that it can be sorted by type, and with none in flight it would end the program. The handlers
// that don't return fall through to the shared status 2.
int report_ros2_failure(std::ostream& out, std::ostream& err) {
  try {
    throw;
  } catch (const hitl::ReviewRequiredError& e) {
    out << "[REVIEW REQUIRED] human approval needed before generation:\n";
    print_hitl_review(review_view(e.review()), out);
    out.flush();
    return 4;
  } catch (const IntakeUnavailableError& e) {
    err << "error [" << e.code() << "]: " << e.message() << std::endl;
  } catch (const SchemaValidationError& e) {
    err << "error [" << e.code() << "]: " << e.message() << std::endl;
  } catch (const orch::NotImplementedError& e) {
    err << "error: not yet implemented: " << e.what() << std::endl;
  } catch (const std::exception& e) {
    err << "error: ros2 workflow failed: " << e.what() << std::endl;
    return 1;
  }
  return 2;
}

// Only the exact name "lidar" is rewritten; other names pass unchanged and are left to the mission
// validation to accept or refuse.
std::string sensor_alias(const std::string& name) { return name == "lidar" ? "lidar_2d" : name; }

// "Parsed description via <label>: class=<class>, sensors=[...]".
void print_parsed(const Json& payload, const std::string& label, std::ostream& out) {
  std::string cls = "None";
  if (const auto robot = payload.find("robot"); robot != payload.end() && robot->is_object()) {
    if (const auto c = robot->find("class"); c != robot->end()) cls = c->is_string() ? c->get<std::string>() : util::py_repr(*c);
  }
  Json types = Json::array();
  if (const auto sensors = payload.find("sensors"); sensors != payload.end() && sensors->is_array()) {
    // An entry without a type becomes null rather than being dropped, so the printed list has as
    // many items as the payload's sensors.
    for (const Json& s : *sensors) types.push_back(s.is_object() && s.contains("type") ? s["type"] : Json(nullptr));
  }
  out << "Parsed description via " << label << ": class=" << cls << ", sensors=" << util::py_repr(types) << "\n";
}

}  // namespace

const Ros2CommandServices& default_ros2_command_services() {
  // Built once, on the first call, and then shared by reference. The text intake is looked up in
  // the workflow's own table at the time of a call, not when this object is built.
  static const Ros2CommandServices services{
      [](const orch::Mission& mission, const fs::path& out_dir, const orch::ProgressCallback& on_progress) {
        return orch::ros2_workflow(mission, out_dir, on_progress);
      },
      [](const std::string& text) { return orch::default_workflow_services().spec_from_text(text); },
  };
  return services;
}

void print_stage_event(const orch::StageEvent& event, std::ostream& out) {
  out << "  [" << event.stage << "] " << event.status << ": " << event.detail << std::endl;
}

// Casts are used rather than the exact dynamic type, so an error wrapped by std::throw_with_nested
// still gets the name of the type it derives from. Types not listed go to the util fallback.
std::string error_type_name(const std::exception& error) {
  if (dynamic_cast<const hitl::ReviewRequiredError*>(&error)) return "ReviewRequiredError";
  if (dynamic_cast<const IntakeUnavailableError*>(&error)) return "IntakeUnavailableError";
  if (dynamic_cast<const SchemaValidationError*>(&error)) return "SchemaValidationError";
  if (dynamic_cast<const orch::ComposeError*>(&error)) return "ComposeError";
  if (dynamic_cast<const orch::NotImplementedError*>(&error)) return "NotImplementedError";
  return util::error_type_name(error);
}

// Absent optionals become the word "None" for the printer, except the success text, which becomes
// empty.
HitlReviewView review_view(const hitl::HitlReview& review) {
  const ros2::schema::MissionSpec& m = review.intake.mission;
  HitlReviewView view;
  view.robot_cls = m.robot.cls.value_or("None");
  view.robot_source = m.robot.source.value_or("None");
  view.robot_drive = m.robot.drive.value_or("None");
  view.task_kind = m.task.kind.value_or("None");
  view.task_success = m.task.success.value_or("");
  for (const auto& n : review.intake.notes) view.notes.push_back({n.kind, n.field, n.note});
  if (review.plan_preview) view.plan_preview = HitlReviewView::PlanPreview{review.plan_preview->navigation, review.plan_preview->localization};
  view.blockers = review.blockers;
  return view;
}

Json describe_payload(const Args& args) {
  const std::string drive_option = args.text("drive");
  // Without a class option the drive decides: "ackermann" gives an ackermann robot and any other
  // value, "none" included, gives diff_drive.
  const std::string cls = args.optional_text("robot_class").value_or(drive_option == "ackermann" ? "ackermann" : "diff_drive");
  const bool wheeled = cls == "ackermann" || cls == "diff_drive";
  Json robot = Json::object();
  robot["class"] = cls;
  robot["source"] = "describe";
  // A wheeled class keeps the drive option even where the two differ, such as diff_drive with
  // "ackermann". Other classes get "none" and no dimensions, whatever the option says.
  robot["drive"] = wheeled ? drive_option : "none";
  if (wheeled) {
    robot["dimensions"] = Json{{"wheelbase_m", args.real("wheelbase")},
                               {"track_m", args.real("track")},
                               {"wheel_radius_m", args.real("wheel_radius")}};
  }
  Json sensors = Json::array();
  const std::string list = args.text("sensors");
  // The bound is inclusive so that the piece after a trailing comma is visited too. "lidar,
  // ,camera," gives the pieces "lidar", "", "camera" and ""; the blank ones are skipped, leaving
  // two sensors. The last piece ends at list.size(), which sets start one past it and stops the
  // loop.
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string piece(util::py_strip(std::string_view(list).substr(start, comma - start)));
    if (!piece.empty()) sensors.push_back(Json{{"type", sensor_alias(piece)}, {"rate_hz", 10.0}});
    start = comma + 1;
  }
  Json payload = Json::object();
  payload["robot"] = std::move(robot);
  payload["stacks"] = Json::object();
  payload["targets"] = Json{{"distro", args.text("distro")}, {"sim", args.text("sim")}};
  // Reads sensors.size(), so it has to run before `sensors` is moved into the ordered payload
  // below.
  payload["task"] = Json{{"world", "builtin"},
                         {"world_name", "empty"},
                         {"success", "spawn " + cls + " robot with " + std::to_string(sensors.size()) + " sensor(s)"}};
  // "sensors" second, as the payload's keys stand in the mission.
  Json ordered = Json::object();
  ordered["robot"] = payload["robot"];
  ordered["sensors"] = std::move(sensors);
  for (const char* key : {"stacks", "targets", "task"}) ordered[key] = payload[key];
  return ordered;
}

int run_ros2_command(const Args& args, const Ros2CommandServices& services, std::ostream& out, std::ostream& err) {
  int status = 0;
  const std::optional<ros2::schema::StackPlan> plan = plan_of(args, err, status);
  if (status != 0) return status;
  // A plan takes precedence: the mission text is read only when there is none.
  const orch::Mission mission = plan ? orch::Mission(*plan) : orch::Mission(args.text("mission"));
  orch::WorkflowResult result;
  try {
    result = services.workflow(mission, fs::path(args.text("output")), printer(out));
  } catch (const std::exception&) {
    // Called within the handler because the report rethrows the current exception to find its
    // type.
    return report_ros2_failure(out, err);
  }
  // The workspace is written either way; its status word is its verdict's.
  const bool passed = result.verdict.passed();
  out << (passed ? "[OK]" : "[DRAFT]") << " workspace: " << result.ws_dir.string() << "\n";
  if (passed) {
    out << "  verdict: PASS" << std::endl;
    return 0;
  }
  out << "  verdict: DRAFT\n  blocker: " << result.verdict.blocker().value_or("None") << std::endl;
  return 3;
}

int run_describe_command(const Args& args, const Ros2CommandServices& services, std::ostream& out, std::ostream& err) {
  const std::string text = args.text("text");
  ros2::schema::MissionSpec mission;
  try {
    Json payload;
    if (!util::py_strip(text).empty()) {
      auto [parsed, label] = services.spec_from_text(text);
      payload = std::move(parsed);
      // The target options overwrite whatever the intake produced, so the object is created first
      // if it is missing or of another type. Other keys in an existing object are kept.
      if (!payload.contains("targets") || !payload["targets"].is_object()) payload["targets"] = Json::object();
      payload["targets"]["distro"] = args.text("distro");
      payload["targets"]["sim"] = args.text("sim");
      // Printed before validation, so a mission that is then refused still shows what the text was
      // understood as.
      print_parsed(payload, label, out);
    } else {
      payload = describe_payload(args);
    }
    mission = ros2::schema::validate_mission_spec(payload);
  } catch (const std::exception& e) {
    // A refused mission, and a description that never became one.
    err << "error: " << e.what() << std::endl;
    return 2;
  }
  out << "Composing " << mission.robot.cls.value_or("None") << " robot (" << mission.sensors.size()
      << " sensor(s)) -> ROS 2 package..." << std::endl;
  orch::WorkflowResult result;
  try {
    result = services.workflow(mission, fs::path(args.text("output")), printer(out));
  } catch (const hitl::ReviewRequiredError& e) {
    err << "review pending: " << e.what() << std::endl;
    return 3;
  } catch (const std::exception& e) {
    err << "note: workflow stopped at verify (" << error_type_name(e) << "): " << e.what() << std::endl;
    return 1;
  }
  out << "\nPackage: " << result.ws_dir.string() << "\n";
  out << (result.verdict.passed() ? "Verdict: PASS" : "Verdict: DRAFT -- " + result.verdict.blocker().value_or("None"))
      << std::endl;
  // A draft is no finished package: its status says so, as ros2's does.
  return result.verdict.passed() ? 0 : 3;
}

int cmd_ros2(Args& args) { return run_ros2_command(args, default_ros2_command_services(), std::cout, std::cerr); }

int cmd_describe(Args& args) {
  return run_describe_command(args, default_ros2_command_services(), std::cout, std::cerr);
}

}  // namespace vantorel::cli
