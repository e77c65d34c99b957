#pragma once
// A retrieval candidate turned into one flat URDF fitted to the mission:
// flattened, joints named "j_" + child link, measured at rest (box through
// the meshes inside the file's folder and its parent, and only when every
// mesh it takes resolves there; axles of a four-wheel base), rescaled per
// axis to the stated dimensions, given knuckles in front
// of free front wheels for an Ackermann mission, its wheels (those the model
// stage reads for the mission's drive) brought to a stated wheel radius
// exactly, and, when rescaled, given mass properties recomputed at the source
// density (a wheel's inertial follows the per-axis rescale only).

#include <filesystem>

#include "vantorel/dataset/xacro_expand.h"
#include "vantorel/ros2/schema/mission.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::adapt {

// The file name "<repo>_<stem>.adapted.urdf": `repo` through
// util::safe_file_stem ("retrieved" when the row has none, empty kept
// empty), <stem> the source name without its last extension.
std::string adapted_file_name(const Json& candidate, const std::filesystem::path& source);

// Writes out_dir / adapted_file_name(...) (out_dir created first, a file
// there replaced) and returns that path. `candidate` needs `resolved_path`
// (nlohmann's error otherwise). Throws errors::ModelFromUrdfError "could not
// adapt retrieved candidate <path>: <expansion error>" or "retrieved
// candidate <path> does not parse as URDF: <parser message>"; what the steps
// throw passes through, and nothing is written then.
std::filesystem::path adapt_retrieved_urdf(const Json& candidate, const schema::RobotSpec& robot_spec,
                                           const std::filesystem::path& out_dir,
                                           const dataset::XacroEngine& engine = dataset::default_xacro_engine());

}  // namespace vantorel::ros2::adapt
