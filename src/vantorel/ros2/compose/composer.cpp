/*
 * Turns a mission into one URDF text and a list of its movable joints. compose_from_mission fills
 * in the dimensions, has seed_for pick a seed module and its drivetrain parts, then adds one part
 * per lidar or camera at a port of the seed. Links, joints and gazebo fragments are gathered in
 * three separate strings and joined in that order. A payload goes through the same seed_for, but
 * its identifiers are prefixed before they join the host's, so two bodies built from the same
 * module do not clash. Numbers are read leniently from JSON by py_int and py_float, whose
 * exceptions end the composition.
 */
#include "vantorel/ros2/compose/composer.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>

#include "vantorel/ros2/compose/defaults.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/xml/escape.h"

namespace vantorel::ros2::compose {
namespace {

namespace fs = std::filesystem;

// int(value) for a JSON number, bool or numeric text: a real truncates
// towards zero; beyond 64 bits the count saturates (every consumer clamps it
// to a handful anyway).
long long py_int(const Json& value) {
  constexpr auto kMax = std::numeric_limits<long long>::max();
  constexpr auto kMin = std::numeric_limits<long long>::min();
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  // Unsigned goes before the integer test, which is also true for unsigned values: 2^63 would
  // otherwise be read as a signed number and come out negative.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<long long>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isnan(d)) throw std::invalid_argument("cannot convert float NaN to integer");
    if (std::isinf(d)) throw std::invalid_argument("cannot convert float infinity to integer");
    // 7.9 gives 7 and -7.9 gives -7. The limits below are 2^63 as a double, because the largest
    // long long has no exact double; casting a value at or beyond that limit would be undefined,
    // so it is caught first.
    const double t = std::trunc(d);
    if (t >= 9.2233720368547758e18) return kMax;
    if (t <= -9.2233720368547758e18) return kMin;
    return static_cast<long long>(t);
  }
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    if (const auto n = util::parse_py_int(s)) return *n;
    throw std::invalid_argument("invalid literal for int() with base 10: " + util::py_repr_str(s));
  }
  throw std::invalid_argument("int() argument must be a string or a number, not " + std::string(value.type_name()));
}

// float(value) for a JSON number, bool or numeric text.
double py_float(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return util::py_float(value.get_ref<const std::string&>());
  throw std::invalid_argument("float() argument must be a string or a number, not " + std::string(value.type_name()));
}

// The fallback covers an absent key only. A key that is present with null reaches py_int and
// throws std::invalid_argument.
long long int_or(const Json& dims, const char* key, long long fallback) {
  const auto it = dims.find(key);
  return it == dims.end() ? fallback : py_int(*it);
}

