#pragma once
// Simulated sensors in a packaged URDF copy: a Gazebo sensor block for each
// part the standard-part catalogue recognises as a lidar, camera or IMU, on
// the link the part became.

#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::exporters {

// `urdf_text` with the catalogue's sensor blocks (library::gazebo_blocks_for,
// restricted to the links the text declares, so a sensor merged into another
// link gets none) before every "</robot>". Unchanged without parts, without
// a surviving block, and on any failure of the catalogue or the rendering:
// sensors are an extra that never costs the package.
std::string inject_sensor_blocks(std::string_view urdf_text, const std::vector<models::AssemblyPart>& parts);

}  // namespace vantorel::exporters
