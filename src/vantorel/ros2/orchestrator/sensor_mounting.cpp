/*
 * Parses the URDF into one tree that the request loop both searches and edits, so a later request
 * sees what an earlier one changed. Requests that no existing sensor can serve are queued. After
 * the loop the edited tree is written first, and then the queue goes to retrieval::mount_sensors,
 * which is given the path and not the tree. If fewer sensors were mounted than queued, the file is
 * parsed again to find the topics without a publisher.
 */
#include "vantorel/ros2/orchestrator/sensor_mounting.h"

#include <algorithm>
#include <array>
#include <string>

#include "vantorel/retrieval/sensors.h"
#include "vantorel/ros2/compose/sensor_builders.h"
#include "vantorel/ros2/model/prepare.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::orchestrator {

namespace fs = std::filesystem;

namespace {

// Values of a sensor element's type attribute in the URDF. Requests use other words, such as
// lidar_2d, which is_lidar and is_camera test.
constexpr std::array<std::string_view, 4> kLidarTypes = {"ray", "gpu_ray", "lidar", "gpu_lidar"};
constexpr std::array<std::string_view, 4> kCameraTypes = {"camera", "depth", "depth_camera", "rgbd_camera"};

bool is_lidar(const std::string& type) { return type == "lidar_2d" || type == "lidar_3d"; }
bool is_camera(const std::string& type) { return type == "camera" || type == "depth_camera"; }

// The <sensor> elements of the robot's <gazebo reference> blocks.
template <class Visit>
void for_each_sensor(xml::Element& robot, Visit visit) {
  for (xml::Element& block : robot.children) {
    const std::string* link = block.tag == "gazebo" ? block.get("reference") : nullptr;
    if (link == nullptr) continue;
    for (xml::Element& sensor : block.children) {
      if (sensor.tag == "sensor") visit(*link, sensor);
    }
  }
}

std::string topic_of(const xml::Element& sensor) {
  const xml::Element* topic = sensor.find("topic");
  return topic ? std::string(util::py_strip(topic->text)) : std::string();
}

bool publishes(xml::Element& robot, const std::string& topic) {
  bool found = false;
  for_each_sensor(robot, [&](const std::string&, xml::Element& sensor) {
    const std::string own = topic_of(sensor);
    // A topic written without its leading slash counts too: "base_scan/lidar_2d" matches
    // "/base_scan/lidar_2d".
    found = found || own == topic || "/" + own == topic;
  });
  return found;
}

// The first sensor of the request's kind on the link the mount names, now
// publishing `topic`; false when there is none.
bool retarget(xml::Element& robot, const schema::SensorSpec& request, const std::string& topic, std::string_view sim) {
  // Without a mount there is no link to search, so the request goes on to be mounted as a new
  // sensor.
  if (!request.mount) return false;
  const bool lidar = is_lidar(*request.type);
  const auto& kinds = lidar ? kLidarTypes : kCameraTypes;
  bool done = false;
  for_each_sensor(robot, [&](const std::string& link, xml::Element& sensor) {
    const std::string* type = sensor.get("type");
    // The walk cannot be stopped from here, so `done` makes it pass over the sensors after the
    // first match. The null test on `type` has to come before it is dereferenced.
    if (done || link != *request.mount || !type || std::find(kinds.begin(), kinds.end(), *type) == kinds.end()) return;
    if (lidar && sim == "gz" && *type == "ray") model::set_attribute(sensor, "type", "gpu_lidar");
    auto topic_element = std::find_if(sensor.children.begin(), sensor.children.end(),
                                      [](const xml::Element& e) { return e.tag == "topic"; });
    if (topic_element == sensor.children.end()) {
      // Appending can invalidate the iterator found above, so it is taken again from the new end.
      sensor.children.emplace_back("topic");
      topic_element = sensor.children.end() - 1;
    }
    topic_element->text = topic;
    done = true;
  });
  return done;
}

}  // namespace

MountedSensors mount_mission_sensors(const fs::path& urdf, const std::vector<schema::SensorSpec>& sensors,
                                     std::string_view sim) {
  MountedSensors out;
  xml::Element robot = xml::parse(util::read_text_file(urdf));
  std::vector<retrieval::SensorRequest> to_mount;
  std::vector<std::string> topics;
  for (const schema::SensorSpec& sensor : sensors) {
    // The type test comes first because the code below, retarget included, dereferences the type
    // unchecked.
    if (!sensor.type || !(is_lidar(*sensor.type) || is_camera(*sensor.type))) continue;
    const std::string topic = schema::sensor_gz_topic(sensor.mount, *sensor.type);
    topics.push_back(topic);
    if (publishes(robot, topic)) {
      ++out.existing;
    } else if (retarget(robot, sensor, topic, sim)) {
      ++out.retargeted;
    } else {
      to_mount.push_back(retrieval::sensor_request(sensor));
    }
  }
  // Must come before mounting: written later, this tree would overwrite the sensor links just
  // added to the file.
  if (out.retargeted > 0) util::write_text_file(urdf, model::urdf_file_text(robot));
  if (!to_mount.empty()) out.mounted = retrieval::mount_sensors(urdf, to_mount, compose::composer_sensor_builders());
  if (out.mounted < to_mount.size()) {
    // `robot` does not hold the newly mounted sensors, so the check needs a fresh parse.
    xml::Element written = xml::parse(util::read_text_file(urdf));
    for (const std::string& topic : topics) {
      if (!publishes(written, topic)) out.unpublished.push_back(topic);
    }
  }
  return out;
}

}  // namespace vantorel::ros2::orchestrator
