#pragma once
// A small humanoid export as the skeleton transplant writes one: <robot>.urdf
// with semantic joint names (j_left_knee, j_torso) and meshes/ holding one
// STL box per link, the feet 0.9 m below the pelvis.

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/meshes.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/files.h"

namespace vantorel::exporters::testing {

// The movable joints of humanoid_urdf(), in document order.
inline const std::vector<std::string>& humanoid_joints() {
  static const std::vector<std::string> joints = {
      "j_torso",          "j_left_hip_pitch",      "j_left_knee",          "j_left_ankle_pitch",
      "j_right_hip_pitch", "j_right_knee",         "j_right_ankle_pitch",  "j_left_shoulder_pitch",
      "j_left_shoulder_roll", "j_left_elbow",      "j_right_shoulder_pitch", "j_right_shoulder_roll",
      "j_right_elbow",    "j_left_wrist_roll"};
  return joints;
}

// Pelvis at the root; a leg is hip (0.1 below the pelvis), shin (0.4 below
// the hip) and foot (0.4 below the knee, its box 0.1 high around its
// origin): the lowest vertex 0.95 m below the pelvis. The left knee is
// limited to [0, 1], the right elbow to [-0.5, 0.9], the wrist is continuous
// with a limit, the torso revolute with effort only; one fixed head joint.
inline std::string humanoid_urdf(const std::string& robot = "mini") {
  std::string links, joints;
  const auto link = [&](const std::string& name) {
    links += "  <link name=\"" + name + "\">\n    <visual><geometry><mesh filename=\"meshes/" + name +
             ".stl\"/></geometry></visual>\n    <collision><geometry><mesh filename=\"meshes/" + name +
             ".stl\"/></geometry></collision>\n  </link>\n";
  };
  const auto joint = [&](const std::string& name, const std::string& type, const std::string& parent,
                         const std::string& child, const std::string& xyz, const std::string& limit) {
    joints += "  <joint name=\"" + name + "\" type=\"" + type + "\">\n    <parent link=\"" + parent +
              "\"/>\n    <child link=\"" + child + "\"/>\n    <origin xyz=\"" + xyz +
              "\" rpy=\"0 0 0\"/>\n    <axis xyz=\"0 1 0\"/>\n" + limit + "  </joint>\n";
  };
  const std::string std_limit = "    <limit lower=\"-2.5\" upper=\"2.5\" effort=\"50\" velocity=\"5\"/>\n";
  for (const char* name : {"pelvis", "torso", "head"}) link(name);
  joint("j_torso", "revolute", "pelvis", "torso", "0 0 0.2", "    <limit effort=\"50\" velocity=\"5\"/>\n");
  joint("j_head", "fixed", "torso", "head", "0 0 0.3", "");
  for (const std::string side : {"left", "right"}) {
    const std::string y = side == "left" ? "0.1" : "-0.1";
    for (const char* part : {"hip", "shin", "foot", "upper_arm", "forearm"}) link(side + "_" + part);
    joint("j_" + side + "_hip_pitch", "revolute", "pelvis", side + "_hip", "0 " + y + " -0.1", std_limit);
    joint("j_" + side + "_knee", "revolute", side + "_hip", side + "_shin", "0 0 -0.4",
          side == "left" ? "    <limit lower=\"0\" upper=\"1.0\" effort=\"50\" velocity=\"5\"/>\n" : std_limit);
    joint("j_" + side + "_ankle_pitch", "revolute", side + "_shin", side + "_foot", "0 0 -0.4", std_limit);
  }
  for (const std::string side : {"left", "right"}) {
    const std::string y = side == "left" ? "0.2" : "-0.2";
    joint("j_" + side + "_shoulder_pitch", "revolute", "torso", side + "_upper_arm", "0 " + y + " 0.2", std_limit);
    links += "  <link name=\"" + side + "_shoulder\"/>\n";
    joint("j_" + side + "_shoulder_roll", "revolute", side + "_upper_arm", side + "_shoulder", "0 0 0", std_limit);
    joint("j_" + side + "_elbow", "revolute", side + "_shoulder", side + "_forearm", "0 0 -0.25",
          side == "right" ? "    <limit lower=\"-0.5\" upper=\"0.9\" effort=\"50\" velocity=\"5\"/>\n" : std_limit);
  }
  links += "  <link name=\"left_hand\"/>\n";
  joint("j_left_wrist_roll", "continuous", "left_forearm", "left_hand", "0 0 -0.2",
        "    <limit lower=\"-1\" upper=\"1\" effort=\"5\" velocity=\"5\"/>\n");
  // Joints before links so that the document's order is not the tree's.
  return "<?xml version=\"1.0\"?>\n<robot name=\"" + robot + "\">\n" + joints + links + "</robot>\n";
}

// Writes <dir>/<robot>.urdf and one box mesh per link with geometry into
// <dir>/meshes (plus meshes/extra/ignored.stl, which no package copies).
inline std::filesystem::path write_humanoid_export(const std::filesystem::path& dir, const std::string& robot = "mini") {
  namespace fs = std::filesystem;
  fs::create_directories(dir / "meshes" / "extra");
  const std::string names[] = {"pelvis", "torso", "head", "left_hip", "left_shin", "left_foot", "left_upper_arm",
                               "left_forearm", "right_hip", "right_shin", "right_foot", "right_upper_arm",
                               "right_forearm"};
  for (const std::string& name : names) {
    mesh::export_stl(test_support::box_mesh(mesh::Vec3::Constant(0.1)), dir / "meshes" / (name + ".stl"));
  }
  mesh::export_stl(test_support::box_mesh(), dir / "meshes" / "extra" / "ignored.stl");
  const fs::path urdf = dir / (robot + ".urdf");
  util::write_text_file(urdf, humanoid_urdf(robot));
  return urdf;
}

}  // namespace vantorel::exporters::testing