double real_or(const Json& dims, const char* key, double fallback) {
  const auto it = dims.find(key);
  return it == dims.end() ? fallback : py_float(*it);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One namespacing pass: `attr="value"` after a blank becomes
// `attr="<prefix>value"`; an empty value is left alone.
std::string prefix_attribute(const std::string& text, const std::string& attr, std::string_view prefix) {
  // The search text includes the equals sign and opening quote, so only the start of the attribute
  // name needs a further check, which the blank test below makes.
  const std::string open = attr + "=\"";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(open, pos);
    while (hit != std::string::npos && (hit == 0 || !is_blank(text[hit - 1]))) hit = text.find(open, hit + 1);
    if (hit == std::string::npos) break;
    const std::size_t value = hit + open.size();
    const std::size_t close = text.find('"', value);
    // An unterminated value ends the pass, and the rest of the text is copied unchanged after the
    // loop.
    if (close == std::string::npos) break;
    if (close == value) {  // empty value: not an identifier
      out.append(text, pos, close + 1 - pos);
    } else {
      // With prefix "p1_", `<link name="base">` is copied up to the opening quote, then the
      // prefix, then `base"`, giving `<link name="p1_base">`.
      out.append(text, pos, value - pos);
      out += prefix;
      out.append(text, value, close + 1 - value);
    }
    // Resuming after the closing quote keeps a value from being matched twice in one pass. The
    // output is a separate string, so an inserted prefix is not scanned either.
    pos = close + 1;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Throws for any kind other than these three, "fixed" included, so a module may list only joints
// of these kinds as movable.
models::JointKind kind_of(const std::string& kind) {
  static const std::map<std::string, models::JointKind> kKinds = {{"revolute", models::JointKind::REVOLUTE},
                                                                  {"continuous", models::JointKind::CONTINUOUS},
                                                                  {"prismatic", models::JointKind::PRISMATIC}};
  const auto it = kKinds.find(kind);
  if (it == kKinds.end()) throw std::out_of_range("no movable joint kind " + util::py_repr_str(kind));
  return it->second;
}

bool is_lidar(const std::string& type) { return type == "lidar_2d" || type == "lidar_3d"; }
bool is_camera(const std::string& type) { return type == "camera" || type == "depth_camera"; }

// The first sensor keeps the bare name and later ones get a suffix from 1: "lidar_link",
// "lidar_link_1", "lidar_link_2".
std::string numbered(const char* base, int counter) {
  return counter == 0 ? std::string(base) : std::string(base) + "_" + std::to_string(counter);
}

// The fallback is for an absent key. A value that is present but not text gives an empty string,
// which seed_for treats as a class or drive it does not know.
std::string text_or(const Json& map, const char* key, const char* fallback) {
  const auto it = map.find(key);
  if (it == map.end()) return fallback;
  return it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Class is looked up before drive, so a drone with drive "ackermann" is "drone_bot", while class
// "omni" with drive "diff_drive" falls through to "diffdrive_bot".
std::string robot_name(const schema::MissionSpec& mission) {
  static const std::map<std::string, std::string> kByClass = {{"arm", "arm_bot"},
                                                              {"drone", "drone_bot"},
                                                              {"humanoid", "humanoid_bot"},
                                                              {"ackermann", "ackermann_bot"},
                                                              {"diff_drive", "diffdrive_bot"}};
  static const std::map<std::string, std::string> kByDrive = {{"ackermann", "ackermann_bot"},
                                                              {"diff_drive", "diffdrive_bot"}};
  if (const auto it = kByClass.find(mission.robot.cls.value_or("")); it != kByClass.end()) return it->second;
  if (const auto it = kByDrive.find(mission.robot.drive.value_or("")); it != kByDrive.end()) return it->second;
  return "composed_bot";
}

std::pair<Module, std::vector<Part>> seed_for(std::string_view cls, std::string_view drive, const Json& dims) {
  if (cls == "arm") return {build_arm(int_or(dims, "dof", 6), real_or(dims, "reach_m", 0.85)), {}};
  if (cls == "drone") return {build_drone(int_or(dims, "n_rotors", 4), real_or(dims, "rotor_arm_m", 0.25)), {}};
  if (cls == "humanoid") return {build_humanoid(real_or(dims, "height_m", 1.2)), {}};
  // Read for every chassis, even one that gets no drivetrain, so an unreadable wheel radius fails
  // a legged robot too. The arm, drone and humanoid return earlier and ignore these keys.
  const double wheelbase = real_or(dims, "wheelbase_m", 0.7);
  const double track = real_or(dims, "track_m", 0.5);
  const double wheel_radius = real_or(dims, "wheel_radius_m", 0.12);
  Module chassis = build_chassis(wheelbase, track, wheel_radius);
  // The axle origins are taken from the built chassis so the wheels follow its geometry; they are
  // held as copies, independent of the chassis that is moved out at the end.
  const Vec3 front = chassis.port("front_axle").origin_xyz;
  const Vec3 rear = chassis.port("rear_axle").origin_xyz;
  std::vector<Part> parts;
  if (cls == "ackermann" || drive == "ackermann") {
    parts.push_back(build_ackermann_front(front, track, wheel_radius));
    parts.push_back(build_fixed_rear(rear, track, wheel_radius));
  } else if (cls == "diff_drive" || drive == "diff_drive") {
    parts.push_back(build_diff_drive(front, rear, track, wheel_radius));
  }
  return {std::move(chassis), std::move(parts)};
}

// Repeats the branches of seed_for as conditions. A class or drive that gains a module there must
// be added here as well, or it will still be reported as a bare chassis.
std::optional<std::string> bare_chassis_warning(std::string_view cls, std::string_view drive) {
  if (cls == "arm" || cls == "drone" || cls == "humanoid") return std::nullopt;
  if (cls == "ackermann" || drive == "ackermann" || cls == "diff_drive" || drive == "diff_drive") return std::nullopt;
  return "no module builds class '" + std::string(cls) + "' with drive '" + std::string(drive) +
         "': composed as a bare box chassis (one link, nothing that moves it)";
}

std::pair<Module, std::vector<Part>> seed_module(const schema::MissionSpec& mission, const Json& dims) {
  return seed_for(mission.robot.cls.value_or(""), mission.robot.drive.value_or(""), dims);
}

std::string namespace_fragments(std::string_view prefix, const std::vector<std::string>& fragments) {
  std::string text;
  for (const std::string& f : fragments) text += f;
  // One pass per attribute over the joined text. Definitions and the references to them change
  // together, so a joint's `link="base"` still finds `name="base"` once both read "p1_base".
  for (const char* attr : {"name", "link", "reference"}) text = prefix_attribute(text, attr, prefix);
  return text;
}

AttachPort offset_port(const AttachPort& port, const std::optional<Json>& offset) {
  if (!offset || !py_truthy(*offset)) return port;
  if (!offset->is_array()) throw std::invalid_argument("mount_offset must be [x, y, z]");
  if (offset->size() < 3) throw std::out_of_range("mount_offset needs three numbers, has " + std::to_string(offset->size()));
  AttachPort moved = port;
  // Only the position moves; the port's rotation is kept. A port at (0.1, 0, 0.2) with offset
  // [0.05, 0, "0.1"] ends at (0.15, 0, 0.3).
  for (std::size_t i = 0; i < 3; ++i) moved.origin_xyz[i] += py_float((*offset)[i]);
  return moved;
}

AttachPort offset_port(const AttachPort& port, const std::optional<std::vector<double>>& offset) {
  if (!offset || offset->empty()) return port;
  // The explicit optional<Json> selects the other overload, so a list of one or two numbers throws
  // std::out_of_range there.
  return offset_port(port, std::optional<Json>(Json(*offset)));
}

PayloadMount mount_payload(const schema::MissionSpec& mission, const Module& base, const DimsOf& dims_of,
                           std::string_view prefix) {
  const Json p = mission.robot.payload.value_or(Json::object());
  const std::string cls = text_or(p, "class", "unknown");
  const std::string drive = text_or(p, "drive", "none");
  std::optional<Json> stated;
  // A null "dimensions" counts as not stated, the same as an absent one.
  if (const auto it = p.find("dimensions"); it != p.end() && !it->is_null()) stated = *it;
  const auto [seed, parts] = seed_for(cls, drive, dims_of(cls, stated));

  std::vector<std::string> links{seed.links_xml};
  std::vector<std::string> joints{seed.joints_xml};
  std::vector<std::string> gazebo;
  PayloadMount out;
  // These names are not part of the XML text, so the prefix is put on by hand. It must equal the
  // one namespace_fragments puts on the joints, or the reported joints would not match the URDF.
  for (const MovableJoint& j : seed.movable) out.movable.push_back({std::string(prefix) + j.name, j.kind, j.axis, j.role});
  for (const Part& part : parts) {
    links.push_back(part.links_xml);
    joints.push_back(part.joints_xml);
    gazebo.push_back(part.gazebo_xml);
    for (const MovableJoint& j : part.movable) {
      out.movable.push_back({std::string(prefix) + j.name, j.kind, j.axis, j.role});
    }
  }
  out.links_xml = namespace_fragments(prefix, links);
  out.gazebo_xml = namespace_fragments(prefix, gazebo);

  std::string port_name = "payload_top";
  if (const auto it = p.find("mount"); it != p.end() && py_truthy(*it)) {
    port_name = it->is_string() ? it->get<std::string>() : it->dump();
  }
  // A pointer, because the port may be looked up twice and a reference cannot be rebound. An
  // unknown mount name falls back to "sensor_top"; if the base lacks that too, PortNotFoundError
  // leaves the function.
  const AttachPort* port = nullptr;
  try {
    port = &base.port(port_name);
  } catch (const PortNotFoundError&) {
    port = &base.port("sensor_top");
  }
  std::optional<Json> offset;
  if (const auto it = p.find("mount_offset"); it != p.end()) offset = *it;
  const AttachPort at = offset_port(*port, offset);
  const std::string pre(prefix);
  // The mount joint is built outside namespace_fragments because it spans both bodies: the parent
  // is the base's own link and must stay unprefixed, while the payload's root is prefixed here.
  // Passing it through as well would give "p1_p1_mount".
  out.joints_xml = joint_xml(pre + "mount", "fixed", base.root_link, pre + seed.root_link,
                             {.xyz = at.origin_xyz, .rpy = at.origin_rpy}) +
                   namespace_fragments(prefix, joints);
  return out;
}

ComposeResult compose_from_mission(const schema::MissionSpec& mission, const fs::path& out_dir) {
  fs::create_directories(out_dir);
  const Json dims = defaults_for(mission.robot.cls.value_or(""), mission.robot.dimensions);
  auto [seed, parts] = seed_module(mission, dims);

  // Counted per family, not per type: lidar_2d, camera, lidar_3d become "lidar_link",
  // "camera_link" and "lidar_link_1". Link names stay unique because both lidar types share one
  // counter, as do both camera types.
  int lidars = 0;
  int cameras = 0;
  for (const schema::SensorSpec& sensor : mission.sensors) {
    const std::string type = sensor.type.value_or("");
    const std::string topic = schema::sensor_gz_topic(sensor.mount, type);
    if (is_lidar(type)) {
      // Sensor ports are looked up on the seed only when a sensor needs them, so a seed without
      // the port fails only missions that declare such a sensor.
      const AttachPort port = offset_port(seed.port("sensor_top"), sensor.mount_offset);
      // A range of zero is treated like an absent one and becomes 12 metres.
      const double range = sensor.range_m && *sensor.range_m != 0.0 ? *sensor.range_m : 12.0;
      parts.push_back(build_lidar(port, numbered("lidar_link", lidars), sensor.rate_hz, range, topic));
      ++lidars;
    } else if (is_camera(type)) {
      const AttachPort port = offset_port(seed.port("sensor_front"), sensor.mount_offset);
      parts.push_back(build_camera(port, numbered("camera_link", cameras), sensor.rate_hz, topic));
      ++cameras;
    }
  }

  std::string links = seed.links_xml;
  std::string joints = seed.joints_xml;
  std::string gazebo;
  // Runs after the sensor loop, since parts by now holds the drivetrain followed by the sensors.
  for (const Part& part : parts) {
    links += part.links_xml;
    joints += part.joints_xml;
    gazebo += part.gazebo_xml;
  }
  std::vector<MovableJoint> payload_movable;
  // An empty or null payload object mounts nothing, rather than a chassis of class "unknown".
  if (mission.robot.payload && py_truthy(*mission.robot.payload)) {
    PayloadMount payload = mount_payload(mission, seed, [](std::string_view cls, const std::optional<Json>& stated) {
      return defaults_for(cls, stated);
    });
    links += payload.links_xml;
    joints += payload.joints_xml;
    gazebo += payload.gazebo_xml;
    payload_movable = std::move(payload.movable);
  }

  const fs::path path = out_dir / kComposedFileName;
  util::write_text_file(path, "<?xml version=\"1.0\"?>\n<robot name=\"" + xml::escape(robot_name(mission)) + "\">\n" +
                                  links + joints + gazebo + "</robot>\n");

  ComposeResult result{.urdf_path = path, .mesh_dir = out_dir, .joints = {}};
  // Looks at the robot's own class and drive; a payload that comes out as a bare chassis adds no
  // warning.
  if (auto warning = bare_chassis_warning(mission.robot.cls.value_or(""), mission.robot.drive.value_or(""))) {
    result.warnings.push_back(std::move(*warning));
  }
  auto add = [&](const MovableJoint& j) {
    result.joints.push_back(models::JointPrediction{.parent = "base_link",
                                                    .child = j.name,
                                                    .kind = kind_of(j.kind),
                                                    .axis = models::Vec3(j.axis[0], j.axis[1], j.axis[2]),
                                                    .confidence = 1.0,
                                                    .source = "composed:" + j.role});
  };
  // Joints are listed as seed, then parts, then payload, so the prefixed names come last.
  for (const MovableJoint& j : seed.movable) add(j);
  for (const Part& part : parts) {
    for (const MovableJoint& j : part.movable) add(j);
  }
  for (const MovableJoint& j : payload_movable) add(j);
  return result;
}

}  // namespace vantorel::ros2::compose
