#pragma once
// Catalogue sensors: parts the catalogue recognises as a lidar, camera or IMU
// become simulated sensors, each rendered as a Gazebo extension block for the
// URDF (a `gazebo` element referencing the sensor's link, holding the
// `sensor` element and the ROS plugin that publishes its data).
//
// Every name and value written into a block is XML-escaped, so a part or
// upload name cannot add elements to the robot description.

#include <optional>
#include <string>
#include <vector>

#include "vantorel/library/catalog.h"
#include "vantorel/util/json.h"

namespace vantorel::library {

// A part recognised as a sensor and the link it attaches to.
struct SensorHit {
  std::string link;         // the link the block references (the part's name)
  std::string sensor_type;  // "lidar", "camera" or "imu"
  std::string name;         // sensor name, plugin-name prefix, camera namespace
  Json spec = Json::object();  // sensor parameters (the catalogue entry's "sensor" map)
  bool operator==(const SensorHit&) const = default;
};

// The parts the catalogue identifies as an entry of class "sensor" whose
// sensor "type" is "lidar", "camera" or "imu" (exactly), in part order.
// Without `catalog` the default catalogue (VANTOREL_CATALOG, else the
// packaged one) is used; an empty catalogue gives no hits.
std::vector<SensorHit> identify_sensors(const std::vector<models::AssemblyPart>& parts,
                                        const std::optional<Catalog>& catalog = std::nullopt);

// The block of one hit, by its sensor type. Throws std::out_of_range (the
// lookup error of a missing key) for a type other than "lidar", "camera" or
// "imu".
std::string gazebo_sensor_block(const SensorHit& h);

// The blocks of every recognised sensor, joined by single newlines (no
// trailing newline; empty without hits); with `link_names`, only those whose
// link is listed, in hit order.
std::string gazebo_blocks_for(const std::vector<models::AssemblyPart>& parts,
                              const std::optional<std::vector<std::string>>& link_names = std::nullopt,
                              const std::optional<Catalog>& catalog = std::nullopt);

}  // namespace vantorel::library
