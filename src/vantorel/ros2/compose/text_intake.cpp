/*
 * Turns a free-text robot description into a mission dictionary by keyword search, and asks a
 * language-model intake only when no robot class is found. The text is lower-cased, decoded to
 * code points, then searched for classes, counts, sensors and a mount phrase. spec_from_text runs
 * this reading first and keeps its result as the fallback, so a standard exception from the intake
 * changes just the reported source. The error helpers reduce an exception to a type name, status
 * and message, from which that source is chosen.
 */
#include "vantorel/ros2/compose/text_intake.h"

#include <algorithm>
#include <cxxabi.h>
#include <limits>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "vantorel/util/env.h"
#include "vantorel/util/http.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"

namespace vantorel::ros2::compose {
namespace {

struct ClassRow {
  std::vector<std::u32string_view> keywords;
  const char* cls;
  const char* drive;
};

// A row yields at most one hit, at the earliest of its keywords, so "copter" inside "quadcopter"
// adds nothing. Keywords must be lower case, since the text is folded before the search and the
// tables are not.
const std::vector<ClassRow>& class_hint_rows() {
  static const std::vector<ClassRow> rows = {
      {{U"humanoid", U"biped", U"android"}, "humanoid", "none"},
      {{U"quadruped", U"quadrupedal", U"legged robot", U"robot dog", U"four-legged", U"four legged", U"hexapod"},
       "legged",
       "none"},
      {{U"drone", U"quadcopter", U"quadrotor", U"multirotor", U"uav", U"hexacopter", U"octocopter", U"copter"},
       "drone",
       "none"},
      {{U"arm", U"manipulator", U"gripper", U"6-dof", U"6 dof", U"7-dof", U"7 dof", U"cobot"}, "arm", "none"},
      {{U"ackermann", U"car", U"vehicle", U"steering", U"truck", U"forklift"}, "ackermann", "ackermann"},
      {{U"diff", U"differential", U"rover", U"mobile robot", U"turtlebot", U"amr", U"skid"}, "diff_drive", "diff_drive"},
  };
  return rows;
}

struct SensorRow {
  std::vector<std::u32string_view> keywords;
  const char* type;
};

// Rows are tested independently and the results come out in this order, not in the order of the
// text. "3d lidar" also contains "lidar", so it yields lidar_3d and then lidar_2d.
const std::vector<SensorRow>& sensor_hint_rows() {
  static const std::vector<SensorRow> rows = {
      {{U"3d lidar", U"lidar_3d", U"velodyne", U"3d laser", U"pointcloud"}, "lidar_3d"},
      {{U"lidar", U"laser", U"laserscan", U"lds"}, "lidar_2d"},
      {{U"depth camera", U"rgbd", U"rgb-d", U"realsense", U"depth"}, "depth_camera"},
      {{U"camera", U"rgb", U"webcam", U"vision"}, "camera"},
      {{U"imu", U"gyro", U"accelerometer"}, "imu"},
  };
  return rows;
}

// The first word in table order that occurs in the text wins, wherever it stands. "quad" also
// matches inside "quadcopter", with the same count.
const std::vector<std::pair<std::u32string_view, int>>& rotor_words() {
  static const std::vector<std::pair<std::u32string_view, int>> words = {
      {U"quad", 4}, {U"quadcopter", 4}, {U"quadrotor", 4}, {U"hexa", 6},
      {U"hexacopter", 6}, {U"octo", 8}, {U"octocopter", 8}, {U"tricopter", 3}};
  return words;
}

const std::vector<std::u32string_view>& mount_words() {
  static const std::vector<std::u32string_view> words = {U"above",      U"on top of",    U"atop",
                                                         U"mounted on", U"mounted atop", U"sitting on"};
  return words;
}

// The text as code points; a malformed byte counts as one (U+FFFD).
std::u32string code_points(std::string_view text) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    if (!util::next_code_point(text, pos, cp)) {
      cp = util::kReplacementChar;
      pos += util::invalid_sequence_length(text, pos);
    }
    out.push_back(cp);
  }
  return out;
}

std::string utf8_of(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) util::append_utf8(out, cp);
  return out;
}

// A decimal digit of any script, as Python's \d and int() take it.
bool is_digit(char32_t cp) {
  if (cp < 0x80) return cp >= U'0' && cp <= U'9';
  return util::parse_py_int(utf8_of(std::u32string_view(&cp, 1))).has_value();
}

std::optional<std::size_t> first_of(std::u32string_view t, std::u32string_view keyword) {
  const std::size_t at = t.find(keyword);
  if (at == std::u32string_view::npos) return std::nullopt;
  return at;
}

std::optional<std::size_t> earliest(std::u32string_view t, const std::vector<std::u32string_view>& keywords) {
  std::optional<std::size_t> best;
  for (std::u32string_view k : keywords) {
    if (const auto at = first_of(t, k); at && (!best || *at < *best)) best = at;
  }
  return best;
}

struct CountMatch {
  std::size_t start;
  std::int64_t count;
};

