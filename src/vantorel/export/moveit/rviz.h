#pragma once
// config/moveit.rviz, the viewer configuration MoveIt's RViz and demo
// launches load: the description package's grid, robot model, tools and
// orbit camera (rviz_config.h) plus the MotionPlanning display. That plug-in
// registers only as a display: listed under "Panels:" the viewer fails to
// load it and the whole planning interface, Plan/Execute included, is lost.

#include <Eigen/Core>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::exporters {

// The document (115 lines and a final line feed). `robot_name` is not
// written: the model display is always "RobotModel", so two robots' files
// differ only in the fixed frame (a YAML scalar) and the camera. An absent
// box takes the orbit view's fallback framing.
std::string moveit_rviz_config(std::string_view robot_name, std::string_view fixed_frame = "base_link",
                               std::optional<double> bbox_diagonal = std::nullopt,
                               const std::optional<Eigen::Vector3d>& focal = std::nullopt);

}  // namespace vantorel::exporters
