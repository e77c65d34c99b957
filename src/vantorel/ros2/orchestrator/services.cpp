/*
 * Binds each entry of the workflow's service table to a real stage through a small lambda. Most
 * lambdas only forward; the others fill in an argument the table's signature does not carry, or
 * repack a stage's result into the type the orchestrator expects. The free-text entry also routes
 * prose through composer_intake, which translates the intake's exception into the composer's own,
 * so that callers of the composer deal with one error type.
 */
#include "vantorel/ros2/orchestrator/services.h"

#include "vantorel/retrieval/query.h"
#include "vantorel/ros2/compose/text_intake.h"
#include "vantorel/ros2/adapt/adapt.h"
#include "vantorel/ros2/model/prepare.h"
#include "vantorel/ros2/model/templates.h"
#include "vantorel/ros2/verify/gate.h"

namespace vantorel::ros2::orchestrator {
namespace {

// The prose intake as the composer's text intake asks for it: its refusal
// carries the failed request's error as the detail the composer reads to
// tell a rejected key from other failures.
schema::MissionSpec composer_intake(const std::string& prose) {
  try {
    return intake::parse_mission(prose).mission;
  } catch (const intake::IntakeUnavailableError& e) {
    // Stays empty when the intake error has no nested exception, since rethrow_if_nested then
    // simply returns.
    std::optional<compose::ErrorDetail> cause;
    try {
      // Rethrowing is the way to reach the nested exception as a typed object; the inner handler
      // turns it into a detail while it is in scope.
      std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
      cause = compose::error_detail(inner);
    }
    throw compose::IntakeUnavailableError(e.message(), cause);
  }
}

}  // namespace

const WorkflowServices& default_workflow_services() {
  namespace fs = std::filesystem;
  // Built once, on the first call, and shared by every caller through a const reference.
  // Initialisation of a function-local static is thread-safe. To replace an entry, copy the table
  // and change the copy.
  static const WorkflowServices services{
      .build_review = [](const std::string& prose) { return intake::hitl::build_hitl_review(prose); },
      .plan =
          [](const schema::MissionSpec& mission, const std::string& robot_name,
             const std::vector<models::JointPrediction>& joints,
             const PlanGeometry& geometry) { return plan_from_mission(mission, robot_name, joints, geometry); },
      .generate = [](const schema::StackPlan& plan, const fs::path& out_dir,
                     const generate::WorkspaceInputs& inputs) { return generate::generate_workspace(plan, out_dir, inputs).root; },
      .gate = [](const fs::path& ws_dir, const schema::StackPlan& plan, const std::optional<schema::TaskSpec>& task) {
        // Everything but the task keeps the default of GateOptions; a mission without a task
        // passes an empty optional.
        verify::GateOptions options;
        options.task = task;
        return verify::run_gate(ws_dir, plan, options);
      },
      .resolve_template = [](const std::string& name) { return model::resolve_template_urdf(name); },
      .retrieve = [](const std::string& cls, const std::string& drive, const std::optional<Json>& dims,
                     const std::vector<std::string>& tokens) {
        return retrieval::retrieve_candidates(cls, drive, dims, tokens);
      },
      .adapt = [](const Json& candidate, const schema::RobotSpec& robot,
                  const fs::path& out_dir) { return adapt::adapt_retrieved_urdf(candidate, robot, out_dir); },
      .compose = [](const schema::MissionSpec& mission, const fs::path& out_dir) {
        // The result is a local, so its fields can be moved out. Only these four reach the
        // orchestrator; a new field in ComposedRobot has to be filled here too.
        compose::ComposeResult composed = compose::compose_from_mission(mission, out_dir);
        return ComposedRobot{std::move(composed.urdf_path), std::move(composed.mesh_dir), std::move(composed.joints),
                             std::move(composed.warnings)};
      },
      .spec_from_text = [](const std::string& text) {
        compose::TextSpec spec = compose::spec_from_text(text, true, composer_intake);
        return std::pair<Json, std::string>{std::move(spec.spec), std::move(spec.source)};
      },
      .prepare =
          [](const fs::path& urdf, const fs::path& out_dir, model::RenameMap* renamed) {
            // The xacro engine is chosen here because the table's signature has no parameter for
            // it. `renamed` is passed on as the caller gave it.
            return model::prepare_urdf_for_doctor(urdf, out_dir, dataset::default_xacro_engine(), renamed);
          },
      .doctor = [](const fs::path& urdf, const fs::path& out_dir,
                   const doctor::DoctorOptions& options) { return doctor::run_doctor(urdf, out_dir, options); },
  };
  return services;
}

}  // namespace vantorel::ros2::orchestrator
