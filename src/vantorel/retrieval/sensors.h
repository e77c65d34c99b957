#pragma once
// Lidars and cameras mounted on a materialised robot, in place: each a
// sensor link, a fixed joint to the robot's root link and a simulator
// sensor block, made by the composer's sensor builders and publishing on the
// canonical topic (ros2::schema::sensor_gz_topic) the perception bridge
// listens on. Every lidar sits on the middle of the top plane of the robot's
// rest-pose envelope, every camera on its front face at mid height (y is
// always 0); without an envelope the top point is (0, 0, 0.2) and the front
// point (0.2, 0, 0.1). The request's mount names the topic only.
//
// Link names run ext_lidar_link, ext_lidar_link_1, ... (ext_camera_link for
// cameras), numbered on from the sensors a file already carries, so a second
// call never repeats a name. A builder's joint attached to "base_link" is
// re-parented to the root link on the parsed element. The builders are
// reached through SensorBuilders: the composer (ros2/compose) stands above
// this module, so the default here refuses a lidar or camera with "sensor
// modules are not available in this build", and the Python module and
// callers above the composer hand in its build_lidar and build_camera.

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vantorel/ros2/schema/mission.h"
#include "vantorel/util/json.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::retrieval {

// A declared mounting point in the module's root frame.
struct AttachPort {
  std::string name;
  std::array<double, 3> origin_xyz = {0.0, 0.0, 0.0};
  std::array<double, 3> origin_rpy = {0.0, 0.0, 0.0};
  std::string kind = "rigid";
  std::set<std::string> accepts = {};
};

// What a sensor builder returns: runs of sibling URDF elements.
struct SensorPart {
  std::string links_xml;
  std::string joints_xml;
  std::vector<std::string> movable = {};
  std::string gazebo_xml = {};
};

struct SensorBuilders {
  // (port, name, rate_hz, range_m, topic)
  std::function<SensorPart(const AttachPort&, const std::string&, double, double, const std::string&)> lidar;
  // (port, name, rate_hz, topic)
  std::function<SensorPart(const AttachPort&, const std::string&, double, const std::string&)> camera;
};

inline constexpr std::string_view kNoSensorModules = "sensor modules are not available in this build";
// Builders that throw std::runtime_error(kNoSensorModules).
const SensorBuilders& default_sensor_builders();

// One mount request; a request without a type is skipped. Missing fields:
// mount "top", rate 10.0, range 12.0 (a range of 0 is 12.0 too).
struct SensorRequest {
  std::optional<std::string> type;
  std::optional<std::string> mount = std::nullopt;
  std::optional<double> rate_hz = std::nullopt;
  std::optional<double> range_m = std::nullopt;
};
SensorRequest sensor_request(const ros2::schema::SensorSpec& spec);
// From a JSON object offering any of "type", "mount", "rate_hz", "range_m"
// (null reads as missing). Throws std::invalid_argument for another shape.
SensorRequest sensor_request(const Json& record);

// Mounts the lidar and camera requests in order and rewrites the file once;
// returns how many were mounted (0: nothing written, also for a robot
// without a named root link). The envelope's errors and the builders'
// pass through before anything is written.
std::size_t mount_sensors(const std::filesystem::path& urdf, const std::vector<SensorRequest>& sensors,
                          const SensorBuilders& builders = default_sensor_builders());

// Appends the elements of a run of sibling elements to `robot`; blank text
// adds nothing. The parse error of a fragment that is not XML passes.
void append_fragment(xml::Element& robot, const std::string& fragment);

}  // namespace vantorel::retrieval
