/*
 * Turns plain evidence about a ROS 2 system into Observations. Most checks gather the offenders in
 * one pass and derive the flag, the detail line and the evidence from what they gathered, so the
 * three agree; the costmap check instead tries a few equalities in a fixed order and stops at the
 * first match. The helpers in the unnamed namespace hold the shared rules: how a log line is
 * classed, how names are sorted and written, what counts as true, and which JSON shapes are
 * refused by throwing.
 */
#include "vantorel/ros2/verify/evidence.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string_view>

#include "vantorel/util/pyformat.h"
#include "vantorel/util/unicase.h"

namespace vantorel::ros2::verify {

namespace {

// The ROS 2 console's severity tags; the first found in this order decides a
// line's tag, wherever it stands in the line.
constexpr std::array<std::string_view, 5> kRosLevelTags = {"[debug]", "[info]", "[warn]", "[error]", "[fatal]"};
// Entries must also stand in kRosLevelTags, since is_rosout_hit looks up tags taken from that
// list, and in lower case, since the line is lowered first.
constexpr std::array<std::string_view, 2> kErrorTags = {"[error]", "[fatal]"};
// Trusted only in lines without a severity tag: at info level a costmap
// node names a "tf error:" while transforms settle during a normal start.
constexpr std::array<std::string_view, 2> kBareErrorMarkers = {"error:", "fatal:"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view needle) { return text.find(needle) != std::string_view::npos; });
}

// Python's repr of the sorted list: ['a', 'b'].
std::string name_list(std::vector<std::string> names) {
  // Works on its own copy, so the caller's list keeps its order. Capitals sort before small
  // letters: 'Elbow' comes before 'base'.
  std::sort(names.begin(), names.end());
  return util::py_repr(Json(names));
}

// Uses the same order as name_list, so the evidence and the detail list names alike; no names give
// an empty array, not null.
Json sorted_array(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return Json(names);
}

bool is_rosout_hit(const std::string& line) {
  const std::string lowered = util::py_lower(line);
  for (std::string_view tag : kRosLevelTags) {
    if (lowered.find(tag) != std::string::npos) {
      // The first tag found settles the matter either way. "[WARN] [amcl]: error: no map yet"
      // returns false here and does not reach the bare markers below.
      return std::find(kErrorTags.begin(), kErrorTags.end(), tag) != kErrorTags.end();
    }
  }
  return contains_any(lowered, kBareErrorMarkers);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Python's `value in (True, "true", "True")`: equality, so a number equal to
// 1 counts as true as well.
bool is_true_like(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // Letter case counts: "TRUE" is not true.
  if (value.is_string()) return value == "true" || value == "True";
  // Integers and floating-point numbers both compare as double, so 1 and 1.0 are true while 0 and
  // 2 are not.
  if (value.is_number()) return value.get<double>() == 1.0;
  return false;
}

// Evidence of the wrong shape is the caller's fault: the JSON library's
// error, as a lookup in a non-object would raise, never a verdict.
const Json& require_object(const Json& value, const char* what) {
  // The check has to come before iteration: items() would also walk an array, with its indexes
  // taken for names, and produce a verdict from it.
  if (!value.is_object()) {
    throw nlohmann::json::type_error::create(302, std::string(what) + " must be an object", &value);
  }
  // Hands back the argument itself, not a copy, so iterators into the result are iterators into
  // the caller's object.
  return value;
}

}  // namespace

Json Observation::to_dict() const {
  return Json{{"check", check}, {"ok", ok}, {"detail", detail}, {"evidence", evidence}};
}

Observation check_rosout_errors(const std::vector<std::string>& lines) {
  std::size_t count = 0;
  Json kept = Json::array();
  for (const std::string& line : lines) {
    if (!is_rosout_hit(line)) continue;
    ++count;
    // The count goes on after the list is full: 25 hits keep 20 lines and the detail still says
    // 25.
    if (kept.size() < kRosoutHitsKept) kept.push_back(line);
  }
  const std::string detail = count == 0 ? "clean" : std::to_string(count) + " error/fatal line(s)";
  return {"rosout_errors", count == 0, detail, Json{{"hits", std::move(kept)}}};
}

