#pragma once
// The one seam table of the ROS 2 workflow: every neighbour the orchestrator
// and the describe command call, so a test can script any of them. The
// defaults bind this build's own stages (the review bundle, the stack
// planner, the workspace generator, the release gate with its defaults and
// the mission's task, the template catalogue, the file-index query, the
// retrieved-robot adapter, the composer, its free-text intake over the prose
// intake, the URDF preparation and the doctor).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/errors.h"
#include "vantorel/models.h"
#include "vantorel/ros2/compose/composer.h"
#include "vantorel/ros2/doctor/doctor.h"
#include "vantorel/ros2/generate/generate.h"
#include "vantorel/ros2/intake/hitl/hitl.h"
#include "vantorel/ros2/model/prepare.h"
#include "vantorel/ros2/planner.h"
#include "vantorel/ros2/schema/mission.h"
#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/ros2/schema/verdict.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::orchestrator {

// A mission that cannot be composed from the module library (the
// composer's own error).
using ComposeError = compose::ComposeError;

// What the composer returns: the written URDF, its mesh folder, its joints.
struct ComposedRobot {
  std::filesystem::path urdf_path;
  std::filesystem::path mesh_dir;
  std::vector<models::JointPrediction> joints;
  std::vector<std::string> warnings = {};  // what the composer could not build as asked
};

struct WorkflowServices {
  std::function<intake::hitl::HitlReview(const std::string& prose)> build_review;
  std::function<schema::StackPlan(const schema::MissionSpec&, const std::string& robot_name,
                                  const std::vector<models::JointPrediction>&, const PlanGeometry&)>
      plan;
  // The workspace root.
  std::function<std::filesystem::path(const schema::StackPlan&, const std::filesystem::path& out_dir,
                                      const generate::WorkspaceInputs&)>
      generate;
  std::function<schema::VerdictReport(const std::filesystem::path& ws_dir, const schema::StackPlan&,
                                      const std::optional<schema::TaskSpec>& task)>
      gate;
  std::function<std::filesystem::path(const std::string& name)> resolve_template;
  std::function<std::vector<Json>(const std::string& cls, const std::string& drive, const std::optional<Json>& dims,
                                  const std::vector<std::string>& tokens)>
      retrieve;
  std::function<std::filesystem::path(const Json& candidate, const schema::RobotSpec&, const std::filesystem::path&)>
      adapt;
  std::function<ComposedRobot(const schema::MissionSpec&, const std::filesystem::path& out_dir)> compose;
  // The composer's free-text intake: (mission payload, source label).
  std::function<std::pair<Json, std::string>(const std::string& text)> spec_from_text;
  // The prepared copy of `urdf`; `renamed` receives its rename map.
  std::function<std::filesystem::path(const std::filesystem::path& urdf, const std::filesystem::path& out_dir,
                                      model::RenameMap* renamed)>
      prepare;
  std::function<doctor::DoctorReport(const std::filesystem::path& urdf, const std::filesystem::path& out_dir,
                                     const doctor::DoctorOptions&)>
      doctor;
};

const WorkflowServices& default_workflow_services();

}  // namespace vantorel::ros2::orchestrator
