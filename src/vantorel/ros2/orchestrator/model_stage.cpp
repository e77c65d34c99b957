#include "vantorel/ros2/orchestrator/model_stage.h"

#include <stdexcept>
#include <string>

#include "vantorel/errors.h"
#include "vantorel/ros2/model_from_urdf/joint_reader.h"
#include "vantorel/ros2/model/plugins.h"
#include "vantorel/ros2/model_from_urdf/wheels.h"
#include "vantorel/ros2/orchestrator/sensor_mounting.h"
#include "vantorel/ros2/schema/rules.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::orchestrator {
namespace {

namespace fs = std::filesystem;

const char* const kStage = "model";

// Where the model comes from, before preparation.
struct Source {
  std::optional<fs::path> urdf;
  std::vector<fs::path> mesh_search_paths;
  std::optional<Json> provenance;
  std::vector<std::string> warnings = {};  // said with the stage's outcome
};

// Runs `step`; a failure of type E emits ("model", "failed", <message>) and
// continues unchanged.
template <typename E, typename Step>
auto reporting(std::vector<StageEvent>& events, const ProgressCallback& on_progress, Step&& step) {
  try {
    return step();
  } catch (const E& e) {
    emit(events, on_progress, kStage, "failed", e.what());
    throw;
  }
}

std::vector<fs::path> folder_and_parent(const fs::path& file) {
  const fs::path folder = file.parent_path();
  return {folder, folder.parent_path()};
}

Source retrieved_source(const schema::MissionSpec& mission, const fs::path& model_dir, std::vector<StageEvent>& events,
                        const ProgressCallback& on_progress, const WorkflowServices& services) {
  const schema::RobotSpec& robot = mission.robot;
  const std::vector<Json> candidates = services.retrieve(robot.cls.value_or("unknown"), robot.drive.value_or("none"),
                                                         robot.dimensions, intake::hitl::tokens_from_mission(mission));
  if (candidates.empty()) {
    emit(events, on_progress, kStage, "failed", "no retrievable candidate found");
    throw schema::SchemaValidationError(
        "retrieval found no permissively-licensed corpus robot matching robot.cls=" + schema::literal(robot.cls) +
        " robot.drive=" + schema::literal(robot.drive) +
        " -- upload a URDF (robot.source='upload_urdf') or pick a known template (robot.source='template') instead.");
  }
  const Json& chosen = candidates.front();
  Source source;
  source.urdf = services.adapt(chosen, robot, model_dir / "_retrieved");
  const auto resolved = chosen.find("resolved_path");
  if (resolved != chosen.end() && resolved->is_string()) {
    source.mesh_search_paths = folder_and_parent(fs::path(resolved->get<std::string>()));
  }
  Json provenance = chosen;
  const auto drive_type = chosen.find("drive_type");
  const bool row_is_ackermann = drive_type != chosen.end() && *drive_type == "ackermann";
  provenance["steering_synthesized"] = robot.drive == "ackermann" && !row_is_ackermann;
  source.provenance = std::move(provenance);
  return source;
}

Source pick_source(const schema::MissionSpec& mission, const fs::path& model_dir, std::vector<StageEvent>& events,
                   const ProgressCallback& on_progress, const WorkflowServices& services) {
  const schema::RobotSpec& robot = mission.robot;
  const bool has_reference = robot.reference && !robot.reference->empty();
  Source source;
  if (robot.source == "upload_urdf" && has_reference) {
    source.urdf = fs::path(*robot.reference);
    source.mesh_search_paths = folder_and_parent(*source.urdf);
  } else if (robot.source == "template" && has_reference) {
    source.urdf = reporting<errors::ModelFromUrdfError>(
        events, on_progress, [&] { return services.resolve_template(*robot.reference); });
    source.mesh_search_paths = folder_and_parent(*source.urdf);
  } else if (robot.source == "retrieved") {
    source = retrieved_source(mission, model_dir, events, on_progress, services);
  } else if (robot.source == "describe") {
    // Only the written file is used: the joints are read back from the
    // repaired copy like every other source's.
    const ComposedRobot composed =
        reporting<ComposeError>(events, on_progress, [&] { return services.compose(mission, model_dir / "_composed"); });
    source.urdf = composed.urdf_path;
    source.mesh_search_paths = {composed.urdf_path.parent_path()};
    source.warnings = composed.warnings;
  }
  return source;
}

// The prepared copy fitted to the mission before the doctor reads it: the
// source's simulator plugins that cannot work in the target dropped, the
// mission's lidars and cameras on the robot. A mission sensor that cannot
// be put on the robot refuses the run: its topic would have no publisher.
// A copy the preparation seam did not write is left to it.
void fit_to_mission(const fs::path& prepared, const schema::MissionSpec& mission, const std::string& sim,
                    std::vector<StageEvent>& events, const ProgressCallback& on_progress) {
  std::error_code ec;
  if (!fs::is_regular_file(prepared, ec)) return;
  model::drop_foreign_plugins_in_file(prepared, sim);
  const MountedSensors sensors = mount_mission_sensors(prepared, mission.sensors, sim);
  if (sensors.unpublished.empty()) return;
  std::string topics;
  for (const std::string& topic : sensors.unpublished) topics += (topics.empty() ? "" : ", ") + topic;
  const std::string reason = "the mission's sensors on " + topics + " could not be mounted on " +
                             prepared.filename().string() + " (no named root link to attach them to)";
  emit(events, on_progress, kStage, "failed", reason);
  throw schema::SchemaValidationError(reason);
}

}  // namespace

