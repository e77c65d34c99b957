#pragma once
// The flight files of a multirotor's description package, written beside
// the URDF copy that carries the flight plugins: a world that already holds
// the aircraft (so `gz sim -r` alone flies it), the model manifest through
// which the world includes the package, the ROS 2 / Gazebo topic map, a
// launch file that starts the simulator, arms the controller and flies an
// automatic take-off into a hover, and a read-me on the sizing. Pure text;
// the package writer puts them at worlds/<robot>_world.sdf, model.config,
// config/gz_bridge.yaml, launch/flight.launch.py and FLIGHT.md.
//
// Every name is escaped for the language it lands in (XML and XML comments,
// YAML, Python string literals); the read-me takes names as they are.

#include <string>
#include <string_view>

#include "vantorel/export/multirotor/sizing.h"

namespace vantorel::exporters {

// The automatic take-off: climb at CLIMB_RATE m/s for CLIMB_SECONDS s,
// published at CLIMB_HZ from CLIMB_STARTS_AT s after the launch.
inline constexpr double CLIMB_RATE = 1.0;
inline constexpr double CLIMB_SECONDS = 4.0;
inline constexpr int CLIMB_HZ = 5;
inline constexpr double CLIMB_STARTS_AT = 8.0;

// The flight world (SDF 1.9): 1 ms physics, ground plane, sun, and the
// aircraft included as model://<pkg> 0.15 m above the ground.
std::string world_sdf(std::string_view pkg, std::string_view robot_name);

// model.config: lets the simulator include the package as a model whose SDF
// is the URDF urdf/<urdf_name>.
std::string model_config(std::string_view pkg, std::string_view robot_name, std::string_view urdf_name);

// config/gz_bridge.yaml for ros_gz_bridge's parameter_bridge: /cmd_vel and
// the arming switch to the simulator, odometry and clock back.
std::string bridge_config(std::string_view robot_name);

// launch/flight.launch.py.
std::string flight_launch(std::string_view pkg, std::string_view robot_name, std::string_view urdf_name);

// FLIGHT.md: the sizing and how to fly.
std::string flight_readme(std::string_view pkg, std::string_view robot_name, std::string_view urdf_name,
                          const MultirotorSizing& sizing);

}  // namespace vantorel::exporters
