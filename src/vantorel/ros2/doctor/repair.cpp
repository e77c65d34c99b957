/*
 * Runs the separate repairs over one parsed robot description in a fixed order and gathers their
 * reports into a single log. The tree is edited in place and later steps read what earlier ones
 * wrote: mesh references are rewritten before hulls and inertials are built from them, and joint
 * loads are computed once the links are done. The audit's findings decide whether a name may be
 * set and which links are reweighed, and the kinematic ones end as proposals that leave the tree
 * alone.
 */
#include "vantorel/ros2/doctor/repair.h"

#include <algorithm>
#include <array>
#include <set>

#include "vantorel/ros2/doctor/tree.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::ros2::doctor {

std::vector<RepairAction> repair_urdf(xml::Element& root, const std::vector<Finding>& findings,
                                      const corpus::MeshResolver& mesh_resolver, const RepairSettings& settings) {
  MeshFolder folder(settings.mesh_dir);
  const MeshLookup meshes{mesh_resolver, &folder, &settings.packages};
  // Edits the tree first, but its entries are held back so that a robot name entry still opens the
  // log.
  std::vector<RepairAction> unresolved = rewrite_mesh_paths(root, meshes, folder);
  std::vector<RepairAction> log;

  // A name would make neither an SDF or MJCF document nor a robot without
  // a link any more of a URDF robot.
  const std::string* name = root.get("name");
  if ((name == nullptr || name->empty()) && no_robot_finding(findings) == nullptr) {
    set_attribute(root, "name", settings.robot_name);
    log.push_back({std::string(ROBOT_TARGET), "set_robot_name", true,
                   "name was empty/missing -> " + util::py_repr_str(settings.robot_name)});
  }
  for (RepairAction& entry : unresolved) log.push_back(std::move(entry));

  // A link whose inertial the audit did not question keeps it as written:
  // its author's numbers beat any estimate from a display mesh.
  std::set<std::string> questioned;
  for (const Finding& f : findings) {
    if (f.target && is_inertial_code(f.code)) questioned.insert(*f.target);
  }
  for (xml::Element* link : children(root, "link")) {
    // The hull written here is noted in the folder that meshes also points to, so repair_inertia
    // can skip it and weigh the visual mesh instead.
    if (auto entry = repair_collision(*link, meshes, folder)) log.push_back(std::move(*entry));
    if (!questioned.contains(label(*link))) continue;
    if (auto entry = repair_inertia(*link, meshes)) log.push_back(std::move(*entry));
  }

  std::vector<std::string> movable;
  std::size_t unnamed = 0;
  // Weighed once, after the link repairs have written their inertials.
  const std::vector<std::optional<double>> loads = joint_loads(root);
  std::size_t index = 0;
  for (xml::Element* joint : children(root, "joint")) {
    // loads has one slot per joint in document order, so index must advance before the continue
    // below: for revolute, fixed, revolute the last joint reads slot 2, not slot 1.
    const std::optional<double> load = loads[index++];
    if (auto entry = repair_dynamics(*joint)) log.push_back(std::move(*entry));
    for (RepairAction& entry : repair_limit(*joint, load)) log.push_back(std::move(entry));
    if (!is_movable_type(attribute_or(*joint, "type", "fixed"))) continue;
    const std::string* joint_name = joint->get("name");
    if (joint_name == nullptr || joint_name->empty()) {
      ++unnamed;
    } else {
      movable.push_back(*joint_name);
    }
  }
  // An existing block is kept as written, even if it lists fewer joints than the robot has.
  if (!has_child(root, "ros2_control") && !movable.empty()) {
    log.push_back(inject_ros2_control(root, movable, settings.sim, settings.robot_name,
                                      settings.controllers_pkg_suffix, unnamed));
  } else if (!has_child(root, "ros2_control") && unnamed > 0) {
    log.push_back({std::string(ROBOT_TARGET), "add_ros2_control", false,
                   std::to_string(unnamed) + " movable joint(s), none with a name -- no <ros2_control> block injected"});
  }

  for (const Finding& f : findings) {
    if (!is_kinematic_code(f.code)) continue;
    log.push_back({f.target.value_or(std::string(UNNAMED)), "proposed:" + f.code, false, f.message});
  }
  return log;
}

}  // namespace vantorel::ros2::doctor