RobotModel derive_robot_model(const schema::MissionSpec& mission, const fs::path& out_dir,
                              std::vector<StageEvent>& events, const ProgressCallback& on_progress,
                              const WorkflowServices& services) {
  const fs::path model_dir = out_dir / "_model";
  const Source source = pick_source(mission, model_dir, events, on_progress, services);
  if (!source.urdf) {
    emit(events, on_progress, kStage, "failed", "no geometry available");
    throw NotImplementedError(
        "Deriving a robot model for robot.source=" + schema::literal(mission.robot.source) +
        " needs real geometry: pass robot.source='upload_urdf' with a reference path, robot.source='template' "
        "with a known template name, or robot.source='retrieved' to search the dataset corpus. Inferring geometry "
        "from 'describe'/'cad' with no reference is the CAD pipeline's job (out of scope here) -- or pass an "
        "already-resolved StackPlan directly.");
  }

  doctor::DoctorOptions options;
  options.mesh_search_paths = source.mesh_search_paths;
  options.distro = mission.targets.distro.value_or("humble");
  options.sim = mission.targets.sim.value_or("gz");
  options.controllers_pkg_suffix = "control";
  RobotModel model;
  model.report = reporting<errors::ModelFromUrdfError>(events, on_progress, [&] {
    model::RenameMap renamed;
    const fs::path prepared = services.prepare(*source.urdf, model_dir, &renamed);
    // The doctor reads the copy; its words name the joints as the user's file does.
    for (const auto& [old_name, new_name] : renamed) options.shown_joint_names.emplace(new_name, old_name);
    fit_to_mission(prepared, mission, options.sim, events, on_progress);
    return services.doctor(prepared, model_dir, options);
  });
  if (model.report.xacro_error && !model.report.xacro_error->empty()) {
    emit(events, on_progress, kStage, "failed", *model.report.xacro_error);
    throw schema::SchemaValidationError("model derivation failed: " + *model.report.xacro_error);
  }
  if (!model.report.fixed_urdf_path) throw std::runtime_error("the URDF doctor wrote no repaired file");

  const xml::Element root = xml::parse(util::read_text_file(*model.report.fixed_urdf_path));
  model.joints = model_from_urdf::joints_from_urdf(root);
  if (mission.robot.drive == "diff_drive") {
    model.wheels = model_from_urdf::detect_diff_drive_wheels(root, model.joints);
  } else if (mission.robot.drive == "ackermann") {
    model.axles = model_from_urdf::detect_ackermann_axles(root, model.joints);
  }
  model.provenance = source.provenance;
  std::string detail = std::to_string(model.joints.size()) + " joint(s) from " + source.urdf->filename().string();
  for (const std::string& warning : source.warnings) detail += "; warning: " + warning;
  // What the doctor says beside its report (a joint its limit holds still, a
  // collision primitive MuJoCo refuses) goes with the stage's outcome, as
  // the doctor command says it, or a workflow user would never see it.
  for (const std::string& warning : model.report.warnings) detail += "; " + warning;
  emit(events, on_progress, kStage, "completed", detail);
  return model;
}

}  // namespace vantorel::ros2::orchestrator
