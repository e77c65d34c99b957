/*
 * Finds a task kind's behaviour by exact, case-sensitive text, noting the fallback entry in the
 * same pass.
 */
#include "vantorel/ros2/schema/task_behaviors.h"

namespace vantorel::ros2::schema {

const TaskBehavior& resolve_task_behavior(std::string_view task_kind) {
  const TaskBehavior* custom = nullptr;
  for (const auto& [kind, behavior] : TASK_BEHAVIORS) {
    if (kind == task_kind) return behavior;
    if (kind == "custom") custom = &behavior;
  }
  // Reached only without a match; TASK_BEHAVIORS must keep its "custom" entry, or this pointer is
  // null.
  return *custom;
}

}  // namespace vantorel::ros2::schema
