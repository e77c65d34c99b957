/*
 * Takes simulator plugins out of a parsed URDF, judging each by its file name and child elements.
 * drop_foreign_plugins enters only the root's <gazebo> blocks, where drop_below rebuilds every
 * child list and asks foreign() about each <plugin>. The list of dropped names also steers the
 * later steps: while it is empty, no block is cleaned up and no file is written.
 */
#include "vantorel/ros2/model/plugins.h"

#include <algorithm>
#include <array>

#include "vantorel/ros2/model/prepare.h"
#include "vantorel/util/files.h"

namespace vantorel::ros2::model {

namespace {

constexpr std::array<std::string_view, 12> kRos1Parameters = {
    "robotNamespace", "topicName",     "frameName",    "bodyName",       "updateRate",   "commandTopic",
    "odometryTopic",  "odometryFrame", "robotBaseFrame", "cameraName", "imageTopicName", "serviceName"};

constexpr std::array<std::string_view, 7> kReplacedByRos2Control = {
    "diff_drive", "skid_steer_drive", "ackermann_drive", "tricycle_drive", "planar_move", "joint_state_publisher",
    "joint_pose_trajectory"};

bool is_ros1(const xml::Element& plugin) {
  // A <ros> child decides first, even when a parameter such as topicName is present too.
  if (plugin.find("ros") != nullptr) return false;
  return std::any_of(plugin.children.begin(), plugin.children.end(), [](const xml::Element& child) {
    return std::find(kRos1Parameters.begin(), kRos1Parameters.end(), child.tag) != kRos1Parameters.end();
  });
}

bool foreign(const xml::Element& plugin, std::string_view sim) {
  const std::string* file = plugin.get("filename");
  // A plugin without a filename is kept, so whatever foreign() accepts has one and drop_below can
  // dereference it.
  if (file == nullptr || !file->starts_with("libgazebo_ros")) return false;
  if (sim != "classic") return true;
  if (*file == "libgazebo_ros_control.so" || *file == "libgazebo_ros2_control.so" || is_ros1(plugin)) return true;
  // Matches anywhere in the name: "libgazebo_ros_diff_drive.so" contains "diff_drive" and goes.
  return std::any_of(kReplacedByRos2Control.begin(), kReplacedByRos2Control.end(),
                     [&](std::string_view word) { return file->find(word) != std::string::npos; });
}

// Removes the foreign plugins at any depth below `e`.
void drop_below(xml::Element& e, std::string_view sim, std::vector<std::string>& dropped) {
  std::vector<xml::Element> kept;
  kept.reserve(e.children.size());
  for (xml::Element& child : e.children) {
    if (child.tag == "plugin" && foreign(child, sim)) {
      dropped.push_back(*child.get("filename"));
      continue;
    }
    drop_below(child, sim, dropped);
    // Moved only after the recursion has finished with the child.
    kept.push_back(std::move(child));
  }
  e.children = std::move(kept);
}

// Attributes do not count, so an empty <gazebo reference="base"> is blank too.
bool blank(const xml::Element& e) {
  return e.children.empty() && e.text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

std::vector<std::string> drop_foreign_plugins(xml::Element& robot, std::string_view sim) {
  std::vector<std::string> dropped;
  for (xml::Element& block : robot.children) {
    if (block.tag == "gazebo") drop_below(block, sim, dropped);
  }
  // Blocks that were already empty stay when nothing was dropped, which leaves the tree unchanged.
  if (!dropped.empty()) {
    std::erase_if(robot.children, [](const xml::Element& e) { return e.tag == "gazebo" && blank(e); });
  }
  return dropped;
}

std::vector<std::string> drop_foreign_plugins_in_file(const std::filesystem::path& urdf, std::string_view sim) {
  xml::Element robot = xml::parse(util::read_text_file(urdf));
  std::vector<std::string> dropped = drop_foreign_plugins(robot, sim);
  if (!dropped.empty()) util::write_text_file(urdf, urdf_file_text(robot));
  return dropped;
}

}  // namespace vantorel::ros2::model
