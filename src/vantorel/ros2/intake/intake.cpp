/*
 * Gets a validated mission out of prose by sending a forced tool call and checking what comes
 * back. parse_mission drives it: available() gates the run, call_report_mission sends the body
 * that report_mission_request builds, and schema::validate_mission_spec decides whether the
 * mission stands. The tool schema guides the model but is not what enforces the rules. Just an
 * invalid mission earns another attempt; a failed request or unreadable notes end the parse at
 * once. Requests pass through IntakeClient, so the loop can run against a scripted client, and the
 * tool, system text and default model are built once and shared.
 */
#include "vantorel/ros2/intake/intake.h"

#include <exception>
#include <stdexcept>

#include "vantorel/dotenv.h"
#include "vantorel/ros2/schema/rules.h"
#include "vantorel/util/env.h"
#include "vantorel/vlm/client.h"
#include "vantorel/vlm/messages.h"

namespace vantorel::ros2::intake {
namespace {

// Used in the tool definition, the forced choice and the lookup in the reply; all three must agree
// or the tool call is not found.
constexpr const char* kTool = "report_mission";

// Read while the library loads, so a .env loaded later does not change it.
[[maybe_unused]] const std::string& kModelAtLoad = default_model();

Json text_type(const char* type = "string") { return Json{{"type", type}}; }

Json enum_of(const char* type, std::initializer_list<const char*> values) {
  Json j = text_type(type);
  j["enum"] = Json::array();
  for (const char* v : values) j["enum"].push_back(v);
  return j;
}

// A nullable member: "type" ["string", "null"] and the values with JSON null.
Json nullable_enum(std::initializer_list<const char*> values) {
  Json j = Json::object();
  j["type"] = Json::array({"string", "null"});
  j["enum"] = Json::array();
  for (const char* v : values) j["enum"].push_back(v);
  // Allowing "null" in the type is not enough: JSON Schema applies the enum as well, so null must
  // also be one of the listed values.
  j["enum"].push_back(nullptr);
  return j;
}

// Sets no "required" list, so members are optional unless the caller adds one.
Json object_of(Json properties) {
  Json j = Json::object();
  j["type"] = "object";
  j["properties"] = std::move(properties);
  return j;
}

// Builds the form the model fills in. The value lists have to stay in step with
// validate_mission_spec: a value offered here but refused there would use up an attempt. Inner
// members stay optional so the model can leave out what the user did not say.
Json mission_schema() {
  Json dims = Json::object();
  // None of these is required, in line with the system text, which tells the model to omit sizes
  // the user gave no number for.
  for (const char* key : {"wheelbase_m", "track_m", "wheel_radius_m", "length_m", "width_m", "height_m"}) {
    dims[key] = text_type("number");
  }
  Json robot = object_of(Json::object());
  robot["properties"]["class"] = enum_of("string", {"arm", "diff_drive", "ackermann", "omni", "legged", "unknown"});
  robot["properties"]["source"] = enum_of("string", {"describe", "upload_urdf", "template", "cad", "retrieved"});
  robot["properties"]["drive"] = enum_of("string", {"diff_drive", "ackermann", "omni", "legged", "none"});
  robot["properties"]["dimensions"] = object_of(std::move(dims));

  Json sensor = object_of(Json::object());
  sensor["properties"]["type"] =
      enum_of("string", {"camera", "depth_camera", "lidar_2d", "lidar_3d", "imu", "force_torque"});
  sensor["properties"]["mount"] = text_type();
  sensor["properties"]["rate_hz"] = text_type("number");
  sensor["properties"]["range_m"] = text_type("number");
  Json sensors = text_type("array");
  sensors["items"] = std::move(sensor);

  Json controller = object_of(Json::object());
  controller["properties"]["path_tracking"] = nullable_enum({"pure_pursuit", "stanley", "dwb", "rpp", "mppi"});
  Json stacks = object_of(Json::object());
  stacks["properties"]["localization"] = nullable_enum({"slam_toolbox", "rtabmap", "amcl"});
  stacks["properties"]["navigation"] = nullable_enum({"nav2"});
  stacks["properties"]["manipulation"] = nullable_enum({"moveit2"});
  stacks["properties"]["controller"] = std::move(controller);

  Json task = object_of(Json::object());
  task["properties"]["kind"] = enum_of("string", {"goto", "patrol", "pick_place", "explore", "custom"});
  task["properties"]["world"] = enum_of("string", {"builtin", "uploaded", "generated"});
  task["properties"]["world_name"] = Json{{"type", Json::array({"string", "null"})}};
  task["properties"]["success"] = text_type();

  Json targets = object_of(Json::object());
  targets["properties"]["distro"] = enum_of("string", {"humble", "jazzy"});
  targets["properties"]["sim"] = enum_of("string", {"gz", "classic"});

  Json mission = Json::object();
  mission["type"] = "object";
  mission["description"] = "A vantorel.ros2.schema.MissionSpec-shaped dict.";
  mission["properties"] = Json::object();
  mission["properties"]["robot"] = std::move(robot);
  mission["properties"]["sensors"] = std::move(sensors);
  mission["properties"]["stacks"] = std::move(stacks);
  mission["properties"]["task"] = std::move(task);
  mission["properties"]["targets"] = std::move(targets);
  // The sections must be present, but none of their members is required, so an empty object
  // satisfies this schema for any section but sensors, which is an array.
  mission["required"] = Json::array({"robot", "sensors", "stacks", "task", "targets"});
  return mission;
}

Json notes_schema() {
  Json note = object_of(Json::object());
  note["properties"]["field"] = text_type();
  note["properties"]["kind"] = enum_of("string", {"inferred", "ambiguous", "conflict"});
  note["properties"]["note"] = text_type();
  // Stricter than FieldNote::from_dict, which accepts a note without its "note" text.
  note["required"] = Json::array({"field", "kind", "note"});
  Json notes = text_type("array");
  notes["items"] = std::move(note);
  return notes;
}

std::string reprompt(const std::string& prose, const std::string& message) {
  return prose + "\n\n[Your previous attempt was invalid: " + message +
         ". Re-extract the MissionSpec, fixing that specific problem.]";
}

}  // namespace

Json FieldNote::to_dict() const { return Json{{"field", field}, {"kind", kind}, {"note", note}}; }

FieldNote FieldNote::from_dict(const Json& d) {
  FieldNote n{d.at("field").get<std::string>(), d.at("kind").get<std::string>(), ""};
  // A missing "note" leaves the text empty, but one that is present as null is not text and
  // throws.
  if (const auto it = d.find("note"); it != d.end()) n.note = it->get<std::string>();
  return n;
}

bool IntakeResult::needs_review() const {
  for (const FieldNote& n : notes) {
    // An "inferred" note, or a kind outside the schema's list, does not ask for review.
    if (n.kind == "ambiguous" || n.kind == "conflict") return true;
  }
  return false;
}

Json IntakeResult::to_dict() const {
  Json j = Json::object();
  j["mission"] = mission;
  j["notes"] = Json::array();
  for (const FieldNote& n : notes) j["notes"].push_back(n.to_dict());
  j["raw_prose"] = raw_prose;
  return j;
}

const std::string& default_model() {
  static const std::string model = util::get_env_or("VANTOREL_INTAKE_MODEL", "claude-haiku-4-5");
  return model;
}

const std::string& system_prompt() {
  // Spells out the tool name and several enum values literally, so renaming kTool or changing the
  // schema's lists means editing this text as well.
  static const std::string text =
      "You are the natural-language front door of a ROS 2 robotics workflow generator. Given a user's "
      "plain-English description of a robot and a mission, extract a structured MissionSpec: robot "
      "class/source/drive/dimensions, sensors, autonomy stacks (localization/navigation/manipulation/controller), "
      "the task (kind/world/success predicate), and targets (distro/sim -- default humble/gz unless stated).\n\n"
      "You are FILLING A FORM, not authoring config -- only choose values from the enums the report_mission "
      "tool's schema documents; never invent a class/stack/sensor type that isn't listed there.\n\n"
      "robot.source: use 'upload_urdf' when the user references a URDF/xacro file they're providing, 'template' "
      "when they name a specific known robot (e.g. 'a TurtleBot3 Burger'), and 'retrieved' when they describe a "
      "robot by class/drive/dimensions without uploading or naming one (e.g. 'an ackermann car with a 1.2m "
      "wheelbase') -- 'retrieved' searches a corpus of real robot descriptions for the closest match, so prefer "
      "it over 'describe' whenever the class+drive alone are enough to search on. Only use 'describe' when even "
      "the class is unclear.\n\n"
      "robot.dimensions: extract any stated physical size (wheelbase_m, track_m, wheel_radius_m, length_m, "
      "width_m, height_m) -- only the keys the user actually gave a number for; omit the rest rather than "
      "guessing.\n\n"
      "For every field you had to guess (not stated), inferred from context, or found ambiguous or internally "
      "conflicting (e.g. 'SLAM' requested with no ranging sensor mentioned), add a note: {field, kind, note} "
      "where kind is one of 'inferred', 'ambiguous', 'conflict'. A field with no note was stated plainly by the "
      "user. Reply ONLY by calling the report_mission tool.";
  return text;
}

const Json& report_mission_tool() {
  // Built once by a lambda called on the spot; later calls return the same object, and each
  // request body copies it.
  static const Json tool = [] {
    Json input = Json::object();
    input["type"] = "object";
    input["properties"] = Json::object();
    input["properties"]["mission"] = mission_schema();
    input["properties"]["notes"] = notes_schema();
    input["required"] = Json::array({"mission", "notes"});
    Json t = Json::object();
    t["name"] = kTool;
    t["description"] = "Report the extracted MissionSpec draft + field notes.";
    t["input_schema"] = std::move(input);
    return t;
  }();
  return tool;
}

const IntakeClient& default_intake_client() {
  static const IntakeClient client{
      [] { return vlm::usable_base_url(vlm::default_client_settings().base_url); },
      [](const Json& body) { return vlm::create_message(body, vlm::api_key().value_or(""), vlm::default_client_settings()); },
  };
  return client;
}

bool available(const IntakeClient& client) {
  // Has to come first, because the switch and the key tested below may be set in the .env file.
  dotenv::load_dotenv();
  // Just the exact text "0" turns the intake off; "false" or an empty value does not.
  if (util::get_env("VANTOREL_USE_NL_INTAKE") == "0") return false;
  if (!vlm::api_key()) return false;
  // An empty `usable` function counts as not usable; calling it would throw
  // std::bad_function_call.
  return client.usable && client.usable();
}

Json report_mission_request(const std::string& user_text, const std::optional<std::string>& model, int max_tokens) {
  Json system_block = Json::object();
  system_block["type"] = "text";
  system_block["text"] = system_prompt();
  // The service orders its cached prefix as tools, system, then messages, so this marker covers
  // the tool definition too. The user text comes after it, and changing it, as a re-prompt does,
  // leaves the cached part intact.
  system_block["cache_control"] = Json{{"type", "ephemeral"}};
  Json body = Json::object();
  body["model"] = model && !model->empty() ? *model : default_model();
  body["max_tokens"] = max_tokens;
  body["system"] = Json::array({std::move(system_block)});
  body["tools"] = Json::array({report_mission_tool()});
  // Forces the model to answer through this tool, so the reply carries structured input to read
  // instead of free text.
  body["tool_choice"] = Json{{"type", "tool"}, {"name", kTool}};
  body["messages"] = Json::array({Json{{"role", "user"}, {"content", user_text}}});
  return body;
}

std::optional<Json> call_report_mission(const std::string& user_text, const std::optional<std::string>& model,
                                        int max_tokens, const IntakeClient& client) {
  // Checked here as well because this function can be called without parse_mission. The key and
  // the on/off switch are not looked at here.
  if (!client.usable || !client.usable()) return std::nullopt;
  const Json body = report_mission_request(user_text, model, max_tokens);
  Json reply;
  try {
    reply = client.create(body);
  } catch (const std::exception&) {
    // Has to be thrown inside the handler: std::throw_with_nested attaches the exception being
    // handled, and outside it there would be no cause to unwrap.
    std::throw_with_nested(IntakeUnavailableError(CALL_FAILED_MESSAGE));
  }
  return vlm::tool_call_input(reply, kTool);
}

IntakeResult parse_mission(const std::string& prose, const ParseOptions& options) {
  const IntakeClient& client = options.client ? *options.client : default_intake_client();
  if (!available(client)) throw IntakeUnavailableError(UNAVAILABLE_MESSAGE);
  // Comes after the availability test, so with an unusable service even a negative max_retries is
  // reported as unavailable.
  if (options.max_retries < 0) throw std::invalid_argument("max_retries must be 0 or more");
  std::string request_text = prose;
  // Has no end condition; each pass returns, throws or continues. With max_retries 1, an invalid
  // mission at attempt 0 is re-prompted and one at attempt 1 meets 1 >= 1 and is rethrown. With 0
  // there is a single request.
  for (int attempt = 0;; ++attempt) {
    const std::optional<Json> payload = call_report_mission(request_text, options.model, 2048, client);
    // An absent payload means no usable tool input, which is reported like a failed request but
    // with no nested cause.
    if (!payload) throw IntakeUnavailableError(CALL_FAILED_MESSAGE);
    const auto mission_it = payload->find("mission");
    // A missing mission, or one that schema::is_empty_value counts as empty, is validated as {},
    // so the validator decides whether that is acceptable.
    const Json mission_json =
        mission_it == payload->end() || schema::is_empty_value(*mission_it) ? Json::object() : *mission_it;
    schema::MissionSpec mission;
    try {
      mission = schema::validate_mission_spec(mission_json);
    } catch (const schema::SchemaValidationError& e) {
      // A bare throw passes on the original exception object, message included.
      if (attempt >= options.max_retries) throw;
      // Starts from the original prose rather than the previous request text, so error messages do
      // not pile up over several attempts.
      request_text = reprompt(prose, e.message());
      continue;
    }
    // Keeps the caller's prose, since request_text may by now hold a re-prompt.
    IntakeResult result{std::move(mission), {}, prose};
    // Notes are read after the mission has passed, outside the try block, so a malformed one fails
    // the whole parse without another request. Absent or empty notes mean that nothing was
    // flagged.
    if (const auto notes = payload->find("notes"); notes != payload->end() && !schema::is_empty_value(*notes)) {
      if (!notes->is_array()) throw std::invalid_argument("the intake's notes are not a list");
      for (const Json& n : *notes) result.notes.push_back(FieldNote::from_dict(n));
    }
    return result;
  }
}

}  // namespace vantorel::ros2::intake
