#pragma once
// The one entry of the ROS 2 workflow: a mission in one of three forms runs
// the stages "intake", "model", "plan", "generate" and "verify" in order,
// each step reported as a StageEvent to an optional callback and collected
// in the run's own list.
//
// - Prose: intake only. The review bundle is built and the run always ends
//   in ReviewRequiredError: a person approves the draft before anything is
//   generated, and runs the workflow again with the approved mission or plan.
// - A MissionSpec: validated (before the first event), the model stage
//   (model_stage.h) derives a repaired URDF with its joints and wheel or axle
//   layout, the planner makes the plan, the generator writes
//   <out_dir>/<robot>_ws and the release gate verifies it (with the task).
// - A StackPlan: used unchanged (the generator validates it), three
//   "skipped" events, the stub workspace, the gate.
//
// A verdict that does not pass is no error: the run returns, the last event
// "verify" "failed" with the blocker. A failing generator emits ("generate",
// "failed", <message>) and its error continues unchanged; other errors end
// the run with no closing event; a callback's error is not caught (its event
// is already in the list). The orchestrator keeps no state, creates no
// directory itself and cleans nothing up.

#include <array>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantorel/ros2/orchestrator/services.h"
#include "vantorel/ros2/schema/mission.h"
#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/ros2/schema/verdict.h"

namespace vantorel::ros2::orchestrator {

inline constexpr std::array<std::string_view, 5> STAGES = {"intake", "model", "plan", "generate", "verify"};

struct StageEvent {
  std::string stage;   // one of STAGES
  std::string status;  // "started", "completed", "skipped" or "failed"
  std::string detail = "";
  bool operator==(const StageEvent&) const = default;
};

using ProgressCallback = std::function<void(const StageEvent&)>;

struct WorkflowResult {
  std::string robot_name;  // the plan's
  std::filesystem::path ws_dir;
  schema::StackPlan plan;
  schema::VerdictReport verdict;
  std::vector<StageEvent> events;
  bool operator==(const WorkflowResult&) const = default;
};

// A step that has no implementation for this input (a model source with no
// geometry). Outside the user-facing family, as a programming gap is.
class NotImplementedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

using Mission = std::variant<std::string, schema::MissionSpec, schema::StackPlan>;

// Appends StageEvent{stage, status, detail} to `events`, then calls
// `on_progress` with it when there is one (its errors pass).
void emit(std::vector<StageEvent>& events, const ProgressCallback& on_progress, std::string_view stage,
          std::string_view status, std::string detail = "");

WorkflowResult ros2_workflow(const Mission& mission, const std::filesystem::path& out_dir,
                             const ProgressCallback& on_progress = nullptr,
                             const WorkflowServices& services = default_workflow_services());

}  // namespace vantorel::ros2::orchestrator

namespace vantorel::ros2 {
using orchestrator::ros2_workflow;
}  // namespace vantorel::ros2

// The module at large (its place in the map, its rules and what it leans on):
//
// The ROS 2 workflow orchestrator (`vantorel::ros2::orchestrator`): `ros2_workflow`, the stage
// records `StageEvent`, `WorkflowResult`, `STAGES` and the event step `emit` (`orchestrator`); the
// robot-model stage from a mission's robot source to a repaired URDF, its joints and its wheel or
// axle layout (`model_stage`); the mission's lidars and cameras put on the robot, on its own
// sensor or a mounted one (`sensor_mounting`); the one seam table of the workflow's neighbours with this build's
// defaults and the composer's unavailable answer `ComposeError` (`services`).
//
// Its place in the module order: the ROS 2 workflow orchestrator; over the review bundle, the
// planner, the generator, the doctor, the URDF preparation, reader and adapter, and retrieval.
