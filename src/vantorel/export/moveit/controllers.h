#pragma once
// What ties MoveIt's trajectory execution to ros2_control in the MoveIt
// package: config/moveit_controllers.yaml (which FollowJointTrajectory
// action MoveIt calls per group), config/ros2_controllers.yaml (which
// controllers the controller manager loads on the mock hardware of the
// demo's RViz-only mode) and the mock `ros2_control` element
// (mock_components/GenericSystem) in the package's own URDF copy, which
// echoes every commanded position so the model moves without a simulator.
// Both YAML files take their controllers from the same groups (real_groups),
// so every action MoveIt calls belongs to a controller that is spawned.
// Names are YAML scalars in the YAML files and escaped XML in the element.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/export/moveit/groups.h"
#include "vantorel/models.h"

namespace vantorel::exporters {

// The groups that get a controller: all but "all_joints", in order; when
// that leaves none, all the given groups (the catch-all is controlled only
// when it is alone).
std::vector<PlanningGroup> real_groups(const std::vector<PlanningGroup>& groups);

// The movable joints of `joints` nothing of the package commands, by URDF
// name: the mimic followers (mimic_followers), which move with their
// leader, and the joints held passive (joints::held_passive),
// which nothing drives. Their states are still read.
std::set<std::string> uncommanded_joints(const std::vector<models::JointPrediction>& joints);

// The real groups as their controllers hold them: without the `uncommanded`
// joints (MoveIt sends no trajectory point for one, and the hardware gives
// it no command to claim); a group that held only such joints has no
// controller.
std::vector<PlanningGroup> controlled_groups(const std::vector<PlanningGroup>& groups,
                                             const std::set<std::string>& uncommanded);

// config/moveit_controllers.yaml: the simple controller manager, the list of
// controllers ("<group>_controller") and each one's action, default flag and
// joints, of the controlled groups. No line feed after the last line.
std::string generate_moveit_controllers_yaml(const std::vector<PlanningGroup>& groups,
                                             const std::set<std::string>& uncommanded = {});

// config/ros2_controllers.yaml: the controller manager at 100 Hz with the
// joint state broadcaster and a joint trajectory controller per controlled
// group (position command; position and velocity state). Ends with exactly
// one line feed.
std::string ros2_controllers_yaml(const std::vector<PlanningGroup>& groups,
                                  const std::set<std::string>& uncommanded = {});

// The mock `ros2_control` element "<robot_name>_mock_system" holding every
// movable joint (list order, whether or not a group holds it) with a
// position command and position and velocity states starting at 0.0, but a
// mimic follower (mimic_followers) with states only, tied to its leader
// (mimic="true" and ros2_control_mimic_params), and a joint held
// passive (joints::held_passive) with states only; empty when no joint is
// movable. No line feed after the last line.
std::string mock_ros2_control_block(const std::vector<models::JointPrediction>& joints, std::string_view robot_name);

// The URDF text with every `ros2_control` element (from its opening tag to
// the nearest closing tag, and the white space after it) removed and the
// mock element spliced before "</robot>". Unchanged when no joint is movable;
// without a "</robot>" the removal alone.
std::string inject_mock_ros2_control(std::string_view urdf_text, const std::vector<models::JointPrediction>& joints,
                                     std::string_view robot_name);

}  // namespace vantorel::exporters
