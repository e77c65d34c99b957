#pragma once
// The viewer (RViz) configuration of a description package and what frames
// it: the fixed frame is the robot's real root link (urdf_root_link in
// urdf_text.h), the orbit camera is sized by the whole-robot box's diagonal
// (robot_box.h) and pivots about its centre, and the tools block loads the
// interaction tools without which the 3D view ignores the mouse. The MoveIt
// package reuses the root link, the box and both blocks.
//
// Without an explicit views section the viewer starts 10 m away with a 1 cm
// near clip: far too distant for a sub-metre robot, and clipping away the
// close-up a user scrolls in for.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Core>

namespace vantorel::exporters {

// The 23-line orbit view block ("Views:" ... "Saved: ~"), every line prefixed
// with `indent`, no trailing line feed. The distance is 2.5 x the diagonal
// within [0.3, 50] m, the near clip 0.002 x the diagonal within
// [0.0001, 0.01] m; a diagonal that is absent, not positive or NaN counts as
// 1 m, an absent focal point as the origin. The target frame line always
// reads "<Fixed Frame>", so `fixed_frame` is not printed.
std::string orbit_view_yaml(std::string_view fixed_frame, std::optional<double> bbox_diagonal,
                            const std::optional<Eigen::Vector3d>& focal, std::string_view indent = "  ");

// The 18-line tools block (Interact, MoveCamera, Select, FocusCamera,
// Measure, SetInitialPose, SetGoal, PublishPoint), prefixed and joined the
// same way.
std::string rviz_tools_yaml(std::string_view indent = "  ");

// The first two displays of every viewer configuration we write, as indented
// rows (text_lines.h): a grid on `frame` and the robot model read from
// /robot_description, named `model_name`. Both are YAML scalars already.
std::vector<std::pair<int, std::string>> grid_and_robot_model_rows(const std::string& frame,
                                                                   const std::string& model_name);

// The description package's .rviz document: a grid and the robot model (read
// from /robot_description) on `fixed_frame`, the tools block and the orbit
// view block under "Visualization Manager:", ending with a line feed. The
// robot name and fixed frame are YAML scalars (yaml_scalar), so ordinary
// names stand as they are and no name can add keys.
std::string rviz_config(std::string_view robot_name, std::string_view fixed_frame = "base_link",
                        std::optional<double> bbox_diagonal = std::nullopt,
                        const std::optional<Eigen::Vector3d>& focal = std::nullopt);

}  // namespace vantorel::exporters
