#include "vantorel/ros2/orchestrator/services.h"

#include "vantorel/retrieval/query.h"
#include "vantorel/ros2/adapt/adapt.h"
#include "vantorel/ros2/model/prepare.h"
#include "vantorel/ros2/model/templates.h"
#include "vantorel/ros2/verify/gate.h"

namespace vantorel::ros2::orchestrator {

const WorkflowServices& default_workflow_services() {
  namespace fs = std::filesystem;
  static const WorkflowServices services{
      .build_review = [](const std::string& prose) { return intake::hitl::build_hitl_review(prose); },
      .plan =
          [](const schema::MissionSpec& mission, const std::string& robot_name,
             const std::vector<models::JointPrediction>& joints,
             const PlanGeometry& geometry) { return plan_from_mission(mission, robot_name, joints, geometry); },
      .generate = [](const schema::StackPlan& plan, const fs::path& out_dir,
                     const generate::WorkspaceInputs& inputs) { return generate::generate_workspace(plan, out_dir, inputs).root; },
      .gate = [](const fs::path& ws_dir, const schema::StackPlan& plan, const std::optional<schema::TaskSpec>& task) {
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
      .compose = [](const schema::MissionSpec&, const fs::path&) -> ComposedRobot {
        throw ComposeError("robot composition is not available in this build");
      },
      .spec_from_text = [](const std::string&) -> std::pair<Json, std::string> {
        throw ComposeError("the free-text robot description intake is not available in this build");
      },
      .prepare = [](const fs::path& urdf, const fs::path& out_dir) { return model::prepare_urdf_for_doctor(urdf, out_dir); },
      .doctor = [](const fs::path& urdf, const fs::path& out_dir,
                   const doctor::DoctorOptions& options) { return doctor::run_doctor(urdf, out_dir, options); },
  };
  return services;
}

}  // namespace vantorel::ros2::orchestrator
