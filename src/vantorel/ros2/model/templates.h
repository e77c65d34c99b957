#pragma once
// The built-in template robots: each names the ROS 2 package that ships its
// description and the URDF's place in that package's share folder, found at
// run time through the ament index of AMENT_PREFIX_PATH (unset or empty:
// no ROS 2 here). The catalogue and the name check need no ROS 2.

#include <filesystem>
#include <map>
#include <string>

namespace vantorel::ros2::model {

struct TemplateRobot {
  const std::string package;
  const std::string urdf_relpath;  // "/"-separated, below the share folder
  const std::string drive;         // not read here
  bool operator==(const TemplateRobot&) const = default;

  // The URDF file in the local ROS 2 installation, looked up at every call.
  // Throws errors::ModelFromUrdfError when there is no ROS 2 install, the
  // package is not installed, or the file is not a regular file.
  std::filesystem::path resolve() const;
};

// Template name -> robot, in name order.
const std::map<std::string, TemplateRobot>& template_robots();

// The URDF of template `name` (exact match). Throws
// errors::ModelFromUrdfError "unknown template robot '<name>' -- known
// templates: [...]" before the index is touched, or resolve()'s refusals.
std::filesystem::path resolve_template_urdf(const std::string& name);

}  // namespace vantorel::ros2::model
