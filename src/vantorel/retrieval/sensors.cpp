/*
 * Adds sensors to a URDF by editing its element tree in memory and saving it once at the end.
 * Requests come from a mission's sensor spec or from a JSON record, and both forms reduce to the
 * same optional fields. mount_sensors finds the root link, derives two mounting points from the
 * envelope, then for each lidar or camera picks a free name, calls the matching builder and
 * appends what it returns. An exception on the way leaves before the save, so the file keeps its
 * old content.
 */
#include "vantorel/retrieval/sensors.h"

#include <stdexcept>

#include "vantorel/retrieval/materialize.h"
#include "vantorel/ros2/model_from_urdf/world_bounds.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"

namespace vantorel::retrieval {

namespace fs = std::filesystem;

// Built once and returned by reference, valid for the program's run. The throw sits inside the
// lambdas, so a request list with no lidar or camera still passes with these builders.
const SensorBuilders& default_sensor_builders() {
  static const SensorBuilders builders{
      .lidar = [](const AttachPort&, const std::string&, double, double,
                  const std::string&) -> SensorPart { throw std::runtime_error(std::string(kNoSensorModules)); },
      .camera = [](const AttachPort&, const std::string&, double,
                   const std::string&) -> SensorPart { throw std::runtime_error(std::string(kNoSensorModules)); }};
  return builders;
}

SensorRequest sensor_request(const ros2::schema::SensorSpec& spec) {
  return {.type = spec.type, .mount = spec.mount, .rate_hz = spec.rate_hz, .range_m = spec.range_m};
}

// Other keys in the record are ignored. Wrong types throw here, before any robot file is touched.
SensorRequest sensor_request(const Json& record) {
  if (!record.is_object()) throw std::invalid_argument("a sensor request is an object, not " + util::json_dumps(record));
  SensorRequest r;
  // An empty string counts as text and is kept, so a mount of "" is not replaced by the default
  // later.
  const auto text = [&](const char* key) -> std::optional<std::string> {
    if (!record.contains(key) || record.at(key).is_null()) return std::nullopt;
    if (!record.at(key).is_string()) throw std::invalid_argument(std::string("sensor '") + key + "' must be text");
    return record.at(key).get<std::string>();
  };
  const auto number = [&](const char* key) -> std::optional<double> {
    if (!record.contains(key) || record.at(key).is_null()) return std::nullopt;
    if (!record.at(key).is_number()) throw std::invalid_argument(std::string("sensor '") + key + "' must be a number");
    return record.at(key).get<double>();
  };
  r.type = text("type");
  r.mount = text("mount");
  r.rate_hz = number("rate_hz");
  r.range_m = number("range_m");
  return r;
}

// The wrapper element is needed because an XML document has one root while a fragment may hold
// several siblings. Parsing finishes before the first child is moved, so a malformed fragment
// leaves the robot as it was.
void append_fragment(xml::Element& robot, const std::string& fragment) {
  if (fragment.find_first_not_of(" \t\r\n") == std::string::npos) return;
  xml::Element wrap = xml::parse("<wrap>" + fragment + "</wrap>");
  for (xml::Element& e : wrap.children) robot.children.push_back(std::move(e));
}

namespace {

bool is_lidar(const std::string& type) { return type == "lidar_2d" || type == "lidar_3d"; }
bool is_camera(const std::string& type) { return type == "camera" || type == "depth_camera"; }

// Names of one sensor kind: `base`, then `base`_1, ... numbered on from the
// links of that kind the robot already carries, skipping any name in use.
class LinkNames {
 public:
  // Counts matching links rather than taking the highest number: with ext_lidar_link and
  // ext_lidar_link_7 present the count is 2, so the next name tried is ext_lidar_link_2. Joint
  // names are collected too, since a sensor brings a joint as well as a link.
  LinkNames(const xml::Element& robot, std::string base) : base_(std::move(base)) {
    const util::Regex numbered(base_ + "(_[0-9]+)?");
    for (const xml::Element& e : robot.children) {
      const std::string* name = e.get("name");
      if (name == nullptr || (e.tag != "link" && e.tag != "joint")) continue;
      used_.insert(*name);
      if (e.tag == "link" && numbered.fullmatch(*name)) ++count_;
    }
  }
  // The "_joint" form must be free too, as a builder may name its joint that way. With just
  // ext_lidar_link_1 in the file the count starts at 1, that name is taken, and ext_lidar_link_2
  // is returned.
  std::string next() {
    for (;; ++count_) {
      const std::string name = count_ == 0 ? base_ : base_ + "_" + std::to_string(count_);
      if (used_.count(name) == 0 && used_.count(name + "_joint") == 0) {
        ++count_;
        used_.insert(name);
        return name;
      }
    }
  }

