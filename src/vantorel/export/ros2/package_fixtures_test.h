#pragma once
// Small robots for the description package tests, written as a conversion
// writes them (URDF beside meshes/<robot>/), and a snapshot of a folder.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/joints/rotors.h"
#include "vantorel/models.h"
#include "vantorel/util/files.h"

namespace vantorel::exporters::testing {

namespace fs = std::filesystem;

// A three-link arm: base, a revolute shoulder with visual and collision
// meshes of one file name, and a fixed tool. `robot_name` goes into
// <robot name>, the mesh folder is <dir>/meshes/<robot_name>.
inline std::string arm_urdf(const std::string& robot_name) {
  return "<?xml version=\"1.0\"?>\n<robot name=\"" + robot_name +
         "\">\n"
         "  <link name=\"base\">\n"
         "    <visual><geometry><mesh filename=\"meshes/" + robot_name + "/visual/base.stl\"/></geometry></visual>\n"
         "    <collision><geometry><box size=\"0.2 0.2 0.1\"/></geometry></collision>\n"
         "    <inertial><mass value=\"2\"/><inertia ixx=\"0.01\" ixy=\"0\" ixz=\"0\" iyy=\"0.01\" iyz=\"0\" izz=\"0.01\"/></inertial>\n"
         "  </link>\n"
         "  <link name=\"shoulder\">\n"
         "    <visual><geometry><mesh filename=\"meshes/" + robot_name + "/visual/shoulder.stl\"/></geometry></visual>\n"
         "    <collision><geometry><mesh filename=\"meshes/" + robot_name + "/collision/shoulder.stl\"/></geometry></collision>\n"
         "    <inertial><mass value=\"1\"/><inertia ixx=\"0.01\" ixy=\"0\" ixz=\"0\" iyy=\"0.01\" iyz=\"0\" izz=\"0.01\"/></inertial>\n"
         "  </link>\n"
         "  <link name=\"tool\"/>\n"
         "  <joint name=\"j_shoulder\" type=\"revolute\">\n"
         "    <parent link=\"base\"/>\n    <child link=\"shoulder\"/>\n"
         "    <origin xyz=\"0 0 0.1\" rpy=\"0 0 0\"/>\n    <axis xyz=\"0 0 1\"/>\n"
         "    <limit lower=\"-1.5\" upper=\"1.5\" effort=\"10\" velocity=\"1\"/>\n"
         "  </joint>\n"
         "  <joint name=\"j_tool\" type=\"fixed\">\n"
         "    <parent link=\"shoulder\"/>\n    <child link=\"tool\"/>\n"
         "  </joint>\n"
         "</robot>\n";
}

inline std::vector<models::JointPrediction> arm_joints() {
  return {{.parent = "base", .child = "shoulder", .kind = models::JointKind::REVOLUTE, .limits = std::pair{-1.5, 1.5}},
          {.parent = "shoulder", .child = "tool", .kind = models::JointKind::FIXED}};
}

// A quadrotor: a 1.2 kg body and four 0.075 kg rotors on continuous joints.
inline std::string quad_urdf(const std::string& robot_name) {
  std::string text = "<?xml version=\"1.0\"?>\n<robot name=\"" + robot_name + "\">\n";
  const auto inertial = [](const char* mass) {
    return std::string("<inertial><mass value=\"") + mass +
           "\"/><inertia ixx=\"0.01\" ixy=\"0\" ixz=\"0\" iyy=\"0.01\" iyz=\"0\" izz=\"0.01\"/></inertial>";
  };
  text += "  <link name=\"body\">" + inertial("1.2") + "</link>\n";
  const char* xy[] = {"0.2 0.2", "-0.2 0.2", "-0.2 -0.2", "0.2 -0.2"};
  for (int i = 0; i < 4; ++i) {
    const std::string rotor = "rotor_" + std::to_string(i);
    text += "  <link name=\"" + rotor + "\">" + inertial("0.075") + "</link>\n";
    text += "  <joint name=\"j_" + rotor + "\" type=\"continuous\"><parent link=\"body\"/><child link=\"" + rotor +
            "\"/><origin xyz=\"" + xy[i] + " 0.05\"/><axis xyz=\"0 0 1\"/></joint>\n";
  }
  return text + "</robot>\n";
}

inline std::vector<models::JointPrediction> quad_joints() {
  std::vector<models::JointPrediction> joints;
  for (int i = 0; i < 4; ++i) {
    joints.push_back({.parent = "body", .child = "rotor_" + std::to_string(i), .kind = models::JointKind::CONTINUOUS,
                      .source = std::string(joints::ROTOR_SOURCE)});
  }
  return joints;
}

// A conversion's output: <dir>/<urdf_name> and the arm's three meshes under
// <dir>/meshes/<robot_name>/. Returns the URDF path.
inline fs::path write_arm(const test_support::TempDir& tmp, const std::string& dir, const std::string& robot_name,
                          const std::string& urdf_name = "") {
  const std::string meshes = dir + "/meshes/" + robot_name + "/";
  tmp.write(meshes + "visual/base.stl", "solid base\nendsolid base\n");
  tmp.write(meshes + "visual/shoulder.stl", "solid visual\nendsolid visual\n");
  tmp.write(meshes + "collision/shoulder.stl", "solid collision\nendsolid collision\n");
  return tmp.write(dir + "/" + (urdf_name.empty() ? robot_name + ".urdf" : urdf_name), arm_urdf(robot_name));
}

// Every file below `root` by relative path, with its bytes; folders as "<path>/" with "".
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    if (entry.is_directory()) {
      files[relative + "/"] = "";
    } else {
      files[relative] = util::read_text_file(entry.path());
    }
  }
  return files;
}

inline std::vector<std::string> names(const std::map<std::string, std::string>& files) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : files) out.push_back(name);
  return out;
}

}  // namespace vantorel::exporters::testing