Observation check_tf_tree(const std::vector<std::pair<std::string, std::string>>& edges,
                          const std::optional<std::vector<std::string>>& required_frames) {
  // Sets make a repeated edge count once, so publishing map->odom twice is still one parent.
  std::set<std::string> children;
  std::set<std::string> frames;
  std::set<std::string> odom_parents;
  for (const auto& [parent, child] : edges) {
    children.insert(child);
    frames.insert(parent);
    frames.insert(child);
    if (child == "odom") odom_parents.insert(parent);
  }
  std::vector<std::string> roots;
  for (const std::string& frame : frames) {
    // A root is a frame that appears as a parent but not as a child.
    if (!children.contains(frame)) roots.push_back(frame);
  }
  std::vector<std::string> problems;
  // Having no root, as with no edges or a pure cycle, is not reported. Two parents of 'odom' that
  // have no parents themselves, such as map and world, raise this problem and the next one.
  if (roots.size() > 1) {
    problems.push_back("disconnected TF tree: " + std::to_string(roots.size()) + " root(s) " + name_list(roots));
  }
  if (odom_parents.size() > 1) {
    problems.push_back("duplicate map->odom ownership: " +
                       name_list({odom_parents.begin(), odom_parents.end()}) + " all publish 'odom'");
  }
  // An absent list acts like an empty one, and a frame listed twice is reported twice.
  for (const std::string& frame : required_frames.value_or(std::vector<std::string>{})) {
    if (!frames.contains(frame)) problems.push_back("required frame '" + frame + "' never appears in the TF tree");
  }
  const std::string detail = problems.empty() ? "complete and connected" : join(problems, "; ");
  return {"tf_tree", problems.empty(), detail,
          Json{{"roots", sorted_array(roots)}, {"frame_count", frames.size()}}};
}

Observation check_joint_states_finite(const Json& values) {
  std::vector<std::string> bad;
  for (const auto& [name, value] : require_object(values, "joint values").items()) {
    // A value that is not a number makes get throw, which is how malformed evidence surfaces. NaN
    // and infinity exist only in values built in memory, as JSON text has no form for them.
    if (!std::isfinite(value.get<double>())) bad.push_back(name);
  }
  const std::string detail = bad.empty() ? "all finite" : "non-finite value(s): " + name_list(bad);
  return {"joint_states_finite", bad.empty(), detail, Json{{"bad_joints", sorted_array(bad)}}};
}

Observation check_node_liveness(const Json& node_states) {
  Json dead = Json::object();
  std::vector<std::string> names;
  for (const auto& [name, state] : require_object(node_states, "node states").items()) {
    // Exact comparison: "Active" is dead, and so is a state that is not a string, without an
    // exception.
    if (state == "active" || state == "running") continue;
    dead[name] = state;
    names.push_back(name);
  }
  const std::string detail =
      names.empty() ? "all nodes active" : std::to_string(names.size()) + " node(s) not active: " + name_list(names);
  return {"node_liveness", names.empty(), detail, Json{{"dead", std::move(dead)}}};
}

Observation check_use_sim_time_consistent(const Json& node_params) {
  std::vector<std::string> missing;
  std::vector<std::string> mismatched;
  for (const auto& [name, params] : require_object(node_params, "node parameters").items()) {
    const auto found = require_object(params, "a node's parameters").find("use_sim_time");
    // find ran on the reference that require_object returned, which is params itself; comparing
    // with params.end() depends on that.
    if (found == params.end()) {
      // An absent parameter is kept apart from a false one; a key holding null is present and
      // lands in the other list.
      missing.push_back(name);
    } else if (!is_true_like(*found)) {
      mismatched.push_back(name);
    }
  }
  std::vector<std::string> problems;
  if (!missing.empty()) {
    problems.push_back(std::to_string(missing.size()) + " node(s) missing use_sim_time: " + name_list(missing));
  }
  if (!mismatched.empty()) {
    problems.push_back(std::to_string(mismatched.size()) + " node(s) with use_sim_time not true: " +
                       name_list(mismatched));
  }
  const std::string detail = problems.empty() ? "consistent" : join(problems, "; ");
  // Both lists stay in input order here, while name_list sorted copies of them for the detail.
  return {"use_sim_time_consistent", problems.empty(), detail,
          Json{{"missing", missing}, {"mismatched", mismatched}}};
}

Observation check_costmap_sane(const std::optional<Json>& costmap) {
  if (!costmap) return {"costmap_sane", true, "no costmap observed (Nav2 not running)", Json::object()};
  const Json& summary = *costmap;
  // value() throws when the summary is not an object, so this lookup also serves as the shape
  // check.
  const Json total = summary.value("total", Json(0));
  auto fail = [&](std::string detail) { return Observation{"costmap_sane", false, std::move(detail), summary}; };
  // Must come first: with a total of 0 and no unknown cells, 0 == 0 would match the next test and
  // report unknown cells instead.
  if (total == 0) return fail("costmap message carried zero cells");
  if (summary.value("unknown", Json(0)) == total) return fail("costmap is empty (every cell unknown)");
  // Only a full match fails: 40 unknown and 60 lethal cells of 100 equal neither total, so that
  // costmap passes.
  if (summary.value("lethal", Json(0)) == total) return fail("costmap is all-lethal (every cell an obstacle)");
  return {"costmap_sane", true, "costmap has both free and unknown/occupied cells", summary};
}

}  // namespace vantorel::ros2::verify
