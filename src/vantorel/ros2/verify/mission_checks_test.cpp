/*
 * Pins the verdicts, the exact detail texts and the evidence maps of the mission checks, called
 * directly and through evaluate_mission. Two helpers build a task from a kind and points, and
 * evidence that holds only a final pose; the tests then walk tables of cases. Expected maps are
 * made by calling to_dict on the same evidence and adding the check's own key, so they cannot
 * reveal a mistake in to_dict itself. The first test covers that by comparing against literal JSON
 * text.
 */
#include "vantorel/ros2/verify/mission_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel::ros2::verify {
namespace {

// The extra "label" key shows that the checks read only "x" and "y". Without points the task has
// an empty waypoint list, which the guard cases rely on.
schema::TaskSpec task(const char* kind, std::vector<std::pair<double, double>> points = {}) {
  schema::TaskSpec t;
  t.kind = kind;
  for (const auto& [x, y] : points) t.waypoints.push_back({{"x", x}, {"y", y}, {"label", "ignored"}});
  return t;
}

// The other fields keep their defaults: no collisions and nothing else observed. That is enough
// for check_goto to reach its measurement.
MissionEvidence at(double x, double y) {
  MissionEvidence e;
  e.final_pose = std::pair{x, y};
  return e;
}

TEST(MissionEvidenceMap, SevenFieldsInOrderWithUnsetAsNull) {
  // Compares dumped text, not Json values, so a change in key order fails here as well.
  EXPECT_EQ(to_dict(MissionEvidence{}).dump(),
            R"({"final_pose":null,"visited_waypoints":[],"picked":null,"placed":null,)"
            R"("explored_fraction":null,"collision_count":0,"elapsed_s":null})");
  // Picked and placed differ on purpose, so swapping the two would show. The false also proves
  // that an observed false is not written as null.
  MissionEvidence full{.final_pose = std::pair{1.5, -2.0},
                       .visited_waypoints = {{0.0, 1.0}, {2.0, 3.0}},
                       .picked = true,
                       .placed = false,
                       .explored_fraction = 0.25,
                       .collision_count = 2,
                       .elapsed_s = 12.5};
  EXPECT_EQ(to_dict(full).dump(),
            R"({"final_pose":[1.5,-2.0],"visited_waypoints":[[0.0,1.0],[2.0,3.0]],"picked":true,"placed":false,)"
            R"("explored_fraction":0.25,"collision_count":2,"elapsed_s":12.5})");
}

// Each kind against the bundle in which nothing was observed, and the
// dispatcher's exact kind lookup.
TEST(EvaluateMission, DispatchesByExactKindAndNothingObservedNeverPasses) {
  struct Case {
    schema::TaskSpec task;
    bool ok;
    std::string detail;
  };
  // Both goto rows give the pose message, since the pose is tested before the waypoints. Patrol
  // has no such message: an empty visit list just leaves all three waypoints missed, hence "3/3".
  // "Goto" fails because the lookup is case-sensitive.
  const std::vector<Case> cases = {
      {task("goto", {{1, 1}}), false, "no ground-truth pose observed -- cannot verify the goal was reached"},
      {task("goto"), false, "no ground-truth pose observed -- cannot verify the goal was reached"},
      {task("patrol", {{0, 0}, {1, 0}, {2, 0}}), false, "3/3 waypoint(s) never visited within 0.5m"},
      {task("patrol"), false, "task.kind='patrol' but no waypoints were specified"},
      {task("pick_place"), false, "pick/place completion was not observed (needs a manipulation-aware executor)"},
      {task("explore"), false, "explored map fraction was not observed"},
      {task("custom"), true, "task.kind='custom' has no automated success predicate; human-verified only"},
      {task("dock"), false, "no mission checker for task.kind='dock'"},
      {task("Goto"), false, "no mission checker for task.kind='Goto'"},
  };
  for (const Case& c : cases) {
    // Dereferencing the kind relies on every case coming from the task helper, which sets it.
    SCOPED_TRACE(*c.task.kind);
    const MissionObservation obs = evaluate_mission(c.task, MissionEvidence{});
    EXPECT_EQ(obs.ok, c.ok);
    EXPECT_EQ(obs.detail, c.detail);
  }
  const MissionObservation patrol = evaluate_mission(task("patrol", {{0, 0}, {1, 0}, {2, 0}}), MissionEvidence{});
  EXPECT_EQ(patrol.evidence.at("missed_indices"), Json({0, 1, 2}));
  const MissionObservation dock = evaluate_mission(task("dock"), MissionEvidence{});
  // An unknown kind returns the plain map, with no key added by a check.
  EXPECT_EQ(dock.evidence, to_dict(MissionEvidence{}));
}

TEST(EvaluateMission, CollisionsFailEveryCheckedKindFirstButNotCustom) {
  // Apart from its collision count this bundle would pass all four checked kinds for a waypoint at
  // (1, 1), so the count alone can cause the failures below.
  MissionEvidence collided = at(1.0, 1.0);
  collided.collision_count = 3;
  collided.picked = collided.placed = true;
  collided.explored_fraction = 1.0;
  collided.visited_waypoints = {{1.0, 1.0}};
  for (const char* kind : {"goto", "patrol", "pick_place", "explore"}) {
    SCOPED_TRACE(kind);
    const MissionObservation obs = evaluate_mission(task(kind, {{1.0, 1.0}}), collided);
    EXPECT_FALSE(obs.ok);
    EXPECT_EQ(obs.detail, "3 collision(s) detected during the mission");
    EXPECT_EQ(obs.evidence, to_dict(collided)) << "no distance or missed indices after a collision";
  }
  // Even an unobserved value ranks below a collision.
  MissionEvidence blind;
  blind.collision_count = 1;
  // The pose is unset too, so this detail depends on the collision rule running before the pose
  // guard.
  EXPECT_EQ(check_goto(task("goto", {{0, 0}}), blind).detail, "1 collision(s) detected during the mission");

  const MissionObservation custom = evaluate_mission(task("custom"), collided);
  EXPECT_TRUE(custom.ok);
  // The pass does not hide the collisions: the count of 3 still travels in the map.
  EXPECT_EQ(custom.evidence, to_dict(collided));

  MissionEvidence negative = at(0.0, 0.0);
  negative.collision_count = -1;
  // A count of -1 is no collision, and the distance of 0 then passes.
  EXPECT_TRUE(check_goto(task("goto", {{0, 0}}), negative).ok);
}

TEST(CheckGoto, DistanceToTheFirstWaypointAgainstTheTolerance) {
  struct Case {
    const char* name;
    MissionEvidence evidence;
    std::vector<std::pair<double, double>> waypoints;
    double tolerance;
    bool ok;
    const char* detail;
    double distance;
  };
  // In the third case the robot stands on the second waypoint, yet fails because it is 3 m from
  // the first. In the last, the offsets 3 and 4 give 5, which tells a planar distance from one
  // measured along a single axis.
  const Case cases[] = {
      {"exactly on the tolerance", at(0.5, 0.0), {{0, 0}}, DEFAULT_TOLERANCE_M, true,
       "final pose 0.50m from goal (tolerance 0.5m)", 0.5},
      {"two decimals", at(0.314, 0.0), {{0, 0}}, DEFAULT_TOLERANCE_M, true,
       "final pose 0.31m from goal (tolerance 0.5m)", 0.314},
      {"the goal is the first waypoint", at(3.0, 0.0), {{0, 0}, {3, 0}}, DEFAULT_TOLERANCE_M, false,
       "final pose 3.00m from goal (tolerance 0.5m)", 3.0},
      {"a wider tolerance", at(0.0, 0.8), {{0, 0}}, 1.0, true, "final pose 0.80m from goal (tolerance 1.0m)", 0.8},
      {"planar distance", at(4.0, 5.0), {{1, 1}}, DEFAULT_TOLERANCE_M, false,
       "final pose 5.00m from goal (tolerance 0.5m)", 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MissionObservation obs = check_goto(task("goto", c.waypoints), c.evidence, c.tolerance);
    EXPECT_EQ(obs.ok, c.ok);
    EXPECT_EQ(obs.detail, c.detail);
    Json expected = to_dict(c.evidence);
    expected["distance_m"] = c.distance;
    // Compared as text, so "distance_m" must also come after the seven evidence fields.
    EXPECT_EQ(obs.evidence.dump(), expected.dump());
  }
  // The pose is set here so that the call gets past the pose guard and reaches the empty waypoint
  // list.
  const MissionObservation no_goal = check_goto(task("goto"), at(0, 0));
  EXPECT_FALSE(no_goal.ok);
  EXPECT_EQ(no_goal.detail, "task.kind='goto' but no waypoint was specified to check against");
  EXPECT_FALSE(no_goal.evidence.contains("distance_m"));

  schema::TaskSpec shapeless = task("goto");
  // A waypoint without "x" is malformed data, not a failed mission, so the exception has to reach
  // the caller. The pose must be set, or the check would return before reading the waypoint.
  shapeless.waypoints.push_back({{"y", 1.0}});
  EXPECT_THROW(check_goto(shapeless, at(0, 0)), nlohmann::json::exception);
}

TEST(CheckPatrol, EveryWaypointNeedsSomeVisitInAnyOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> waypoints;
    std::vector<std::pair<double, double>> visited;
    const char* detail;
    Json missed;
  };
  // In the second case the visit at 0.3 lies 0.3 m from both waypoints, so it covers both. In the
  // last, (9, 9) stands at positions 0 and 2 and is missed at each, which gives 2/3 with indices 0
  // and 2.
  const Case cases[] = {
      {"visited in reverse order", {{0, 0}, {5, 0}, {10, 0}}, {{10, 0.1}, {5, -0.2}, {0.3, 0}}, "all waypoints visited",
       Json::array()},
      {"one visit serves two waypoints", {{0, 0}, {0.6, 0}}, {{0.3, 0}}, "all waypoints visited", Json::array()},
      {"exactly at the tolerance", {{0, 0}}, {{0, 0.5}}, "all waypoints visited", Json::array()},
      {"two of three missed", {{0, 0}, {5, 0}, {10, 0}}, {{5, 0}}, "2/3 waypoint(s) never visited within 0.5m",
       Json({0, 2})},
      {"a waypoint listed twice is judged twice", {{9, 9}, {0, 0}, {9, 9}}, {{0, 0}},
       "2/3 waypoint(s) never visited within 0.5m", Json({0, 2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MissionEvidence e;
    e.visited_waypoints = c.visited;
    const MissionObservation obs = check_patrol(task("patrol", c.waypoints), e);
    // The table has no verdict column: a patrol passes exactly when its list of missed indices is
    // empty.
    EXPECT_EQ(obs.ok, c.missed.empty());
    EXPECT_EQ(obs.detail, c.detail);
    Json expected = to_dict(e);
    expected["missed_indices"] = c.missed;
    EXPECT_EQ(obs.evidence, expected);
  }
  // A single visit 2 m from the waypoint passes at a tolerance of 2.0, since the limit is
  // inclusive, and fails at 1.5. The second text also shows that the message prints the tolerance
  // passed in, not the default.
  MissionEvidence far;
  far.visited_waypoints = {{0, 2}};
  EXPECT_EQ(check_patrol(task("patrol", {{0, 0}}), far, 2.0).detail, "all waypoints visited");
  EXPECT_EQ(check_patrol(task("patrol", {{0, 0}}), far, 1.5).detail, "1/1 waypoint(s) never visited within 1.5m");
}

TEST(CheckPickPlace, BothObservedAndBothDone) {
  struct Case {
    // Optional so that a case can tell "not observed" from "observed as false"; the two lead to
    // different details.
    std::optional<bool> picked, placed;
    bool ok;
    const char* detail;
  };
  const char* unobserved = "pick/place completion was not observed (needs a manipulation-aware executor)";
  // The third case has a known false for placed but an unset picked, and still reports the missing
  // observation.
  const Case cases[] = {
      {true, true, true, "picked and placed"},
      {true, std::nullopt, false, unobserved},
      {std::nullopt, false, false, unobserved},
      {false, true, false, "pick or place did not complete"},
      {true, false, false, "pick or place did not complete"},
  };
  for (const Case& c : cases) {
    MissionEvidence e;
    e.picked = c.picked;
    e.placed = c.placed;
    const MissionObservation obs = check_pick_place(task("pick_place"), e);
    EXPECT_EQ(obs.ok, c.ok);
    EXPECT_EQ(obs.detail, c.detail);
    EXPECT_EQ(obs.evidence, to_dict(e));
  }
}

TEST(CheckExplore, WholePercentagesAgainstTheTarget) {
  struct Case {
    double fraction;
    double target;
    bool ok;
    const char* detail;
  };
  // 0.8 against 0.8 passes because the target is inclusive. 0.125 becomes 12.5, halfway between 12
  // and 13, and prints as 12%. The last case shows that a fraction of zero is an observed value,
  // unlike an unset one, and can meet a target of zero.
  const Case cases[] = {
      {0.8, 0.8, true, "explored 80% (target 80%)"},
      {0.79, 0.8, false, "explored 79% (target 80%)"},
      {0.85, 0.8, true, "explored 85% (target 80%)"},
      {0.125, 0.5, false, "explored 12% (target 50%)"},  // a tie goes to the even percentage
      {0.0, 0.0, true, "explored 0% (target 0%)"},
  };
  for (const Case& c : cases) {
    // The cases carry no name, so the expected detail labels a failure.
    SCOPED_TRACE(c.detail);
    MissionEvidence e;
    e.explored_fraction = c.fraction;
    e.elapsed_s = 99.0;  // travels in the map, judged by nothing
    const MissionObservation obs = check_explore(task("explore"), e, c.target);
    EXPECT_EQ(obs.ok, c.ok);
    EXPECT_EQ(obs.detail, c.detail);
    EXPECT_EQ(obs.evidence.at("elapsed_s"), 99.0);
  }
}

}  // namespace
}  // namespace vantorel::ros2::verify
