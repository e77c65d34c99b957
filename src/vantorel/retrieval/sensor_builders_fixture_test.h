/*
 * Gives tests a SensorBuilders whose two closures share one call log, so a test can check both
 * what mount_sensors passed in and the XML that came out. A call first records its arguments, then
 * shifts a copy of the port's origin, formats the numbers through the text helpers and returns
 * link, joint and simulator runs. Because both closures write to the same log, lidar and camera
 * calls appear there in the order they were made. The caller keeps its own pointer to the log and
 * reads it after mounting.
 */
#pragma once
// Stand-ins for the composer's sensor builders, emitting the texts it
// documents (a cylinder lidar 0.05 m above its port with a "gpu_lidar"
// block, a box camera 0.02 m ahead of its port with a "camera" block, each
// joint parented to "base_link"), and logging every call.

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "vantorel/retrieval/sensors.h"

namespace vantorel::retrieval::testing {

// One logged call. The builders fill it by position, so the order of the four strings must match
// their push_back lists; a swap would still compile.
struct BuilderCall {
  std::string kind, port, name, topic;
  std::array<double, 3> xyz;
  double rate = 0.0, range = 0.0;
};

// Fixed-point text with the given number of decimals: num(12.0, 2) gives "12.00" and num(20.0, 0)
// gives "20".
inline std::string num(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}
inline std::string xyz_text(const std::array<double, 3>& v) {
  return num(v[0], 4) + " " + num(v[1], 4) + " " + num(v[2], 4);
}

// The closures hold the shared pointer by value, so the log lives as long as any copy of the
// returned builders does.
inline SensorBuilders logging_builders(std::shared_ptr<std::vector<BuilderCall>> log) {
  const std::string inertial =
      "<inertial><mass value=\"0.1\"/><inertia ixx=\"1e-4\" ixy=\"0\" ixz=\"0\" iyy=\"1e-4\" iyz=\"0\" "
      "izz=\"1e-4\"/></inertial>";
  SensorBuilders b;
  b.lidar = [log, inertial](const AttachPort& port, const std::string& name, double rate, double range,
                            const std::string& topic) {
    // Logged before the offset is added, so a test sees the port itself: z 0.5 in the log becomes
    // 0.5500 in the joint.
    log->push_back({"lidar", port.name, name, topic, port.origin_xyz, rate, range});
    std::array<double, 3> at = port.origin_xyz;
    at[2] += 0.05;
    return SensorPart{
        .links_xml = "<link name=\"" + name + "\"><visual><geometry><cylinder radius=\"0.04\" length=\"0.05\"/>"
                     "</geometry></visual>" + inertial + "</link>",
        .joints_xml = "<joint name=\"" + name + "_joint\" type=\"fixed\"><parent link=\"base_link\"/><child link=\"" +
                      name + "\"/><origin xyz=\"" + xyz_text(at) + "\" rpy=\"0 0 0\"/></joint>",
        .gazebo_xml = "<gazebo reference=\"" + name + "\"><sensor name=\"" + name + "\" type=\"gpu_lidar\"><topic>" +
                      topic + "</topic><update_rate>" + num(rate, 0) +
                      "</update_rate><always_on>true</always_on><visualize>true</visualize><lidar><scan><horizontal>"
                      "<samples>360</samples><min_angle>-3.14159</min_angle><max_angle>3.14159</max_angle>"
                      "</horizontal></scan><range><min>0.12</min><max>" + num(range, 2) +
                      "</max><resolution>0.01</resolution></range></lidar></sensor></gazebo>"};
  };
  b.camera = [log, inertial](const AttachPort& port, const std::string& name, double rate, const std::string& topic) {
    // A camera builder takes no range, so 0.0 fills that field.
    log->push_back({"camera", port.name, name, topic, port.origin_xyz, rate, 0.0});
    std::array<double, 3> at = port.origin_xyz;
    at[0] += 0.02;
    return SensorPart{
        .links_xml = "<link name=\"" + name + "\"><visual><geometry><box size=\"0.02 0.05 0.03\"/></geometry>"
                     "</visual>" + inertial + "</link>",
        .joints_xml = "<joint name=\"" + name + "_joint\" type=\"fixed\"><parent link=\"base_link\"/><child link=\"" +
                      name + "\"/><origin xyz=\"" + xyz_text(at) + "\" rpy=\"0 0 0\"/></joint>",
        .gazebo_xml = "<gazebo reference=\"" + name + "\"><sensor name=\"" + name + "\" type=\"camera\"><topic>" +
                      topic + "</topic><update_rate>" + num(rate, 0) +
                      "</update_rate><always_on>true</always_on><camera><horizontal_fov>1.047</horizontal_fov>"
                      "<image><width>640</width><height>480</height><format>R8G8B8</format></image><clip>"
                      "<near>0.1</near><far>100</far></clip></camera></sensor></gazebo>"};
  };
  return b;
}

}  // namespace vantorel::retrieval::testing
