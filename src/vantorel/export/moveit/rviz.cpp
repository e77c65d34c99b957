/*
 * Builds an RViz configuration as a list of rows, each an indent and a piece of text, which
 * indented_block turns into lines. The rows follow document order: panels, the displays shared
 * with the description package, the MotionPlanning display, then the manager's own settings. The
 * tools and the orbit view are joined on afterwards as finished text. Nesting exists only as the
 * number in each row, so a row's position and its indent together decide which key owns it.
 */
#include "vantorel/export/moveit/rviz.h"

#include "vantorel/export/escape.h"
#include "vantorel/export/ros2/rviz_config.h"
#include "vantorel/export/text_lines.h"

namespace vantorel::exporters {
namespace {

using Rows = std::vector<std::pair<int, std::string>>;

// The MotionPlanning display: planning scene, interactive markers, planned
// path and the trajectory slider, with MoveIt's usual defaults.
Rows motion_planning_display() {
  // The list item stands at 4 and its keys at 6, level with the text after the dash, so that YAML
  // reads them as one mapping. A row at 8 belongs to the nearest row at 6 above it: "Robot Alpha"
  // is 0.5 under "Planned Path:" and 1 under "Scene Robot:". Moving a row past such a heading
  // changes its meaning while the YAML stays valid.
  return {{4, "- Class: moveit_rviz_plugin/MotionPlanning"},
          {6, "Enabled: true"},
          {6, "Move Group Namespace: \"\""},
          {6, "MoveIt_Goal_Tolerance: 0"},
          {6, "MoveIt_Planning_Attempts: 5"},
          {6, "MoveIt_Planning_Time: 5"},
          {6, "MoveIt_Use_Constraint_Aware_IK: true"},
          {6, "MoveIt_Warehouse_Host: 127.0.0.1"},
          {6, "Name: MotionPlanning"},
          {6, "Planned Path:"},
          {8, "Links: {}"},
          {8, "Loop Animation: false"},
          {8, "Robot Alpha: 0.5"},
          {8, "Show Robot Collision: false"},
          {8, "Show Robot Visual: true"},
          {8, "Show Trail: false"},
          {8, "State Display Time: 0.05 s"},
          {8, "Trail Step Size: 1"},
          {8, "Trajectory Topic: /display_planned_path"},
          {6, "Planning Metrics:"},
          {8, "Payload: 1"},
          {8, "Show Joint Torques: false"},
          {8, "Show Manipulability: false"},
          {8, "Show Manipulability Index: false"},
          {8, "Show Weight Limit: false"},
          {6, "Planning Request:"},
          {8, "Colliding Link Color: 255; 0; 0"},
          {8, "Interactive Marker Size: 0"},
          {8, "Interrupt Display: false"},
          {8, "Joint Violation Color: 255; 0; 255"},
          {8, "Planning Group: \"\""},
          {8, "Query Goal State: true"},
          {8, "Query Start State: false"},
          {8, "Show Workspace: false"},
          {6, "Planning Scene Topic: /monitored_planning_scene"},
          {6, "Robot Description: robot_description"},
          {6, "Scene Geometry:"},
          {8, "Scene Alpha: 1"},
          {8, "Scene Color: 50; 230; 50"},
          {8, "Scene Display Time: 0.2"},
          {8, "Show Scene Geometry: true"},
          {8, "Voxel Coloring: Z-Axis"},
          {8, "Voxel Rendering: Occupied Voxels"},
          {6, "Scene Robot:"},
          {8, "Attached Body Color: 150; 50; 150"},
          {8, "Links: {}"},
          {8, "Robot Alpha: 1"},
          {8, "Show Robot Collision: false"},
          {8, "Show Robot Visual: true"},
          {6, "Value: true"}};
}

}  // namespace

std::string moveit_rviz_config(std::string_view, std::string_view fixed_frame, std::optional<double> bbox_diagonal,
                               const std::optional<Eigen::Vector3d>& focal) {
  // Made into a scalar before it joins any row, because rows are plain text: a raw name holding ":
  // " or " #" would change the structure of the document.
  const std::string frame = yaml_scalar(fixed_frame);
  // "Displays:" has to stay the last row here, since the list items inserted next become its
  // value.
  Rows rows = {{0, "Panels:"},
               {2, "- Class: rviz_common/Displays"},
               {4, "Name: Displays"},
               {2, "- Class: rviz_common/Selection"},
               {4, "Name: Selection"},
               {2, "- Class: rviz_common/Tool Properties"},
               {4, "Name: Tool Properties"},
               {2, "- Class: rviz_common/Views"},
               {4, "Name: Views"},
               {0, "Visualization Manager:"},
               {2, "Displays:"}};
  const Rows displays = grid_and_robot_model_rows(frame, "RobotModel");
  rows.insert(rows.end(), displays.begin(), displays.end());
  const Rows planning = motion_planning_display();
  rows.insert(rows.end(), planning.begin(), planning.end());
  // The return to indent 2 ends the display list and goes back to the keys of "Visualization
  // Manager:".
  rows.insert(
      rows.end(),
      {{2, "Enabled: true"}, {2, "Fixed Frame: " + frame}, {2, "Global Options:"}, {4, "Fixed Frame: " + frame}});
  const std::string head = indented_block(rows, "");
  // The orbit view is given the name as passed in, not the scalar used in the rows.
  return head + '\n' + rviz_tools_yaml() + '\n' + orbit_view_yaml(fixed_frame, bbox_diagonal, focal) + '\n';
}

}  // namespace vantorel::exporters
