/*
 * Checks the lookup of task behaviours for each kind in the table, for kinds it lacks, and for the
 * identity of what is returned.
 */
#include "vantorel/ros2/schema/task_behaviors.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace vantorel::ros2::schema {
namespace {

// Fails at compile time if the lookup begins to return a copy's mutable reference or otherwise
// loses const, which would let callers alter shared entries.
static_assert(std::is_const_v<std::remove_reference_t<decltype(resolve_task_behavior(""))>>,
              "lookups hand out the table's one read-only copy");

TEST(TaskBehaviors, EachKindAndTheFallback) {
  struct Case {
    std::string kind;
    bool multi_goal;
    std::optional<std::string_view> executor;
    int pause_ms;
    bool has_notes;
  };
  // The last three rows are not in the table: an unknown word, the empty text and "Patrol", whose
  // capital letter keeps it from matching "patrol".
  const std::vector<Case> cases = {
      {"goto", false, std::nullopt, 0, false},
      {"patrol", true, "wait_at_waypoint", 200, true},
      {"pick_place", true, "wait_at_waypoint", 3000, true},
      {"explore", false, std::nullopt, 0, true},
      {"custom", false, std::nullopt, 0, false},
      {"deliver", false, std::nullopt, 0, false},
      {"", false, std::nullopt, 0, false},
      {"Patrol", false, std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const TaskBehavior& b = resolve_task_behavior(c.kind);
    EXPECT_EQ(b.multi_goal, c.multi_goal);
    EXPECT_EQ(b.waypoint_task_executor, c.executor);
    EXPECT_EQ(b.waypoint_pause_duration_ms, c.pause_ms);
    EXPECT_EQ(!b.notes.empty(), c.has_notes);
  }
  // Addresses are compared, not values, because "goto" and "custom" hold equal contents and a
  // value check could not tell them apart.
  EXPECT_EQ(&resolve_task_behavior("deliver"), &resolve_task_behavior("custom"));
  EXPECT_EQ(&resolve_task_behavior("patrol"), &resolve_task_behavior("patrol"));
  EXPECT_EQ(resolve_task_behavior("explore").notes,
            "frontier exploration needs nav2_explore/explore_lite (not bundled here) -- single-goal placeholder, "
            "unchanged by this module.");
}

}  // namespace
}  // namespace vantorel::ros2::schema
