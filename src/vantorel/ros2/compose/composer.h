#pragma once
// The describe source of robot geometry: a validated mission (class, drive,
// rough dimensions, declared sensors, an optional payload) composed, with no
// CAD file, mesh or retrieval, into one self-contained URDF of primitive
// modules. The class standard with the stated dimensions on top
// (defaults.h) sizes a seed module and its drivetrain (library.h); every
// declared lidar snaps onto the seed's "sensor_top" port and every camera
// onto "sensor_front", each moved by its mount offset; a payload body is
// built by the same seed rules, every identifier of it prefixed ("p1_"), and
// fixed on the seed's "payload_top" port (else "sensor_top"). The document
// is assembled in memory and written once, so a failure leaves an earlier
// composed.urdf as it was. Deterministic: one mission, one document.
//
// The entry for callers is compose_from_mission and its error ComposeError;
// the rest is exported for tests and for the sensor fitter of retrieved
// robots (offset_port).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/errors.h"
#include "vantorel/models.h"
#include "vantorel/ros2/compose/library.h"
#include "vantorel/ros2/compose/ports.h"
#include "vantorel/ros2/schema/mission.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::compose {

// Raised when a mission cannot be composed from the module library. Code
// "error", HTTP status 400: the family's own.
class ComposeError : public errors::VantorelError {
 public:
  using VantorelError::VantorelError;
};

// What workspace generation takes: the written file, its mesh folder (the
// output folder itself: nothing is referenced) and one joint per movable
// joint (parent "base_link", child the joint's name, source
// "composed:<role>", confidence 1.0).
struct ComposeResult {
  std::filesystem::path urdf_path;
  std::filesystem::path mesh_dir;
  std::vector<models::JointPrediction> joints;
  // What the library could not build as the mission asked (a class or
  // drive without a module, composed as a bare chassis), one line each.
  std::vector<std::string> warnings = {};
};

// The warning of a mission whose seed is a chassis with no drivetrain
// module: no module builds legs or an omnidirectional drive, so "legged"
// and "omni" come out as one box.
std::optional<std::string> bare_chassis_warning(std::string_view cls, std::string_view drive);

inline constexpr const char* kComposedFileName = "composed.urdf";

// Creates `out_dir` (and its parents) and writes `out_dir`/composed.urdf.
// Fails as the failing step does: the file system's error, PortNotFoundError
// when a sensor's port is missing, std::invalid_argument when a dimension or
// offset does not read as a number, std::out_of_range for an offset of fewer
// than three numbers.
ComposeResult compose_from_mission(const schema::MissionSpec& mission, const std::filesystem::path& out_dir);

// "arm_bot", "drone_bot", "humanoid_bot", "ackermann_bot", "diffdrive_bot" by
// class, else by drive ("ackermann", "diff_drive"), else "composed_bot".
std::string robot_name(const schema::MissionSpec& mission);

// The seed archetype and its drivetrain parts: "arm", "drone", "humanoid"
// by class (drive ignored); every other class a box chassis with the
// Ackermann axles (class or drive "ackermann", tested first), the
// differential drive (class or drive "diff_drive") or nothing. Dimensions
// read as Python's int() and float() read them (7.9 and "7" give 7).
std::pair<Module, std::vector<Part>> seed_for(std::string_view cls, std::string_view drive, const Json& dims);
std::pair<Module, std::vector<Part>> seed_module(const schema::MissionSpec& mission, const Json& dims);

// The fragments joined, with the prefix put before every value of a `name`,
// `link` and `reference` attribute (a whole attribute name, after a blank:
// `filename` is left alone).
std::string namespace_fragments(std::string_view prefix, const std::vector<std::string>& fragments);

// The port moved by `offset` (metres, in the port's own frame); the port
// itself when the offset is absent, null, false, zero or empty. Entries
// after the third are ignored; numeric text reads as its number.
AttachPort offset_port(const AttachPort& port, const std::optional<Json>& offset);
AttachPort offset_port(const AttachPort& port, const std::optional<std::vector<double>>& offset);

struct PayloadMount {
  std::string links_xml;
  std::string joints_xml;  // the mount joint first
  std::string gazebo_xml;
  std::vector<MovableJoint> movable;
};

using DimsOf = std::function<Json(std::string_view cls, const std::optional<Json>& stated)>;

// The mission's payload body, namespaced by `prefix` and fixed by
// "<prefix>mount" on the base's port named by the payload's "mount" (else
// "payload_top"; when the base has no such port, "sensor_top").
PayloadMount mount_payload(const schema::MissionSpec& mission, const Module& base, const DimsOf& dims_of,
                           std::string_view prefix = "p1_");

}  // namespace vantorel::ros2::compose
