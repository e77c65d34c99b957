/*
 * Maps a fixed set of template names to URDF files inside installed ROS 2 packages. A request goes
 * from the name check to the environment, then to the package's share folder and last to the file,
 * and each step that fails throws ModelFromUrdfError with its own message. Nothing found on disk
 * is cached, so a changed environment takes effect at the next call.
 */
#include "vantorel/ros2/model/templates.h"

#include <cstdlib>
#include <sstream>

#include "vantorel/errors.h"
#include "vantorel/util/ament_index.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::ros2::model {

namespace fs = std::filesystem;

const std::map<std::string, TemplateRobot>& template_robots() {
  // Built on the first call and kept until the program exits, so callers may hold on to the
  // returned reference.
  static const std::map<std::string, TemplateRobot> robots = {
      {"turtlebot3_burger", {"turtlebot3_description", "urdf/turtlebot3_burger.urdf", "diff_drive"}},
      {"turtlebot3_waffle", {"turtlebot3_description", "urdf/turtlebot3_waffle.urdf", "diff_drive"}},
      {"turtlebot3_waffle_pi", {"turtlebot3_description", "urdf/turtlebot3_waffle_pi.urdf", "diff_drive"}},
  };
  return robots;
}

fs::path TemplateRobot::resolve() const {
  const char* prefixes = std::getenv("AMENT_PREFIX_PATH");
  if (prefixes == nullptr || *prefixes == '\0') {
    throw errors::ModelFromUrdfError("template robot needs the '" + package +
                                     "' ROS package, but this environment has no ROS 2 install (ament_index_python "
                                     "unavailable): AMENT_PREFIX_PATH is not set");
  }
  const std::optional<fs::path> share = util::ament_package_share(package);
  if (!share) {
    std::ostringstream searched;
    searched << "package '" << package << "' not found, searching: [";
    std::istringstream list(prefixes);
    bool first = true;
    for (std::string prefix; std::getline(list, prefix, ':');) {
      // Empty pieces of the list are left out of the message: "/a::/b" is shown as ['/a', '/b'].
      if (prefix.empty()) continue;
      searched << (first ? "" : ", ") << util::py_repr_str(prefix);
      first = false;
    }
    searched << "]";
    throw errors::ModelFromUrdfError("template robot's source package '" + package +
                                     "' is not installed in this ROS 2 environment: " + searched.str());
  }
  const fs::path urdf = *share / fs::path(urdf_relpath);
  // Links are followed, so a link to a regular file passes while a folder of that name does not.
  if (!fs::is_regular_file(urdf)) {
    throw errors::ModelFromUrdfError("template robot URDF not found at " + util::pure_path_text(urdf) +
                                     " (package layout changed?)");
  }
  return urdf;
}

fs::path resolve_template_urdf(const std::string& name) {
  const auto& robots = template_robots();
  const auto it = robots.find(name);
  if (it == robots.end()) {
    std::string known;
    // An empty string can serve as the "first item" test because each quoted name adds at least
    // its quotes.
    for (const auto& [n, robot] : robots) known += (known.empty() ? "" : ", ") + util::py_repr_str(n);
    throw errors::ModelFromUrdfError("unknown template robot " + util::py_repr_str(name) + " -- known templates: [" +
                                     known + "]");
  }
  return it->second.resolve();
}

}  // namespace vantorel::ros2::model
