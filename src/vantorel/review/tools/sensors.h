#pragma once
// User-mounted sensors: a simulated lidar, camera or IMU a person mounts on a
// link of a converted robot. Sensors are not review rows; they travel beside
// the document and are spliced into the URDF as Gazebo blocks whenever one is
// written, once per sensor name, so splicing again after an edit is safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/library/sensors.h"
#include "vantorel/util/json.h"

namespace vantorel::review::tools {

using library::SensorHit;

// Sensor type -> default parameters, in table order ("lidar", "camera",
// "imu").
const Json& sensor_presets();

// The supported types, in table order.
const std::vector<std::string>& sensor_types();

// A name safe for Gazebo and topics: every character that is not a Unicode
// letter, number or "_" becomes "_" (one for one), "_" trimmed from both
// ends, "sensor" when nothing is left.
std::string safe_sensor_name(std::string_view name);

// The sensor of a request: the type's preset with `spec` written over it
// (preset keys in place, new ones after), named `name` or "<type>_<link>",
// made safe. Throws AuthoringError for an unsupported type (tested first),
// an empty link, and a spec value that could add markup or nonsense to the
// description: preset numbers must be finite and positive (whole where the
// preset is), "topic", "frame" and "frame_id" text of [A-Za-z0-9_/], any
// other key is refused.
SensorHit make_sensor(const std::string& link, const std::string& sensor_type,
                      const std::optional<std::string>& name = std::nullopt,
                      const std::optional<Json>& spec = std::nullopt);

// The URDF text with the Gazebo block of every sensor whose name the input
// does not already hold (`sensor name="<name>"`, escaped as written) placed
// before the first "</robot>". Returns the input itself when nothing is
// spliced or there is no "</robot>". Throws std::out_of_range for a sensor
// type the block writer does not know.
std::string inject_sensor_blocks_into_urdf(const std::string& urdf_text, const std::vector<SensorHit>& sensors);

}  // namespace vantorel::review::tools
