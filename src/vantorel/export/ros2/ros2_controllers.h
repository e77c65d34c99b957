#pragma once
// The controller files of a description package: config/controllers.yaml,
// whose controllers follow the joint topology (a diff-drive controller for a
// detected pair of wheel sides, a velocity group for other driven wheels,
// one joint-trajectory controller for every other movable joint, always a
// joint state broadcaster; wheels are velocity joints and never in the
// trajectory controller, casters in no controller), and
// config/ros2_control_hardware.xacro, a mock-hardware stub
// (mock_components/GenericSystem) so the controllers load offline until the
// user puts the robot's real hardware plugin in its place.

#include <optional>
#include <string>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/ros2/schema/wheels.h"

namespace vantorel::exporters {

using ros2::schema::DiffDriveWheels;

// What a movable joint is to the controllers: a drive wheel of `wheels`; a
// caster (a swivel wheel detection made, or a wheel joint hung from one),
// which rolls where it is pushed and no controller drives; another wheel;
// or an arm joint, everything else.
enum class ControlRole { kDriveWheel, kCaster, kWheel, kArm };

// A wheel's joint: continuous, and made a wheel by wheel detection or with
// a wheel-named child (parts::is_wheel_name).
bool is_wheel_joint(const models::JointPrediction& joint);

// The joints a drive layout is looked for among: the wheel joints that are
// no casters; when no joint is a wheel's, every joint but the rotors.
std::vector<models::JointPrediction> drive_wheel_candidates(const std::vector<models::JointPrediction>& joints);

// The text of controllers.yaml: the joint state broadcaster; with `wheels`
// the diff-drive controller on its wheels (by child name); the other wheels
// (no casters) in "wheel_velocity_controller", a velocity group; every arm
// joint in "arm_controller", a joint-trajectory controller. A wheel is never
// in the trajectory controller. Separation and radius print as "%.6g";
// names are YAML-escaped.
std::string controllers_yaml(const std::vector<models::JointPrediction>& joints,
                             const std::optional<DiffDriveWheels>& wheels = std::nullopt);

// The controllers controllers.yaml declares, in its order: the joint state
// broadcaster, "diff_drive_controller", "wheel_velocity_controller" and
// "arm_controller", each when it has joints. A bring-up spawns exactly
// these.
std::vector<std::string> controller_names(const std::vector<models::JointPrediction>& joints,
                                          const std::optional<DiffDriveWheels>& wheels = std::nullopt);

// The text of ros2_control_hardware.xacro: a macro holding every movable
// joint (wheels included) with position and velocity states, and the
// command its controller claims: velocity for a wheel of any kind, position
// for an arm joint; names XML-escaped.
std::string hardware_stub_xacro(const std::vector<models::JointPrediction>& joints,
                                const std::optional<DiffDriveWheels>& wheels = std::nullopt);

}  // namespace vantorel::exporters
