#pragma once
// A generated ROS 2 launch file run without ROS 2: stand-ins of the
// `launch`, `launch_ros`, `ament_index_python` and `nav2_common.launch`
// (RewrittenYaml) modules (every submodule a launch file imports) record
// each action it builds, and package share folders are looked up in a real ament resource index (the prefixes a
// colcon or ament install made). Opaque functions are called with the given
// launch configurations, and Python launch files that an include names are
// run the same way, so a whole bring-up's tree of actions comes back.
//
// Each recorded action is a JSON object: "type" (the class name), "id" (its
// creation number; an event handler's target is {"ref": id}), and its
// keyword arguments; positional ones under "args". A launch description is
// {"type": "LaunchDescription", "actions": [...]}; an include of a Python
// source carries the included description under "included"; an opaque
// function the actions it returned under "returned"; a
// LaunchConfiguration {"type": "LaunchConfiguration", "name", "default"}.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::test_support {

struct LaunchRunOptions {
  std::string ament_prefix_path = "";  // prefixes joined by ":"
  std::map<std::string, std::string> configurations = {};  // launch configurations (gz_args, ...)
  bool gz_on_path = true;  // whether an executable "gz" is found on the search path
  std::map<std::string, std::string> env = {};  // set in the launch file's process
  // Includes whose file path contains one of these are recorded, not run
  // (launch files of packages whose own modules have no stand-in here).
  std::vector<std::string> unfollowed = {};
};

struct LaunchRun {
  std::string error;  // empty on success, else the Python traceback
  Json description;   // the LaunchDescription returned
  // Every recorded action of the tree, depth first, as in `description`.
  std::vector<Json> all_actions() const;
};

// The stand-ins' program: python3 <it> <launch file> <config.json> <out.json>,
// the config holding "path", "env", "configurations", "ament_prefix_path"
// and "unfollowed" as LaunchRunOptions; out.json gets {"description"} or
// {"error"}.
std::string_view launch_stubs_script();

LaunchRun run_launch_file(const std::filesystem::path& launch_file, const LaunchRunOptions& options);

}  // namespace vantorel::test_support
