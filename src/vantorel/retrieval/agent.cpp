/*
 * Reads a robot plan out of free text and applies later edits to it, by keyword rules and, where
 * an API key and a usable address are at hand, by a model's tool call. apply_nl_edit gives both
 * the same starting plan; the model's result replaces the keyword result whole and is not merged
 * with it. edit_llm builds the request, takes the deltas from the reply and passes them to
 * apply_edit_deltas, which refuses the entire set if one field is out of range. Edits work on a
 * copy, so the caller's plan stays unchanged.
 */
#include "vantorel/retrieval/agent.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <set>
#include <vector>

#include "vantorel/retrieval/families.h"
#include "vantorel/util/env.h"
#include "vantorel/util/http.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/regex.h"
#include "vantorel/vlm/messages.h"

namespace vantorel::retrieval {

namespace {

// Works byte by byte. The unsigned char parameter matters: tolower is undefined for the negative
// values a plain char can hold.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The [^.]* part cannot cross a full stop, so the removing word and the gripper word must share a
// sentence: "no lidar. use a gripper" does not match.
const util::Regex& no_grip() {
  static const util::Regex re(
      R"(\b(no|without|remove|drop|delete|minus|sans)\b[^.]*\b(gripper|grippers|hand|end[- ]?effector|ee|jaw|fingers?|claw)\b)",
      util::Regex::kIgnoreCase);
  return re;
}
// The word boundary keeps "without" from counting as "with".
const util::Regex& add_grip() {
  static const util::Regex re(R"(\b(add|with|attach|include|put)\b[^.]*\b(gripper|hand|end[- ]?effector|jaw|claw)\b)",
                              util::Regex::kIgnoreCase);
  return re;
}

using WordTable = std::vector<std::pair<std::string_view, std::vector<std::string_view>>>;
// The order of the entries counts, since edit_heuristic takes the first drive with a phrase in the
// text.
const WordTable& drive_words() {
  static const WordTable table = {
      {"diff_drive", {"differential", "diff drive", "diff-drive", "skid", "two wheel"}},
      {"ackermann", {"ackermann", "car-like", "car like", "steering", "forklift"}},
      {"legged", {"legged", "quadruped", "walking", "robot dog", "four-legged"}}};
  return table;
}
const WordTable& sensor_words() {
  static const WordTable table = {{"lidar_2d", {"lidar", "laser", "laserscan", "lds"}},
                                  {"lidar_3d", {"3d lidar", "velodyne", "pointcloud"}},
                                  {"depth_camera", {"depth camera", "rgbd", "rgb-d", "realsense"}},
                                  {"camera", {"camera", "rgb", "webcam"}},
                                  {"imu", {"imu", "gyro", "accelerometer"}}};
  return table;
}
// The sensor types a mission declares.
const std::set<std::string>& known_sensor_types() {
  // Wider than the keyword table: "force_torque" has no phrase there, so an edit can add it
  // through the model's deltas but not by keyword.
  static const std::set<std::string> types = {"camera", "depth_camera", "lidar_2d", "lidar_3d", "imu", "force_torque"};
  return types;
}

// Looks for the phrases as plain substrings. They have to be lower case, because the text is
// lowered beforehand and they are not.
bool any_in(std::string_view low, const std::vector<std::string_view>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) { return low.find(p) != low.npos; });
}

// A copy of the plan with "sensors" a new list (absent, null or empty: []).
Json plan_copy(const Json& plan) {
  // A plan that is not an object starts as an empty one, so the code after this can index it by
  // key.
  Json out = plan.is_object() ? plan : Json::object();
  const bool listed = out.contains("sensors") && out.at("sensors").is_array();
  out["sensors"] = listed ? out.at("sensors") : Json::array();
  return out;
}

// Keeps the existing order and makes adding the same sensor twice harmless to the list.
void append_unique(Json& list, const Json& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}
void remove_all(Json& list, const Json& item) {
  Json kept = Json::array();
  for (const Json& v : list) {
    if (v != item) kept.push_back(v);
  }
  list = std::move(kept);
}

bool is_family_key(const std::string& key) {
  const auto& families = robot_families();
  return std::any_of(families.begin(), families.end(), [&](const Family& f) { return f.first == key; });
}

// Null, false and the empty text leave a key alone.
bool is_blank(const Json& v) { return v.is_null() || (v.is_boolean() && !v.get<bool>()) || v == ""; }

// An absent or null list means no change and passes. Another non-list value, or one unknown entry,
// makes the check fail for the whole list.
bool sensor_list_ok(const Json& deltas, const char* key) {
  if (!deltas.contains(key) || deltas.at(key).is_null()) return true;
  if (!deltas.at(key).is_array()) return false;
  return std::all_of(deltas.at(key).begin(), deltas.at(key).end(), [](const Json& v) {
    return v.is_string() && known_sensor_types().count(v.get<std::string>()) > 0;
  });
}

