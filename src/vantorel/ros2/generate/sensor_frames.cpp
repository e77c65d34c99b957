#include "vantorel/ros2/generate/sensor_frames.h"

#include "vantorel/ros2/generate/nav2.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::generate {

namespace {

bool has_lidar(const schema::StackPlan& plan) {
  for (const Json& entry : plan.perception) {
    const auto sensor = entry.is_object() ? entry.find("sensor") : entry.end();
    if (entry.is_object() && sensor != entry.end() && (*sensor == "lidar_2d" || *sensor == "lidar_3d")) return true;
  }
  return false;
}

// The link whose <gazebo> sensor publishes `topic`, or none.
std::optional<std::string> publishing_link(const xml::Element& robot, const std::string& topic) {
  for (const xml::Element& block : robot.children) {
    const std::string* link = block.tag == "gazebo" ? block.get("reference") : nullptr;
    if (link == nullptr) continue;
    for (const xml::Element& sensor : block.children) {
      const xml::Element* own = sensor.tag == "sensor" ? sensor.find("topic") : nullptr;
      if (own == nullptr) continue;
      const std::string text(util::py_strip(own->text));
      if (text == topic || "/" + text == topic) return *link;
    }
  }
  return std::nullopt;
}

bool has_link(const xml::Element& robot, const std::string& name) {
  for (const xml::Element& e : robot.children) {
    if (e.tag == "link" && e.get("name") && *e.get("name") == name) return true;
  }
  return false;
}

}  // namespace

ScanFrame scan_frame_of(const xml::Element& robot, const schema::StackPlan& plan, std::string_view base_frame) {
  if (!has_lidar(plan)) return {std::string(base_frame)};
  const std::string topic = "/" + scan_source(plan).topic;
  if (auto link = publishing_link(robot, topic)) return {std::move(*link)};
  const std::string mount = topic.substr(1, topic.find('/', 1) - 1);
  const std::string frame = has_link(robot, mount) ? mount : std::string(base_frame);
  return {frame, "no sensor of the robot description publishes the scan topic " + topic +
                     ": the costmaps read it in '" + frame + "', and nothing will publish it until a lidar is mounted"};
}

}  // namespace vantorel::ros2::generate