// The leftmost "<digits><blanks><one of tails>": digits of any script, the
// count saturating past 64 bits. A shorter digit run or fewer blanks never
// matches where the longest does not, so each run is tried once.
std::optional<CountMatch> scan_count(std::u32string_view t, const std::vector<std::u32string_view>& tails) {
  std::size_t i = 0;
  while (i < t.size()) {
    if (!is_digit(t[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < t.size() && is_digit(t[j])) ++j;
    std::size_t k = j;
    while (k < t.size() && util::is_py_space(t[k])) ++k;
    const std::u32string_view rest = t.substr(k);
    for (std::u32string_view tail : tails) {
      if (rest.starts_with(tail)) {
        // A run too large to parse gives the maximum: twenty nines before "dof" become
        // 9223372036854775807.
        const auto n = util::parse_py_int(utf8_of(t.substr(i, j - i)));
        return CountMatch{i, n.value_or(std::numeric_limits<std::int64_t>::max())};
      }
    }
    // Resume after the digits, not after the blanks, since this whole run has been ruled out. In
    // "3 4 dof" the run "3" fails because "4" follows it, and the next run gives count 4 at
    // position 2.
    i = j;
  }
  return std::nullopt;
}

std::optional<CountMatch> dof_match(std::u32string_view t) { return scan_count(t, {U"dof", U"-dof"}); }
std::optional<CountMatch> rotor_match(std::u32string_view t) { return scan_count(t, {U"rotor", U"motor", U"prop"}); }

std::vector<ClassHit> hits_of(std::u32string_view t) {
  std::vector<ClassHit> hits;
  for (const ClassRow& row : class_hint_rows()) {
    if (const auto at = earliest(t, row.keywords)) hits.push_back({*at, row.cls, row.drive});
  }
  // "6dof" without a separator is no class keyword, so the count adds an arm unless the arm row
  // already hit. In "a 6dof turtlebot" the diff_drive hit at 7 is stored first and the arm at 2
  // after it, which is why a sort must follow.
  if (const auto dof = dof_match(t)) {
    const bool has_arm = std::any_of(hits.begin(), hits.end(), [](const ClassHit& h) { return h.cls == "arm"; });
    if (!has_arm) hits.push_back({dof->start, "arm", "none"});
  }
  // heuristic_spec relies on this order: it takes the front as the main class, and the nearest
  // mention on each side of a mount phrase.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const ClassHit& a, const ClassHit& b) { return a.position < b.position; });
  return hits;
}

Json dims_of(std::u32string_view t, std::string_view cls) {
  Json out = Json::object();
  if (cls == "arm") {
    if (const auto dof = dof_match(t)) out["dof"] = dof->count;
  } else if (cls == "drone") {
    for (const auto& [word, count] : rotor_words()) {
      if (first_of(t, word)) {
        out["n_rotors"] = count;
        break;
      }
    }
    // A stated number overrides the count implied by a word: "a hexacopter with 8 motors" sets 6,
    // then 8.
    if (const auto rotors = rotor_match(t)) out["n_rotors"] = rotors->count;
  }
  return out;
}

Json robot_object(const std::string& cls, const std::string& drive, Json dims) {
  Json robot{{"class", cls}, {"source", "describe"}, {"drive", drive}};
  if (!dims.empty()) robot["dimensions"] = std::move(dims);
  return robot;
}

Json spec_of(Json robot, Json sensors, const std::string& summary, std::string_view text) {
  return Json{{"robot", std::move(robot)},
              {"sensors", std::move(sensors)},
              {"stacks", Json::object()},
              {"task", Json{{"world", "builtin"}, {"world_name", "empty"}, {"success", summary}}},
              {"notes", std::string(text)}};
}

std::string unqualified(std::string name) {
  // Template arguments aside, the name's last component.
  const std::size_t angle = name.find('<');
  const std::size_t end = angle == std::string::npos ? name.size() : angle;
  // Searching backwards from the angle bracket skips any "::" among template arguments:
  // "a::B<c::D>" becomes "B<c::D>", arguments kept.
  const std::size_t colon = name.rfind("::", end);
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string demangled(const std::type_info& type) {
  int status = 0;
  // The demangler allocates its buffer with malloc, so free must release it. If demangling fails,
  // the raw name is returned instead.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

ErrorDetail error_detail(const std::exception& error) {
  // typeid on a reference to a polymorphic class gives the dynamic type, so this names the thrown
  // class and not std::exception.
  ErrorDetail detail{unqualified(demangled(typeid(error))), std::nullopt, error.what()};
  if (const auto* http = dynamic_cast<const util::HttpStatusError*>(&error)) {
    detail.http_status = http->status();
    // With the body appended, the substring tests in is_auth_error can find an error kind that the
    // status does not show, for instance under a 400.
    if (!http->response.body.empty()) detail.message += " " + util::to_valid_utf8(http->response.body);
  }
  return detail;
}

schema::MissionSpec parse_mission_unavailable(const std::string&) {
  throw IntakeUnavailableError("natural-language mission intake is not available in this build");
}

ParseMission default_parse_mission() { return parse_mission_unavailable; }

bool is_auth_error(const ErrorDetail& d) {
  if (d.type_name == "AuthenticationError" || d.type_name == "PermissionDeniedError") return true;
  // An absent status compares unequal to any number, so errors without one go on to the message
  // test.
  if (d.http_status == 401 || d.http_status == 403) return true;
  return d.message.find("authentication_error") != std::string::npos ||
         d.message.find("API key is invalid") != std::string::npos;
}

// The error itself is judged first; an IntakeUnavailableError then offers its cause and context.
// Those are ErrorDetail values, so the inner calls go to the other overload and the search stops
// one level down.
bool is_auth_error(const std::exception& error) {
  if (is_auth_error(error_detail(error))) return true;
  const auto* intake = dynamic_cast<const IntakeUnavailableError*>(&error);
  if (intake == nullptr) return false;
  for (const auto* candidate : {&intake->cause(), &intake->context()}) {
    if (*candidate && is_auth_error(**candidate)) return true;
  }
  return false;
}

std::vector<ClassHit> class_hits(std::string_view t) { return hits_of(code_points(t)); }

Json dims_for_class(std::string_view t, std::string_view cls) { return dims_of(code_points(t), cls); }

std::pair<Json, bool> heuristic_spec(std::string_view text) {
  // Positions refer to this folded copy. The summary and notes are taken from the original text,
  // which keeps its case.
  const std::u32string t = code_points(util::py_lower(text));
  const std::vector<ClassHit> hits = hits_of(t);

  Json sensors = Json::array();
  std::vector<std::string> seen;
  for (const SensorRow& row : sensor_hint_rows()) {
    if (!earliest(t, row.keywords) || std::find(seen.begin(), seen.end(), row.type) != seen.end()) continue;
    seen.emplace_back(row.type);
    const bool camera = std::string_view(row.type).find("camera") != std::string_view::npos;
    sensors.push_back(Json{{"type", row.type}, {"rate_hz", camera ? 30.0 : 10.0}});
  }

  // A payload on a base: a mount phrase with a class mentioned on each side;
  // the mention closest before the phrase is the payload, the first after
  // it the base.
  const std::optional<std::size_t> mount = earliest(t, mount_words());
  if (mount && hits.size() >= 2) {
    std::vector<ClassHit> before;
    std::vector<ClassHit> after;
    for (const ClassHit& h : hits) {
      if (h.position < *mount) before.push_back(h);
      if (h.position > *mount) after.push_back(h);
    }
    // With every class on one side, as in "a rover with an arm mounted on top of it", there is no
    // base to pick, and the plain reading below takes the first mention, the rover.
    if (!before.empty() && !after.empty()) {
      // In "a humanoid torso with an arm mounted on a truck", the list before holds humanoid and
      // arm, so the arm becomes the payload and ackermann the base.
      const ClassHit& payload = before.back();
      const ClassHit& base = after.front();
      Json robot = robot_object(base.cls, base.drive, dims_of(t, base.cls));
      Json body{{"class", payload.cls}};
      if (Json d = dims_of(t, payload.cls); !d.empty()) body["dimensions"] = std::move(d);
      robot["payload"] = std::move(body);
      const std::string summary = "spawn a " + payload.cls + " on a " + base.cls +
                                  " from: " + std::string(util::py_prefix(text, 60));
      return {spec_of(std::move(robot), std::move(sensors), summary, text), true};
    }
  }

  // Without a hit there is no front element to read, so diff_drive stands in, and the false flag
  // lets spec_from_text go on to the intake.
  const bool confident = !hits.empty();
  const std::string cls = confident ? hits.front().cls : "diff_drive";
  const std::string drive = confident ? hits.front().drive : "diff_drive";
  const std::string summary = "spawn a " + cls + " robot from: " + std::string(util::py_prefix(text, 80));
  return {spec_of(robot_object(cls, drive, dims_of(t, cls)), std::move(sensors), summary, text), confident};
}

TextSpec spec_from_text(const std::optional<std::string>& text, bool prefer_llm, const ParseMission& parse_mission) {
  const std::string stripped(util::py_strip(text.value_or("")));
  if (stripped.empty()) throw std::invalid_argument("empty description");
  auto [spec, confident] = heuristic_spec(stripped);
  const std::string key = util::get_env("ANTHROPIC_API_KEY").value_or("");
  if (confident || !prefer_llm || key.empty()) return {std::move(spec), "heuristic"};
  // Nothing in this block moves from spec, so the handler can still return it. Exceptions not
  // derived from std::exception pass through to the caller.
  try {
    const ParseMission parse = parse_mission ? parse_mission : default_parse_mission();
    const schema::MissionSpec mission = parse(stripped);
    Json answer = mission;
    // An object must be in place before source is written into it. Other robot fields from the
    // intake are kept; its source is overwritten.
    if (!answer.contains("robot") || !answer["robot"].is_object()) answer["robot"] = Json::object();
    answer["robot"]["source"] = "describe";
    return {std::move(answer), "llm"};
  } catch (const std::exception& error) {
    return {std::move(spec), std::string("heuristic (") + (is_auth_error(error) ? "API key invalid" : "LLM unavailable") + ")"};
  }
}

}  // namespace vantorel::ros2::compose
