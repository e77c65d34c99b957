#pragma once
// perform: a humanoid export turned into the ROS 2 package "<robot>_perform"
// that loops a canned motion in Gazebo.

#include <filesystem>
#include <ostream>
#include <string>

#include "vantorel/cli/args.h"
#include "vantorel/export/humanoid/gazebo.h"

namespace vantorel::cli {

// What the flags ask of the package generator. The motion is "walk" when
// --walk is set and the motion is "wave" (its default), else the motion as
// given, unchecked; --reverse turns the robot half a turn (pi); the URDF is
// the one the generator finds in the export.
struct PerformRequest {
  std::filesystem::path export_dir;
  std::filesystem::path out_dir;
  std::string robot_name;  // empty: the URDF file's stem
  exporters::PerformanceOptions options;
};
PerformRequest perform_request(const Args& args);

// Generates the package and prints "[perform] wrote <pkg> (<n> joints) ->
// <path>", "[perform] motions: <a, b>" and "[perform] run: ros2 launch <pkg>
// perform.launch.py motion:=<motion>". Catches nothing; returns 0. An
// export folder that is not there throws std::invalid_argument "no export
// folder '<folder>': give the folder a conversion wrote (...)" before
// anything is written.
int run_perform(const Args& args, std::ostream& out);

}  // namespace vantorel::cli
