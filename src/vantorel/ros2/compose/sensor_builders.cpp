/*
 * Wraps the composer's lidar and camera builders in the function table that retrieval's sensor
 * mounting expects. A call turns retrieval's attach port into the composer's type, builds the
 * part, then converts the result back, so neither side handles the other's types.
 */
#include "vantorel/ros2/compose/sensor_builders.h"

#include "vantorel/ros2/compose/library.h"

namespace vantorel::ros2::compose {

namespace {

AttachPort port_of(const retrieval::AttachPort& p) {
  return AttachPort{.name = p.name, .origin_xyz = p.origin_xyz, .origin_rpy = p.origin_rpy, .kind = p.kind,
                    .accepts = p.accepts};
}

// Just the names of the movable joints go across; whatever else the composer keeps for a joint is
// dropped here.
retrieval::SensorPart part_of(const Part& part) {
  std::vector<std::string> movable;
  for (const auto& joint : part.movable) movable.push_back(joint.name);
  return retrieval::SensorPart{
      .links_xml = part.links_xml, .joints_xml = part.joints_xml, .movable = movable, .gazebo_xml = part.gazebo_xml};
}

}  // namespace

const retrieval::SensorBuilders& composer_sensor_builders() {
  static const retrieval::SensorBuilders builders{
      .lidar = [](const retrieval::AttachPort& port, const std::string& name, double rate, double range,
                  const std::string& topic) { return part_of(build_lidar(port_of(port), name, rate, range, topic)); },
      .camera = [](const retrieval::AttachPort& port, const std::string& name, double rate,
                   const std::string& topic) { return part_of(build_camera(port_of(port), name, rate, topic)); }};
  return builders;
}

}  // namespace vantorel::ros2::compose