 private:
  std::string base_;
  std::set<std::string> used_;
  std::size_t count_ = 0;
};

}  // namespace

std::size_t mount_sensors(const fs::path& urdf, const std::vector<SensorRequest>& sensors,
                          const SensorBuilders& builders) {
  xml::Element robot = read_urdf(urdf);
  const std::optional<std::string> root = root_link(robot);
  if (!root || root->empty()) return 0;
  // Measured once, before the loop, so sensors added in this call do not shift the points for
  // later ones.
  const auto box = ros2::model_from_urdf::world_aabb(robot, {.roots = {urdf.parent_path()}});
  std::array<double, 3> top = {0.0, 0.0, 0.2}, front = {0.2, 0.0, 0.1};
  if (box) {
    const auto& [lo, hi] = *box;
    // For x from -0.1 to 0.5 and z from 0 to 0.4, top is (0.2, 0, 0.4) and front is (0.5, 0, 0.2).
    top = {(lo.x() + hi.x()) / 2, 0.0, hi.z()};
    front = {hi.x(), 0.0, (lo.z() + hi.z()) / 2};
  }
  LinkNames lidar_names(robot, "ext_lidar_link"), camera_names(robot, "ext_camera_link");
  std::size_t mounted = 0;
  for (const SensorRequest& request : sensors) {
    if (!request.type) continue;
    const std::string& type = *request.type;
    const double rate = request.rate_hz.value_or(10.0);
    // Missing and 0 both take the default, so the dereference is reached only when a value is
    // present. The rate differs: an explicit 0 is passed on.
    const double range = request.range_m.value_or(0.0) == 0.0 ? 12.0 : *request.range_m;
    const std::string topic = ros2::schema::sensor_gz_topic(request.mount.value_or("top"), type);
    SensorPart part;
    if (is_lidar(type)) {
      // The name is drawn inside the branch, so a skipped request uses up no number.
      part = builders.lidar(AttachPort{.name = "lidar", .origin_xyz = top}, lidar_names.next(), rate, range, topic);
    } else if (is_camera(type)) {
      part = builders.camera(AttachPort{.name = "cam", .origin_xyz = front}, camera_names.next(), rate, topic);
    } else {
      continue;
    }
    append_fragment(robot, part.links_xml);
    // Joints are not passed to append_fragment because the parent must be changed first. Setting
    // the attribute on the parsed element also lets a root name holding & or quotes go in without
    // escaping by hand. A parent other than "base_link" is left alone.
    xml::Element joints = xml::parse("<wrap>" + part.joints_xml + "</wrap>");
    for (xml::Element& joint : joints.children) {
      for (xml::Element& parent : joint.children) {
        if (parent.tag != "parent") continue;
        for (auto& [name, value] : parent.attributes) {
          if (name == "link" && value == "base_link") value = *root;
        }
      }
      robot.children.push_back(std::move(joint));
    }
    append_fragment(robot, part.gazebo_xml);
    ++mounted;
  }
  // With nothing mounted the file keeps its exact bytes, including XML comments that a rewrite
  // would drop.
  if (mounted > 0) write_urdf(robot, urdf);
  return mounted;
}

}  // namespace vantorel::retrieval
