#pragma once
// The four launch files of the bring-up package, their texts filled in from
// values already escaped for Python (texts.h's py_literal, py_list). The
// generator (bringup.cpp) derives the values; the readiness order they fix
// is described in bringup.h.

#include <string>
#include <vector>

namespace vantorel::ros2::generate::launch_texts {

// Values common to the files; names unescaped (each file escapes them).
struct LaunchValues {
  std::string description_pkg;
  std::string control_pkg;
  std::string bringup_pkg;
  std::string urdf_name;
  std::string sim;  // "gz" or "classic"
  std::string sim_pkg;
  std::string spawn_executable;
  std::vector<std::string> spawn_arguments;
  std::vector<std::string> controller_names;
  bool has_controller_manager = false;
  bool has_sensors = false;  // the sensor world and the perception bridge
  std::string perception_pkg;
  std::string autonomy_includes_src;  // already a fragment of statements
};

std::string description_launch(const LaunchValues& v);
std::string gazebo_launch(const LaunchValues& v);
std::string control_launch(const LaunchValues& v);
std::string bringup_launch(const LaunchValues& v);

}  // namespace vantorel::ros2::generate::launch_texts
