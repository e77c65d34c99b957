#pragma once
// How navigation carries out each task kind: one goal or several poses in
// one multi-goal call, which stock Nav2 waypoint task executor acts at each
// stop, and how long it pauses there. Only stock mechanisms are selected;
// no behaviour-tree file is written (Nav2's navigator already carries its
// single-goal and multi-goal trees, and goals come from the action's goal
// message at run time).

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace vantorel::ros2::schema {

// An immutable table entry: lookups hand out references to the one copy.
struct TaskBehavior {
  bool multi_goal = false;                                                // several poses in one FollowWaypoints call
  std::optional<std::string_view> waypoint_task_executor = std::nullopt;  // one of WAYPOINT_TASK_EXECUTORS
  int waypoint_pause_duration_ms = 0;
  std::string_view notes = "";  // what the behaviour does not cover
  bool operator==(const TaskBehavior&) const = default;
};

// Pause at the stop; take a photo at the stop.
inline constexpr std::array<std::string_view, 2> WAYPOINT_TASK_EXECUTORS = {"wait_at_waypoint", "photo_at_waypoint"};

inline constexpr std::array<std::pair<std::string_view, TaskBehavior>, 5> TASK_BEHAVIORS = {{
    {"goto", {false, std::nullopt, 0, ""}},
    {"patrol",
     {true, "wait_at_waypoint", 200,
      "visits task.waypoints in order via one FollowWaypoints call; CONTINUOUS patrol (repeat forever) is the "
      "mission executor's job (re-issue the call), not something this config layer does by itself."}},
    {"pick_place",
     {true, "wait_at_waypoint", 3000,
      "approximates pick/place with a dwell at each pose (pickup, then place) -- real manipulation needs a MoveIt "
      "pick/place action this config-only layer does not build; see the sim2real handoff report for what's still "
      "manual."}},
    {"explore",
     {false, std::nullopt, 0,
      "frontier exploration needs nav2_explore/explore_lite (not bundled here) -- single-goal placeholder, unchanged "
      "by this module."}},
    {"custom", {false, std::nullopt, 0, ""}},
}};

// The behaviour of `task_kind`; any kind the table lacks (a misspelling,
// the empty text) gets the "custom" entry: one plain goal, no executor.
const TaskBehavior& resolve_task_behavior(std::string_view task_kind);

}  // namespace vantorel::ros2::schema
