/*
 * Finds the sensors among a robot's parts and renders each as Gazebo XML text. Parts are matched
 * against the catalogue, and each usable match becomes a SensorHit that carries the part's name as
 * link and a copy of the entry's sensor map. The hit's type then selects one of three renderers,
 * which fill a fixed template from that map and use default text for absent keys. No state is kept
 * between calls, and catalogue values and names are escaped as they enter the text.
 */
#include "vantorel/library/sensors.h"

#include <set>
#include <stdexcept>
#include <string_view>

#include "vantorel/util/pytext.h"
#include "vantorel/xml/escape.h"

namespace vantorel::library {
namespace {

// A catalogue value in its plain text form: integers in digits, other
// numbers in their shortest round-trip form with a decimal point, text as
// it stands; escaped.
std::string value_text(const Json& v) {
  switch (v.type()) {
    // Only strings and the nested values of the default case are escaped, since digits and the
    // fixed words cannot contain markup characters.
    case Json::value_t::string: return xml::escape(v.get_ref<const std::string&>());
    case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::number_float: return util::float_repr(v.get<double>());
    case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case Json::value_t::null: return "None";
    default: return xml::escape(util::json_dumps(v));
  }
}

// The catalogue sensor's value under `key`, or the default text.
std::string param(const SensorHit& h, const char* key, std::string_view fallback) {
  if (h.spec.is_object()) {
    // A key that is present wins even when its value is null, which then prints as "None"; the
    // fallback is for absent keys only. The fallback is not escaped, so callers must pass text
    // that is already valid XML, as the literals below are.
    if (const auto it = h.spec.find(key); it != h.spec.end()) return value_text(*it);
  }
  return std::string(fallback);
}

std::string join_lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& line : lines) {
    // Newlines go between lines only, so a block ends without one and gazebo_blocks_for can add
    // its own separator.
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// The two lines every block opens with: gazebo reference and sensor element.
std::string block_head(const SensorHit& h, std::string_view gazebo_type) {
  // Leaves the gazebo and sensor elements open; each renderer must end with the two closing tags.
  return "  <gazebo reference=\"" + xml::escape(h.link) + "\">\n    <sensor name=\"" + xml::escape(h.name) +
         "\" type=\"" + std::string(gazebo_type) + "\">\n      <always_on>true</always_on>";
}

std::string plugin_open(const SensorHit& h, std::string_view library) {
  // Leaves the plugin element open for the caller to close. A sensor named "s1" gets the plugin
  // name "s1_plugin".
  return "      <plugin name=\"" + xml::escape(h.name) + "_plugin\" filename=\"" + std::string(library) + "\">";
}

std::string lidar_block(const SensorHit& h) {
  // A lidar is written as Gazebo's "ray" sensor type. The scan angles and both resolutions are
  // fixed here and cannot be set from the catalogue.
  return join_lines({
      block_head(h, "ray"),
      "      <update_rate>" + param(h, "update_rate", "10") + "</update_rate>",
      "      <ray>",
      "        <scan><horizontal>",
      "          <samples>" + param(h, "samples", "360") + "</samples><resolution>1</resolution>",
      "          <min_angle>-3.14159</min_angle><max_angle>3.14159</max_angle>",
      "        </horizontal></scan>",
      "        <range>",
      "          <min>" + param(h, "min_range", "0.1") + "</min><max>" + param(h, "max_range", "12.0") + "</max>",
      "          <resolution>0.01</resolution>",
      "        </range>",
      "      </ray>",
      plugin_open(h, "libgazebo_ros_ray_sensor.so"),
      "        <ros><remapping>~/out:=" + param(h, "topic", "scan") + "</remapping></ros>",
      "        <output_type>sensor_msgs/LaserScan</output_type>",
      "      </plugin>",
      "    </sensor>",
      "  </gazebo>",
  });
}

std::string camera_block(const SensorHit& h) {
  // Escaped once here and inserted twice below; block_head and plugin_open escape h.name
  // themselves, so they must be given the raw hit. No "topic" is read for a camera: its namespace
  // and camera name come from the sensor name.
  const std::string name = xml::escape(h.name);
  return join_lines({
      block_head(h, "camera"),
      "      <update_rate>" + param(h, "update_rate", "30") + "</update_rate>",
      "      <camera>",
      "        <horizontal_fov>" + param(h, "hfov", "1.047") + "</horizontal_fov>",
      "        <image>",
      "          <width>" + param(h, "width", "640") + "</width><height>" + param(h, "height", "480") + "</height>",
      "          <format>R8G8B8</format>",
      "        </image>",
      "        <clip><near>0.02</near><far>100</far></clip>",
      "      </camera>",
      plugin_open(h, "libgazebo_ros_camera.so"),
      "        <ros><namespace>" + name + "</namespace></ros>",
      "        <camera_name>" + name + "</camera_name>",
      "      </plugin>",
      "    </sensor>",
      "  </gazebo>",
  });
}

std::string imu_block(const SensorHit& h) {
  return join_lines({
      block_head(h, "imu"),
      "      <update_rate>" + param(h, "update_rate", "100") + "</update_rate>",
      plugin_open(h, "libgazebo_ros_imu_sensor.so"),
      "        <ros><remapping>~/out:=" + param(h, "topic", "imu") + "</remapping></ros>",
      "      </plugin>",
      "    </sensor>",
      "  </gazebo>",
  });
}

bool is_sensor_type(const Json& type) {
  // Must come first: get_ref throws on a value that is not a string.
  if (!type.is_string()) return false;
  const std::string& t = type.get_ref<const std::string&>();
  // Keep this list in step with the branches of gazebo_sensor_block. A type accepted here but not
  // rendered there would make gazebo_blocks_for throw instead of leaving the part out.
  return t == "lidar" || t == "camera" || t == "imu";
}

}  // namespace

std::vector<SensorHit> identify_sensors(const std::vector<models::AssemblyPart>& parts,
                                        const std::optional<Catalog>& catalog) {
  // Only an absent catalogue is replaced by the default; one that is passed but empty stays empty
  // and ends the search below.
  const Catalog entries = catalog ? *catalog : load_catalog();
  std::vector<SensorHit> hits;
  if (entries.empty()) return hits;
  // The result runs parallel to the parts: element i is the entry for parts[i], or null when
  // nothing matched.
  const std::vector<CatalogEntryPtr> identified = identify_all(parts, entries);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const models::AssemblyPart& part = parts[i];
    const CatalogEntryPtr& entry = identified[i];
    if (!entry || entry->cls != "sensor" || entry->sensor.empty()) continue;
    const auto type = entry->sensor.find("type");
    if (type == entry->sensor.end() || !is_sensor_type(*type)) continue;
    // The link comes from the part but the sensor name from the entry, with "None" for an entry
    // that has no name.
    hits.push_back({part.mesh.name, type->get<std::string>(), entry->name.value_or("None"), entry->sensor});
  }
  return hits;
}

std::string gazebo_sensor_block(const SensorHit& h) {
  if (h.sensor_type == "lidar") return lidar_block(h);
  if (h.sensor_type == "camera") return camera_block(h);
  if (h.sensor_type == "imu") return imu_block(h);
  throw std::out_of_range("no sensor block for type '" + h.sensor_type + "'");
}

std::string gazebo_blocks_for(const std::vector<models::AssemblyPart>& parts,
                              const std::optional<std::vector<std::string>>& link_names,
                              const std::optional<Catalog>& catalog) {
  std::set<std::string> kept;
  if (link_names) kept.insert(link_names->begin(), link_names->end());
  std::string out;
  for (const SensorHit& h : identify_sensors(parts, catalog)) {
    // Tests link_names itself, not whether the set is empty, so that a given but empty list drops
    // every hit while an absent list keeps them all.
    if (link_names && kept.count(h.link) == 0) continue;
    if (!out.empty()) out += '\n';
    out += gazebo_sensor_block(h);
  }
  return out;
}

}  // namespace vantorel::library
