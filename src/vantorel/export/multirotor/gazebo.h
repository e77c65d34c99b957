#pragma once
// The Gazebo flight plugins of a multirotor, spliced into a packaged URDF
// copy: one motor model per rotor (thrust = motorConstant * w^2 along the
// rotor joint, and the reaction torque that gives yaw authority), the
// multicopter velocity controller that mixes a body twist into rotor speeds,
// and an odometry publisher. A continuous rotor joint alone makes no thrust.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/export/multirotor/rotors.h"
#include "vantorel/export/multirotor/sizing.h"
#include "vantorel/models.h"

namespace vantorel::exporters {

// The motor sizing's ratio and maximal speed as the block's caller sets them.
struct FlightPluginOptions {
  double thrust_to_weight = DEFAULT_THRUST_TO_WEIGHT;
  double max_rot_velocity = DEFAULT_MAX_ROT_VELOCITY;
};

// The block (six `gazebo` elements for four rotors: the motor models in
// rotor order, the velocity controller, the odometry publisher; no trailing
// line feed) and its sizing, or ("", nullopt) when the URDF is no multirotor
// (no rotor joint, no airframe link, or a mass that is not positive). `sim`
// "fortress" takes the "ignition-gazebo-" libraries, every other value the
// "gz-sim-" ones. `robot_name` is the plugins' namespace. Every name is
// XML-escaped. Errors of rotors_from_urdf and size_motors reach the caller.
std::pair<std::string, std::optional<MultirotorSizing>> generate_multirotor_gazebo_block(
    std::string_view urdf_text, const std::vector<models::JointPrediction>& joints,
    std::string_view robot_name = "robot", std::string_view sim = "gz", const FlightPluginOptions& options = {});

// `urdf_text` with the block before every "</robot>", and the sizing.
// Unchanged with no sizing when the text already holds
// "MulticopterMotorModel" anywhere (nothing is read then) or no block was
// made; a multirotor text without "</robot>" comes back unchanged with its
// sizing.
std::pair<std::string, std::optional<MultirotorSizing>> inject_multirotor_gazebo(
    std::string_view urdf_text, const std::vector<models::JointPrediction>& joints,
    std::string_view robot_name = "robot", std::string_view sim = "gz", const FlightPluginOptions& options = {});

}  // namespace vantorel::exporters
