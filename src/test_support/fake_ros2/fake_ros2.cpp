#include "test_support/fake_ros2/fake_ros2.h"

#include <functional>
#include <sstream>

#include "test_support/fake_ros2/fake_ros2_sources.h"
#include "test_support/ros2_launch_stubs.h"
#include "test_support/test_support.h"
#include "vantorel/util/env.h"
#include "vantorel/util/file_lock.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/subprocess.h"

namespace vantorel::test_support {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPackage = "vantorel_fake_ros2";
constexpr const char* kColcon = "/usr/bin/colcon";
constexpr const char* kAmentConfig = "/usr/share/ament_cmake/cmake/ament_cmakeConfig.cmake";

// The packages a generated bring-up, the preflight and the launch look up
// by name; the fake package registers each in its ament index.
const std::vector<std::string>& named_packages() {
  static const std::vector<std::string> names = {
      "controller_manager", "diff_drive_controller", "gazebo_ros", "gazebo_ros2_control", "gz_ros2_control",
      "joint_state_broadcaster", "joint_trajectory_controller", "nav2_bringup", "robot_state_publisher",
      "ros_gz_bridge", "ros_gz_sim", "rviz2", "slam_toolbox", "xacro"};
  return names;
}

constexpr const char* kPackageXml = R"XML(<?xml version="1.0"?>
<package format="3">
  <name>vantorel_fake_ros2</name>
  <version>0.1.0</version>
  <description>A fake ROS 2 graph for tests: ros2, gz and ign commands, a client library and an index.</description>
  <maintainer email="dev@vantorel.example.com">Vantorel developers</maintainer>
  <license>Apache-2.0</license>
  <buildtool_depend>ament_cmake</buildtool_depend>
  <export>
    <build_type>ament_cmake</build_type>
  </export>
</package>
)XML";

// An empty simulator launch: the includes a bring-up makes resolve.
constexpr const char* kEmptyLaunch = R"PY(from launch import LaunchDescription


def generate_launch_description():
    return LaunchDescription([])
)PY";

std::string cmake_lists(const std::string& site) {
  std::string names;
  for (const std::string& n : named_packages()) names += " " + n;
  return "cmake_minimum_required(VERSION 3.16)\n"
         "project(vantorel_fake_ros2 NONE)\n"
         "find_package(ament_cmake REQUIRED)\n"
         "install(PROGRAMS bin/ros2 bin/gz bin/ign DESTINATION bin)\n"
         "install(DIRECTORY python/ DESTINATION " + site + ")\n"
         "install(FILES launch_stubs.py DESTINATION share/${PROJECT_NAME})\n"
         "install(DIRECTORY share/ DESTINATION share)\n"
         "install(PROGRAMS share/ros_gz_bridge/parameter_bridge DESTINATION lib/ros_gz_bridge)\n"
         "foreach(name" + names + ")\n"
         "  ament_index_register_resource(packages PACKAGE_NAME ${name})\n"
         "endforeach()\n"
         "ament_package()\n";
}

// Python's install folder below a prefix, as colcon computes it for its
// PYTHONPATH hook.
std::string site_folder() {
  static const std::string site = [] {
    test_support::TempDir tmp;
    const fs::path out = tmp.path() / "site";
    util::run_process({.program = "/usr/bin/python3",
                       .args = {"-c",
                                "import sysconfig; print(sysconfig.get_path('purelib', vars={'base': '', "
                                "'platbase': ''}).lstrip('/'))"},
                       .stdout_file = out,
                       .timeout_s = 60.0});
    std::string text = fs::exists(out) ? util::read_text_file(out) : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.empty() ? std::string("lib/python3/site-packages") : text;
  }();
  return site;
}

std::vector<fake_ros2::SourceFile> package_files() {
  const std::string site = site_folder();
  std::vector<fake_ros2::SourceFile> files = fake_ros2::cli_sources(site);
  for (fake_ros2::SourceFile& f : fake_ros2::client_library_sources()) files.push_back(std::move(f));
  files.push_back({"package.xml", kPackageXml, false});
  files.push_back({"CMakeLists.txt", cmake_lists(site), false});
  files.push_back({"launch_stubs.py", std::string(launch_stubs_script()), false});
  files.push_back({"share/ros_gz_sim/launch/gz_sim.launch.py", kEmptyLaunch, false});
  files.push_back({"share/gazebo_ros/launch/gazebo.launch.py", kEmptyLaunch, false});
  files.push_back({"share/ros_gz_bridge/parameter_bridge", "#!/bin/sh\nexit 0\n", true});
  for (const std::string& name : named_packages()) {
    std::string xml = kPackageXml;
    xml.replace(xml.find(kPackage), std::string_view(kPackage).size(), name);
    files.push_back({"share/" + name + "/package.xml", xml, false});
  }
  return files;
}

std::string digest(const std::vector<fake_ros2::SourceFile>& files) {
  std::size_t h = 0;
  for (const auto& f : files) {
    h = h * 1000003u ^ std::hash<std::string>{}(f.path);
    h = h * 1000003u ^ std::hash<std::string>{}(f.text);
  }
  std::ostringstream out;
  out << std::hex << h;
  return out.str();
}