// The settings of one exchange; none for an address other than the public
// one that is not a loopback host.
std::optional<vlm::ClientSettings> client_settings(const AgentSettings& settings) {
  vlm::ClientSettings out;
  out.timeout_s = settings.timeout_s;
  // An empty or public address leaves the default of ClientSettings in place.
  if (!settings.base_url.empty() && settings.base_url != vlm::kPublicBaseUrl) {
    const auto parts = util::split_url(settings.base_url);
    // The exchange carries the API key, so another address is accepted on a loopback host alone;
    // one that cannot be split into parts is refused as well.
    if (!parts || !util::is_loopback_host(parts->host)) return std::nullopt;
    out.base_url = settings.base_url;
  }
  if (!vlm::usable_base_url(out.base_url)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> detect_named_pick(std::string_view text) {
  const std::string t = lower(text);
  // Cuts the lowered text into whole words: "Use a UR5!" gives "use", "a" and "ur5".
  static const util::Regex token_re("[a-z0-9]+");
  std::set<std::string> tokens;
  for (const util::RegexMatch& m : token_re.find_all(t)) tokens.insert(t.substr(m.begin, m.end - m.begin));
  // The order of the families decides, not the order in the text: if two robots are named, the
  // family listed first is returned.
  for (const auto& [key, subs] : robot_families()) {
    if (tokens.count(std::string(key))) return std::string(key);
    for (const std::string_view sub : subs) {
      // The slashes are trimmed for the comparison with whole words but kept for the substring
      // search, so a fragment written with slashes matches as a word of its own or as part of a
      // path.
      std::string_view trimmed = sub;
      while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
      while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
      if (tokens.count(std::string(trimmed)) || t.find(sub) != std::string::npos) return std::string(key);
    }
  }
  return std::nullopt;
}

// Adding words override removing ones: "without a hand, add a claw" matches both patterns and
// gives false.
bool detect_no_gripper(std::string_view text) { return no_grip().contains(text) && !add_grip().contains(text); }

// Both keys are always written, with a null pick when no robot is named, so a reader need not test
// for them.
Json plan_from_text(std::string_view text) {
  Json plan = Json::object();
  const auto pick = detect_named_pick(text);
  plan["pick"] = pick ? Json(*pick) : Json(nullptr);
  plan["no_gripper"] = detect_no_gripper(text);
  return plan;
}

Json edit_heuristic(const Json& plan, std::string_view instruction) {
  // These three patterns have no ignore-case flag and must be run on the lowered text, unlike
  // no_grip and add_grip, which take the instruction as it is.
  static const util::Regex grip_removal(R"(\b(remove|drop|no)\b.*\b(gripper|hand|jaw|fingers?)\b)");
  static const util::Regex sensor_removal(R"(\b(remove|drop|delete|no|without)\b)");
  static const util::Regex sensor_addition(R"(\b(add|with|attach|include|put|mount)\b)");
  Json out = plan_copy(plan);
  const std::string low = lower(instruction);
  // When neither branch applies, no_gripper keeps the value the plan had, or stays absent.
  if (detect_no_gripper(instruction) || grip_removal.contains(low)) {
    out["no_gripper"] = true;
  } else if (add_grip().contains(instruction)) {
    out["no_gripper"] = false;
  }
  if (const auto pick = detect_named_pick(instruction)) out["pick"] = *pick;
  // Stops at the first hit: "differential steering" has phrases of two entries and gives
  // "diff_drive".
  for (const auto& [drive, phrases] : drive_words()) {
    if (any_in(low, phrases)) {
      out["drive"] = std::string(drive);
      break;
    }
  }
  const bool removing = sensor_removal.contains(low);
  const bool adding = sensor_addition.contains(low);
  for (const auto& [type, phrases] : sensor_words()) {
    if (!any_in(low, phrases)) continue;
    // The verbs are read once for the whole instruction, and removal is tested first. "mount a
    // lidar" adds "lidar_2d"; a sensor named with neither kind of verb changes nothing.
    if (removing) {
      remove_all(out["sensors"], std::string(type));
    } else if (adding) {
      append_unique(out["sensors"], std::string(type));
    }
  }
  return out;
}

const Json& edit_tool() {
  // Built once, on the first call, and then shared by reference; C++ guarantees that the
  // initialisation of a local static runs once even with several threads.
  static const Json tool = [] {
    const auto nullable = [](const char* type, const char* description) {
      return Json{{"type", Json::array({type, "null"})}, {"description", description}};
    };
    Json drive = nullable("string", "Change the base locomotion; null=unchanged.");
    // The enum has to list null too: a JSON schema value must satisfy both type and enum, so
    // without it "unchanged" would not be valid.
    drive["enum"] = Json::array({"diff_drive", "ackermann", "legged", nullptr});
    Json properties = Json::object();
    properties["pick"] = nullable("string", "A specific robot to use, e.g. ur5, panda, spot; null to keep.");
    properties["no_gripper"] = nullable("boolean", "true to remove the gripper, false to keep, null=unchanged.");
    properties["drive"] = drive;
    properties["add_sensors"] = Json{{"type", "array"},
                                     {"items", {{"type", "string"}}},
                                     {"description", "Sensor types to add (lidar_2d, camera, ...)."}};
    properties["remove_sensors"] =
        Json{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Sensor types to remove."}};
    Json t = Json::object();
    // The same name stands in the tool_choice of edit_request and in the lookup of edit_llm; the
    // three must change together.
    t["name"] = "edit_plan";
    t["description"] = "Update the robot build plan from the user's instruction.";
    // No property is required, so the model may leave out what does not change; apply_edit_deltas
    // treats a missing key like a null one.
    t["input_schema"] = Json{{"type", "object"}, {"additionalProperties", false}, {"properties", properties}};
    return t;
  }();
  return tool;
}

Json edit_request(const Json& plan, std::string_view instruction, const std::string& model) {
  Json body = Json::object();
  body["model"] = model;
  body["max_tokens"] = kEditMaxTokens;
  body["tools"] = Json::array({edit_tool()});
  // Makes the model answer with this tool, since edit_llm reads the tool's input and has no use
  // for prose.
  body["tool_choice"] = Json{{"type", "tool"}, {"name", "edit_plan"}};
  const std::string content = "Current plan: " + util::py_repr(plan) +
                              ". User instruction: " + util::py_repr_str(instruction) + ". Return only the deltas.";
  body["messages"] = Json::array({Json{{"role", "user"}, {"content", content}}});
  return body;
}

// All fields are checked before the copy is made, so the result is a complete edit or none at all.
std::optional<Json> apply_edit_deltas(const Json& plan, const Json& deltas) {
  if (!deltas.is_object()) return std::nullopt;
  // A named null that the three references below can bind to when a key is missing; it must live
  // as long as they do.
  const Json none = nullptr;
  const Json& pick = deltas.contains("pick") ? deltas.at("pick") : none;
  const Json& grip = deltas.contains("no_gripper") ? deltas.at("no_gripper") : none;
  const Json& drive = deltas.contains("drive") ? deltas.at("drive") : none;
  // A robot that is no family key rejects all the deltas, and apply_nl_edit then returns the
  // keyword edit.
  if (!is_blank(pick) && !(pick.is_string() && is_family_key(pick.get<std::string>()))) return std::nullopt;
  // Unlike for pick and drive, false is a real value here, meaning keep the gripper, so null alone
  // stands for unchanged.
  if (!grip.is_null() && !grip.is_boolean()) return std::nullopt;
  static const std::set<std::string> drives = {"diff_drive", "ackermann", "legged"};
  if (!is_blank(drive) && !(drive.is_string() && drives.count(drive.get<std::string>()))) return std::nullopt;
  if (!sensor_list_ok(deltas, "add_sensors") || !sensor_list_ok(deltas, "remove_sensors")) return std::nullopt;

  Json out = plan_copy(plan);
  if (!is_blank(pick)) out["pick"] = pick;
  if (!grip.is_null()) out["no_gripper"] = grip;
  if (!is_blank(drive)) out["drive"] = drive;
  // A null list got through the check above, so the type is tested again before the loop.
  if (deltas.contains("add_sensors") && deltas.at("add_sensors").is_array()) {
    for (const Json& s : deltas.at("add_sensors")) append_unique(out["sensors"], s);
  }
  // Runs after the additions, so a sensor in both lists ends up absent.
  if (deltas.contains("remove_sensors") && deltas.at("remove_sensors").is_array()) {
    for (const Json& s : deltas.at("remove_sensors")) remove_all(out["sensors"], s);
  }
  return out;
}

std::optional<Json> edit_llm(const Json& plan, std::string_view instruction, const AgentSettings& settings) {
  // Without a key nothing is sent, and the keyword edit is what the user gets.
  const std::optional<std::string> key = vlm::api_key();
  if (!key) return std::nullopt;
  const auto client = client_settings(settings);
  if (!client) return std::nullopt;
  // Read on each call, so a changed variable takes effect with the next edit.
  const std::string model = util::get_env("VANTOREL_INTAKE_MODEL").value_or(std::string(kDefaultIntakeModel));
  try {
    const Json reply = vlm::create_message(edit_request(plan, instruction, model), *key, *client);
    const std::optional<Json> deltas = vlm::tool_call_input(reply, "edit_plan");
    if (!deltas) return std::nullopt;
    return apply_edit_deltas(plan, *deltas);
  } catch (const std::exception&) {
    // Every failure of the exchange leaves the keyword edit standing.
    return std::nullopt;
  }
}

std::pair<Json, std::string> apply_nl_edit(const Json& plan, std::string_view instruction,
                                           const AgentSettings& settings) {
  // Computed first and without any exchange, so an answer is ready if the model gives none.
  Json base = edit_heuristic(plan, instruction);
  // The model is given the original plan, not the keyword result, so a misread keyword cannot
  // carry over into its answer. The second value tells the caller which of the two was used.
  if (std::optional<Json> refined = edit_llm(plan, instruction, settings)) return {std::move(*refined), "llm"};
  return {std::move(base), "heuristic"};
}

}  // namespace vantorel::retrieval
