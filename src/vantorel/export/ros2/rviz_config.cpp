/*
 * Builds the text of an RViz display configuration as rows of depth and text, which indented_block
 * turns into YAML. rviz_config assembles the document in order: panels, then the Visualization
 * Manager with its displays and fixed frame, then the tools and the orbit view. The tools and view
 * blocks take an indent, so another document can embed them at its own depth. Names are escaped
 * once in rviz_config; the row helper inserts what it is given verbatim. Nothing is shared between
 * calls, and the robot's size affects only the camera.
 */
#include "vantorel/export/ros2/rviz_config.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "vantorel/export/escape.h"
#include "vantorel/export/text_lines.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::exporters {

// The first argument, the fixed frame, is ignored: the view targets RViz's own "<Fixed Frame>"
// entry, so it follows whatever frame the document sets globally. A missing, zero, negative or NaN
// diagonal counts as 1 m, giving distance 2.5 and near clip 0.002.
std::string orbit_view_yaml(std::string_view, std::optional<double> bbox_diagonal,
                            const std::optional<Eigen::Vector3d>& focal, std::string_view indent) {
  // `!(d > 0)` also catches NaN.
  const double diag = bbox_diagonal && *bbox_diagonal > 0.0 ? *bbox_diagonal : 1.0;
  // Proportional between diagonals of 0.12 m and 20 m, clamped outside: a 3 m robot is viewed from
  // 7.5 m, a 40 m one from 50 m.
  const double distance = std::max(0.3, std::min(50.0, diag * 2.5));
  // Scales with the robot so that close-ups of a small one are not cut away; the limits take hold
  // below 0.05 m and above 5 m. It is printed with six decimals because four would turn 0.00024
  // into 0.0002.
  const double near_clip = std::max(0.0001, std::min(0.01, diag * 0.002));
  // Without a focal point the camera orbits the origin of the fixed frame.
  const Eigen::Vector3d f = focal.value_or(Eigen::Vector3d::Zero());
  const auto fixed4 = [](double x) { return util::format_fixed(x, 4); };
  return indented_block({{0, "Views:"},
                         {2, "Current:"},
                         {4, "Class: rviz_default_plugins/Orbit"},
                         {4, "Distance: " + fixed4(distance)},
                         {4, "Enable Stereo Rendering:"},
                         {6, "Stereo Eye Separation: 0.06"},
                         {6, "Stereo Focal Distance: 1"},
                         {6, "Swap Stereo Eyes: false"},
                         {6, "Value: false"},
                         {4, "Focal Point:"},
                         {6, "X: " + fixed4(f.x())},
                         {6, "Y: " + fixed4(f.y())},
                         {6, "Z: " + fixed4(f.z())},
                         {4, "Focal Shape Fixed Size: true"},
                         {4, "Focal Shape Size: 0.05"},
                         {4, "Invert Z Axis: false"},
                         {4, "Name: Current View"},
                         {4, "Near Clip Distance: " + util::format_fixed(near_clip, 6)},
                         {4, "Pitch: 0.6"},
                         {4, "Target Frame: <Fixed Frame>"},
                         {4, "Value: Orbit (rviz)"},
                         {4, "Yaw: 0.8"},
                         {2, "Saved: ~"}},
                        indent);
}

std::string rviz_tools_yaml(std::string_view indent) {
  return indented_block({{0, "Tools:"},
                         {2, "- Class: rviz_default_plugins/Interact"},
                         {4, "Hide Inactive Objects: true"},
                         {2, "- Class: rviz_default_plugins/MoveCamera"},
                         {2, "- Class: rviz_default_plugins/Select"},
                         {2, "- Class: rviz_default_plugins/FocusCamera"},
                         {2, "- Class: rviz_default_plugins/Measure"},
                         {4, "Line color: 128; 128; 0"},
                         {2, "- Class: rviz_default_plugins/SetInitialPose"},
                         {4, "Topic:"},
                         {6, "Value: /initialpose"},
                         {2, "- Class: rviz_default_plugins/SetGoal"},
                         {4, "Topic:"},
                         {6, "Value: /goal_pose"},
                         {2, "- Class: rviz_default_plugins/PublishPoint"},
                         {4, "Single click: true"},
                         {4, "Topic:"},
                         {6, "Value: /clicked_point"}},
                        indent);
}

// Both strings must already be valid YAML scalars, since they are appended unescaped. The depths
// start at 4 because the list items sit under a "Displays:" key at depth 2.
std::vector<std::pair<int, std::string>> grid_and_robot_model_rows(const std::string& frame,
                                                                   const std::string& model_name) {
  return {{4, "- Class: rviz_default_plugins/Grid"},
          {6, "Enabled: true"},
          {6, "Name: Grid"},
          {6, "Reference Frame: " + frame},
          {4, "- Class: rviz_default_plugins/RobotModel"},
          {6, "Description Topic:"},
          {8, "Value: /robot_description"},
          {6, "Enabled: true"},
          {6, "Name: " + model_name}};
}

std::string rviz_config(std::string_view robot_name, std::string_view fixed_frame, std::optional<double> bbox_diagonal,
                        const std::optional<Eigen::Vector3d>& focal) {
  // Escaped once and reused for the grid and both "Fixed Frame" entries, so the three cannot
  // disagree.
  const std::string frame = yaml_scalar(fixed_frame);
  std::vector<std::pair<int, std::string>> rows = {{0, "Panels:"},
                                                   {2, "- Class: rviz_common/Displays"},
                                                   {4, "Name: Displays"},
                                                   {2, "- Class: rviz_common/Views"},
                                                   {4, "Name: Views"},
                                                   {0, "Visualization Manager:"},
                                                   {2, "Displays:"}};
  const auto displays = grid_and_robot_model_rows(frame, yaml_scalar(robot_name));
  // The display rows must directly follow "Displays:"; the depth 2 rows added next end that list.
  rows.insert(rows.end(), displays.begin(), displays.end());
  rows.insert(rows.end(), {{2, "Fixed Frame: " + frame}, {2, "Global Options:"}, {4, "Fixed Frame: " + frame}});
  // Tools and views come last because they continue the still open "Visualization Manager:"
  // mapping, so their default indent has to match the depth of "Displays:".
  return indented_block(rows, "") + '\n' + rviz_tools_yaml() + '\n' + orbit_view_yaml(fixed_frame, bbox_diagonal, focal) +
         '\n';
}

}  // namespace vantorel::exporters
