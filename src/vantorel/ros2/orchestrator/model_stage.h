#pragma once
// The robot-model stage of the workflow: a validated mission's robot source
// becomes a flat, repaired URDF read as ground truth. Geometry is never
// inferred here; it comes from the source the mission declares:
// "upload_urdf" (the reference as a path), "template" (the catalogue's
// file), "retrieved" (the best permissively licensed corpus robot, adapted
// into _model/_retrieved) or "describe" (composed into _model/_composed).
// Every source then goes the same way: a prepared copy with "j_" joint names
// in <out_dir>/_model, fitted to the mission (the source's simulator
// plugins the target cannot run dropped, model/plugins.h; the mission's
// lidars and cameras on the robot, sensor_mounting.h), the URDF doctor there
// (its ros2_control block naming <robot>_control), the joints of the
// repaired file, and the wheel grouping (drive "diff_drive") or the axle
// geometry (drive "ackermann").
//
// Failures that name a reason emit ("model", "failed", <reason>) first:
// an unknown template, no retrieval candidate (SchemaValidationError), a
// refused composition (ComposeError), no source at all (NotImplementedError),
// a ModelFromUrdfError of preparation or doctor, and a doctor that could not
// expand or parse the file (SchemaValidationError "model derivation failed:
// <reason>"), and a mission sensor that could not be mounted
// (SchemaValidationError naming its topic). Every other error passes with no
// closing event.

#include <filesystem>
#include <optional>
#include <vector>

#include "vantorel/ros2/doctor/report.h"
#include "vantorel/ros2/orchestrator/orchestrator.h"
#include "vantorel/ros2/schema/wheels.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::orchestrator {

struct RobotModel {
  doctor::DoctorReport report = {};
  std::vector<models::JointPrediction> joints = {};
  std::optional<schema::DiffDriveWheels> wheels = std::nullopt;
  std::optional<schema::AckermannAxles> axles = std::nullopt;
  // A retrieved robot's index row with "steering_synthesized"; none for
  // uploaded, template and composed robots (a composed robot credits nobody).
  std::optional<Json> provenance = std::nullopt;
};

// Ends by emitting ("model", "completed", "<n> joint(s) from <file name>").
RobotModel derive_robot_model(const schema::MissionSpec& mission, const std::filesystem::path& out_dir,
                              std::vector<StageEvent>& events, const ProgressCallback& on_progress,
                              const WorkflowServices& services);

}  // namespace vantorel::ros2::orchestrator