// Builds the underlay into `root` unless a finished build is there. Test
// processes of one run share it; the lock keeps them from building at once.
std::string ensure_underlay(const fs::path& root) {
  const fs::path done = root / "install" / ".built";
  if (fs::exists(done)) return "";
  fs::create_directories(root);
  const util::FileLock lock = util::FileLock::acquire(root / ".lock");
  if (fs::exists(done)) return "";
  std::error_code ec;
  fs::remove_all(root / "src", ec);
  fs::remove_all(root / "build", ec);
  fs::remove_all(root / "install", ec);
  for (const fake_ros2::SourceFile& f : package_files()) {
    const fs::path file = root / "src" / kPackage / f.path;
    fs::create_directories(file.parent_path());
    util::write_text_file(file, f.text);
    if (f.executable) fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }
  const std::string path = "/usr/bin:/bin:" + util::get_env("PATH").value_or("");
  const fs::path log = root / "colcon.log";
  const auto outcome = util::run_process(
      {.program = kColcon,
       .args = {"build", "--event-handlers", "console_direct+"},
       .env = {{"PATH", path}, {"AMENT_PREFIX_PATH", ""}, {"CMAKE_PREFIX_PATH", ""}, {"COLCON_PREFIX_PATH", ""}},
       .stdout_file = log,
       .stderr_file = root / "colcon.err",
       .working_dir = root,
       .timeout_s = 600.0});
  if (!outcome.ok()) {
    return "the fake graph's underlay did not build (colcon " + outcome.describe() +
           "): " + util::read_text_file(log) + util::read_text_file(root / "colcon.err");
  }
  util::write_text_file(done, "");
  return "";
}

fs::path underlay_root(const std::string& hash) {
  fs::path base = util::library_dir();
  if (base.empty()) base = fs::temp_directory_path();
  return base / "fake_ros2_underlay" / hash;
}

std::string prepended(const std::string& first, const char* variable) {
  const std::string rest = util::get_env(variable).value_or("");
  return rest.empty() ? first : first + ":" + rest;
}

}  // namespace

FakeRos2Graph::FakeRos2Graph() {
  if (!fs::exists(kColcon)) {
    skipped_ = "colcon is not installed (Debian package colcon)";
    return;
  }
  if (!fs::exists(kAmentConfig)) {
    skipped_ = "ament_cmake is not installed (Debian package ament-cmake)";
    return;
  }
  const fs::path root = underlay_root(digest(package_files()));
  const std::string failure = ensure_underlay(root);
  if (!failure.empty()) throw std::runtime_error(failure);
  underlay_ = root / "install";
  state_ = util::make_temp_folder("vantorel-fake-ros2-");
  fs::create_directories(state_ / "home");
  fs::create_directories(state_ / "graphs");
}

FakeRos2Graph::~FakeRos2Graph() {
  for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
    if (it->second) {
      util::set_env(it->first, *it->second);
    } else {
      util::unset_env(it->first);
    }
  }
  // A launch still running sees its state folder go and ends by itself.
  std::error_code ec;
  if (!state_.empty()) fs::remove_all(state_, ec);
}

std::vector<std::pair<std::string, std::string>> FakeRos2Graph::env() const {
  const fs::path prefix = underlay_ / kPackage;
  return {{"PATH", prepended((prefix / "bin").string(), "PATH")},
          {"PYTHONPATH", prepended((prefix / site_folder()).string(), "PYTHONPATH")},
          {"AMENT_PREFIX_PATH", prepended(prefix.string(), "AMENT_PREFIX_PATH")},
          {"VANTOREL_FAKE_ROS2_STATE", state_.string()},
          // Login shells read an empty profile: quick, and the same on every host.
          {"HOME", (state_ / "home").string()}};
}

void FakeRos2Graph::apply_env() {
  for (const auto& [name, value] : env()) {
    saved_env_.emplace_back(name, util::get_env(name));
    util::set_env(name, value);
  }
}

void FakeRos2Graph::set_knobs(const FakeRos2Knobs& knobs) const {
  Json doc = Json::object();
  if (knobs.die_after_s) doc["die_after_s"] = *knobs.die_after_s;
  if (!knobs.inactive_controller.empty()) doc["inactive_controller"] = knobs.inactive_controller;
  if (!knobs.nan_joint.empty()) doc["nan_joint"] = knobs.nan_joint;
  if (!knobs.error_line.empty()) doc["error_line"] = knobs.error_line;
  if (!knobs.missing_frame.empty()) doc["missing_frame"] = knobs.missing_frame;
  if (knobs.odom_pose) doc["odom_pose"] = {knobs.odom_pose->first, knobs.odom_pose->second};
  if (!knobs.unlisted_controller.empty()) doc["unlisted_controller"] = knobs.unlisted_controller;
  if (!knobs.missing_node.empty()) doc["missing_node"] = knobs.missing_node;
  util::write_text_file(state_ / "knobs.json", doc.dump());
}

ColconBuild FakeRos2Graph::build_workspace(const fs::path& ws_root) const {
  const std::string prefix = (underlay_ / kPackage).string();
  return colcon_build(ws_root, {{"COLCON_PREFIX_PATH", underlay_.string()},
                                {"AMENT_PREFIX_PATH", prefix},
                                {"CMAKE_PREFIX_PATH", prefix}});
}

std::optional<Json> FakeRos2Graph::graph(int domain_id) const {
  const fs::path file = state_ / "graphs" / ("domain_" + std::to_string(domain_id) + ".json");
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  try {
    return util::parse_json(util::read_text_file(file), true, util::JsonGrammar::Python);
  } catch (const std::exception&) {
    return std::nullopt;  // gone between the look and the read
  }
}

}  // namespace vantorel::test_support
