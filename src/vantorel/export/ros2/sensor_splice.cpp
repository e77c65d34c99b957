#include "vantorel/export/ros2/sensor_splice.h"

#include <exception>

#include "vantorel/export/urdf_text.h"
#include "vantorel/library/sensors.h"

namespace vantorel::exporters {

std::string inject_sensor_blocks(std::string_view urdf_text, const std::vector<models::AssemblyPart>& parts) {
  if (parts.empty()) return std::string(urdf_text);
  try {
    const std::string blocks = library::gazebo_blocks_for(parts, declared_link_names(urdf_text));
    if (blocks.empty()) return std::string(urdf_text);
    return splice_before_robot_end(urdf_text, blocks);
  } catch (const std::exception&) {
    return std::string(urdf_text);
  }
}

}  // namespace vantorel::exporters
