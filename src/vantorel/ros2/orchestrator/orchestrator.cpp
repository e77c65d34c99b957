/*
 * Dispatches on the form of the mission and drives the matching stage sequence through the
 * functions in `WorkflowServices`. One `Run` lives for the length of a call and owns the event
 * list; its stage methods go through `emit`, which the model stage also uses on the same list.
 * Both forms that generate meet in `generate` and then `verify`, which must come last because it
 * moves the list into the result.
 */
#include "vantorel/ros2/orchestrator/orchestrator.h"

#include <exception>

#include "vantorel/ros2/orchestrator/model_stage.h"

namespace vantorel::ros2::orchestrator {
namespace {

namespace fs = std::filesystem;
namespace hitl = intake::hitl;

// Holds references to the caller's arguments, so it must not outlive the `ros2_workflow` call that
// creates it.
struct Run {
  const fs::path& out_dir;
  const ProgressCallback& on_progress;
  const WorkflowServices& services;
  std::vector<StageEvent> events = {};

  void event(std::string_view stage, std::string_view status, std::string detail = "") {
    emit(events, on_progress, stage, status, std::move(detail));
  }

  fs::path generate(const schema::StackPlan& plan, const generate::WorkspaceInputs& inputs) {
    event("generate", "started", "emitting workspace for " + plan.robot_name);
    fs::path root;
    try {
      root = services.generate(plan, out_dir, inputs);
    } catch (const std::exception& e) {
      event("generate", "failed", e.what());
      throw;
    }
    event("generate", "completed", root.string());
    return root;
  }

  WorkflowResult verify(const schema::StackPlan& plan, const fs::path& ws_dir,
                        const std::optional<schema::TaskSpec>& task) {
    event("verify", "started", "release gate");
    schema::VerdictReport verdict = services.gate(ws_dir, plan, task);
    const std::optional<std::string> blocker = verdict.blocker();
    event("verify", verdict.passed() ? "completed" : "failed",
          blocker && !blocker->empty() ? *blocker : std::string("gate passed"));
    // The closing event has to be emitted before this line, since `events` is moved out here and
    // the run's list is spent. `blocker` was likewise taken before `verdict` is moved.
    return WorkflowResult{plan.robot_name, ws_dir, plan, std::move(verdict), std::move(events)};
  }

  [[noreturn]] void prose(const std::string& text) {
    event("intake", "started", "parsing prose mission");
    hitl::HitlReview review = services.build_review(text);
    event("intake", "completed", "parsed; human review required before generation");
    // The event list dies with the `Run` on this path, so a caller sees the two intake events only
    // through the callback.
    throw hitl::ReviewRequiredError(std::move(review));
  }

  WorkflowResult mission(const schema::MissionSpec& spec) {
    spec.validate();
    event("intake", "skipped", "MissionSpec supplied directly");
    event("model", "started", "deriving robot model from MissionSpec.robot");
    // Takes the same list and callback, so the events it emits fall between "model started" and
    // "plan started".
    const RobotModel model = derive_robot_model(spec, out_dir, events, on_progress, services);
    event("plan", "started", "resolving StackPlan from MissionSpec");
    PlanGeometry geometry;
    geometry.diff_drive_wheels = model.wheels;
    geometry.ackermann_axles = model.axles;
    const schema::StackPlan plan = services.plan(spec, model.report.robot_name, model.joints, geometry);
    event("plan", "completed", "packages/stacks resolved for " + plan.robot_name);
    generate::WorkspaceInputs inputs;
    inputs.urdf_path = model.report.fixed_urdf_path;
    if (model.report.fixed_urdf_path) inputs.mesh_dir = model.report.fixed_urdf_path->parent_path();
    inputs.joints = model.joints;
    inputs.retrieval_provenance = model.provenance;
    const fs::path ws_dir = generate(plan, inputs);
    return verify(plan, ws_dir, spec.task);
  }

  WorkflowResult stack_plan(const schema::StackPlan& plan) {
    for (const char* stage : {"intake", "model", "plan"}) event(stage, "skipped", "StackPlan supplied directly");
    const fs::path ws_dir = generate(plan, {});
    return verify(plan, ws_dir, std::nullopt);
  }
};

}  // namespace

void emit(std::vector<StageEvent>& events, const ProgressCallback& on_progress, std::string_view stage,
          std::string_view status, std::string detail) {
  // The callback gets a reference into the vector, which a later push_back may invalidate; a
  // callback that keeps the event must copy it.
  events.push_back(StageEvent{std::string(stage), std::string(status), std::move(detail)});
  if (on_progress) on_progress(events.back());
}

WorkflowResult ros2_workflow(const Mission& mission, const fs::path& out_dir, const ProgressCallback& on_progress,
                             const WorkflowServices& services) {
  Run run{out_dir, on_progress, services};
  // `prose` never returns, so reaching the next line means the mission is not text.
  if (const auto* text = std::get_if<std::string>(&mission)) run.prose(*text);
  if (const auto* spec = std::get_if<schema::MissionSpec>(&mission)) return run.mission(*spec);
  return run.stack_plan(std::get<schema::StackPlan>(mission));
}

}  // namespace vantorel::ros2::orchestrator
