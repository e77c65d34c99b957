/*
 * Turns a bundle of observed mission evidence into a verdict: a flag, a sentence saying why, and
 * the evidence as JSON. evaluate_mission picks a check from a table keyed by task kind, and each
 * check applies the collision rule before it reads anything else. A check leaves early through
 * fail when something it needs is absent; otherwise it measures, compares and builds its own
 * result. Nothing is kept between calls but the table, which is built once and then only read.
 */
#include "vantorel/ros2/verify/mission_checks.h"

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::verify {

namespace {

using Point = std::pair<double, double>;
using Checker = std::function<MissionObservation(const schema::TaskSpec&, const MissionEvidence&)>;

// Straight-line distance in the plane: (4, 5) to (1, 1) gives sqrt(9 + 16) = 5. A NaN coordinate
// gives NaN, which no `<=` test accepts, so such a point never counts as reached.
double dist(const Point& a, const Point& b) {
  const double dx = a.first - b.first;
  const double dy = a.second - b.second;
  return std::sqrt(dx * dx + dy * dy);
}

Json point_json(const Point& p) { return Json::array({p.first, p.second}); }

// A waypoint's ("x", "y"); a waypoint without them, or with a coordinate
// that is not a number, throws.
Point waypoint_position(const Json& waypoint) { return {waypoint.at("x").get<double>(), waypoint.at("y").get<double>()}; }

// The map gets no extra key, so a result without "distance_m" or "missed_indices" shows that the
// check stopped before it measured.
MissionObservation fail(std::string detail, const MissionEvidence& evidence) {
  return {false, std::move(detail), to_dict(evidence)};
}

// The collision rule every check applies first.
std::optional<MissionObservation> collision_failure(const MissionEvidence& evidence) {
  // Zero and negative counts alike mean no collision; a count of -1 does not fail the mission.
  if (evidence.collision_count <= 0) return std::nullopt;
  return fail(std::to_string(evidence.collision_count) + " collision(s) detected during the mission", evidence);
}

// A fraction as a whole percentage, ties to even: 0.85 -> "85%".
std::string percent(double fraction) { return util::format_fixed(fraction * 100.0, 0) + "%"; }

// The lambdas are needed for the default thresholds: a function pointer stored in a Checker would
// lose its default arguments, while a call written out with two arguments picks them up.
const std::map<std::string, Checker>& checkers() {
  static const std::map<std::string, Checker> table = {
      {"goto", [](const auto& t, const auto& e) { return check_goto(t, e); }},
      {"patrol", [](const auto& t, const auto& e) { return check_patrol(t, e); }},
      {"pick_place", [](const auto& t, const auto& e) { return check_pick_place(t, e); }},
      {"explore", [](const auto& t, const auto& e) { return check_explore(t, e); }},
  };
  return table;
}

}  // namespace

// The order of the entries below is the order of the keys in the dumped text, which the tests
// compare literally.
Json to_dict(const MissionEvidence& evidence) {
  Json visited = Json::array();
  for (const Point& p : evidence.visited_waypoints) visited.push_back(point_json(p));
  return Json{
      {"final_pose", evidence.final_pose ? point_json(*evidence.final_pose) : Json(nullptr)},
      {"visited_waypoints", std::move(visited)},
      {"picked", util::optional_to_json(evidence.picked)},
      {"placed", util::optional_to_json(evidence.placed)},
      {"explored_fraction", util::optional_to_json(evidence.explored_fraction)},
      {"collision_count", evidence.collision_count},
      {"elapsed_s", util::optional_to_json(evidence.elapsed_s)},
  };
}

MissionObservation evaluate_mission(const schema::TaskSpec& task, const MissionEvidence& evidence) {
  // Must come before the lookup: "custom" has no table entry and would otherwise fail as an
  // unknown kind. It also skips the collision rule, so a custom task passes even with collisions
  // recorded.
  if (task.kind == "custom") {
    return {true, "task.kind='custom' has no automated success predicate; human-verified only", to_dict(evidence)};
  }
  // An absent kind becomes end(), so it shares the failure path of an unknown kind and the empty
  // optional is never dereferenced.
  const auto found = task.kind ? checkers().find(*task.kind) : checkers().end();
  if (found == checkers().end()) {
    // An absent kind reads as Python's None would.
    const std::string kind = task.kind ? "'" + *task.kind + "'" : "None";
    return fail("no mission checker for task.kind=" + kind, evidence);
  }
  return found->second(task, evidence);
}

MissionObservation check_goto(const schema::TaskSpec& task, const MissionEvidence& evidence, double tolerance_m) {
  if (auto collided = collision_failure(evidence)) return *collided;
  if (!evidence.final_pose) {
    return fail("no ground-truth pose observed -- cannot verify the goal was reached", evidence);
  }
  if (task.waypoints.empty()) {
    return fail("task.kind='goto' but no waypoint was specified to check against", evidence);
  }
  // Only the first waypoint is the goal; later ones are ignored. The guards above must run first,
  // since both the pose and front() need a value to be there.
  const double d = dist(*evidence.final_pose, waypoint_position(task.waypoints.front()));
  Json map = to_dict(evidence);
  map["distance_m"] = d;
  // The verdict uses the unrounded distance, the text two decimals: 0.504 prints as "0.50m" and
  // still fails a tolerance of 0.5.
  return {d <= tolerance_m,
          "final pose " + util::format_fixed(d, 2) + "m from goal (tolerance " + util::float_repr(tolerance_m) + "m)",
          std::move(map)};
}

MissionObservation check_patrol(const schema::TaskSpec& task, const MissionEvidence& evidence, double tolerance_m) {
  if (auto collided = collision_failure(evidence)) return *collided;
  if (task.waypoints.empty()) return fail("task.kind='patrol' but no waypoints were specified", evidence);
  Json missed = Json::array();
  for (std::size_t i = 0; i < task.waypoints.size(); ++i) {
    const Point target = waypoint_position(task.waypoints[i]);
    bool visited = false;
    // One visit may serve several waypoints and the order of visits plays no part. With no visits
    // at all the flag stays false, so every waypoint is missed.
    for (const Point& seen : evidence.visited_waypoints) visited = visited || dist(seen, target) <= tolerance_m;
    if (!visited) missed.push_back(i);
  }
  Json map = to_dict(evidence);
  // Copied, not moved, because the detail and the verdict below still read it.
  map["missed_indices"] = missed;
  const std::string detail = missed.empty() ? "all waypoints visited"
                                            : std::to_string(missed.size()) + "/" +
                                                  std::to_string(task.waypoints.size()) +
                                                  " waypoint(s) never visited within " +
                                                  util::float_repr(tolerance_m) + "m";
  return {missed.empty(), detail, std::move(map)};
}

MissionObservation check_pick_place(const schema::TaskSpec& /*task*/, const MissionEvidence& evidence) {
  if (auto collided = collision_failure(evidence)) return *collided;
  // One unset value is enough to stop here, even if the other is a known false: "not observed"
  // outranks "did not complete".
  if (!evidence.picked || !evidence.placed) {
    return fail("pick/place completion was not observed (needs a manipulation-aware executor)", evidence);
  }
  const bool ok = *evidence.picked && *evidence.placed;
  return {ok, ok ? "picked and placed" : "pick or place did not complete", to_dict(evidence)};
}

MissionObservation check_explore(const schema::TaskSpec& /*task*/, const MissionEvidence& evidence,
                                 double min_fraction) {
  if (auto collided = collision_failure(evidence)) return *collided;
  if (!evidence.explored_fraction) return fail("explored map fraction was not observed", evidence);
  const double fraction = *evidence.explored_fraction;
  // Compared before rounding: 0.796 against 0.8 fails although both print as 80%.
  return {fraction >= min_fraction,
          "explored " + percent(fraction) + " (target " + percent(min_fraction) + ")", to_dict(evidence)};
}

}  // namespace vantorel::ros2::verify
