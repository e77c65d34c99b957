#pragma once
// The controller files of a description package: config/controllers.yaml,
// whose controllers follow the joint topology (a diff-drive controller for a
// detected pair of wheel sides, one joint-trajectory controller for every
// other movable joint, always a joint state broadcaster), and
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

// The text of controllers.yaml. Wheel joints ("j_" + child) are recognised
// by their child names alone: without `wheels`, continuous wheel joints are
// arm joints like any other movable joint. Separation and radius print as
// "%.6g"; names are YAML-escaped.
std::string controllers_yaml(const std::vector<models::JointPrediction>& joints,
                             const std::optional<DiffDriveWheels>& wheels = std::nullopt);

// The text of ros2_control_hardware.xacro: a macro holding every movable
// joint (drive wheels included) with a position command and position and
// velocity states; names XML-escaped.
std::string hardware_stub_xacro(const std::vector<models::JointPrediction>& joints);

}  // namespace vantorel::exporters
