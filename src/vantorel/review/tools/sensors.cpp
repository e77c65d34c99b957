/*
 * Turns a sensor request into a checked SensorHit and splices such hits into URDF text. The preset
 * table supplies the defaults and also drives validation: a key whose preset is a number takes the
 * number rule, and any other key must be one of the text keys. make_sensor merges the checked
 * values over a copy of the preset. inject_sensor_blocks_into_urdf works on plain text, finding
 * names by search, and does not repeat those checks.
 */
#include "vantorel/review/tools/sensors.h"

#include <algorithm>
#include <cmath>

#include "vantorel/review/tools/authoring.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/regex.h"
#include "vantorel/xml/escape.h"

namespace vantorel::review::tools {
namespace {

// Text parameters a request may set on any sensor.
constexpr const char* kTextKeys[] = {"topic", "frame", "frame_id"};

// The opening "[" makes out.size() 1 before the first item, so the separator starts with the
// second; an empty list gives "[]".
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) out += (out.size() > 1 ? ", " : "") + util::py_repr_str(item);
  return out + "]";
}

bool is_text_key(const std::string& key) {
  return std::any_of(std::begin(kTextKeys), std::end(kTextKeys), [&](const char* k) { return key == k; });
}

// Refuses a value that the block would write as something other than the
// parameter the key names.
void check_spec_value(const Json& preset, const std::string& type, const std::string& key, const Json& value) {
  // The + makes empty text fail, so a topic or frame may be left out but not blanked.
  static const util::Regex topic_rx("[A-Za-z0-9_/]+");
  const auto preset_value = preset.find(key);
  if (preset_value != preset.end() && preset_value->is_number()) {
    const bool number = value.is_number() && std::isfinite(value.get<double>()) && value.get<double>() > 0.0;
    // A whole-number preset also takes a float without a fraction: 200.0 passes for update_rate,
    // 10.5 fails for width. The `number` test guards the get<double>() calls against other JSON
    // types.
    const bool whole = !preset_value->is_number_integer() || value.is_number_integer() ||
                       (number && std::floor(value.get<double>()) == value.get<double>());
    if (number && whole) return;
    throw AuthoringError("sensor parameter " + util::py_repr_str(key) + " must be a finite positive " +
                         (preset_value->is_number_integer() ? "whole number" : "number") + ", not " +
                         util::py_repr(value));
  }
  if (is_text_key(key)) {
    if (value.is_string() && topic_rx.fullmatch(value.get<std::string>())) return;
    throw AuthoringError("sensor parameter " + util::py_repr_str(key) +
                         " must be text of letters, digits, '_' and '/', not " + util::py_repr(value));
  }
  // Lists preset keys first, then the text keys the preset lacks; for an imu that is update_rate,
  // topic, frame, frame_id.
  std::vector<std::string> known;
  for (const auto& [k, v] : preset.items()) known.push_back(k);
  for (const char* k : kTextKeys) {
    if (!preset.contains(k)) known.emplace_back(k);
  }
  throw AuthoringError("unsupported sensor parameter " + util::py_repr_str(key) + " for a " + type +
                       "; valid: " + quoted_list(known));
}

}  // namespace

const Json& sensor_presets() {
  // The literal's type matters: 10 restricts update_rate to whole numbers, while 12.0 lets
  // max_range take fractions.
  static const Json presets = Json{
      {"lidar", {{"update_rate", 10}, {"samples", 360}, {"min_range", 0.12}, {"max_range", 12.0}, {"topic", "scan"}}},
      {"camera", {{"update_rate", 30}, {"width", 640}, {"height", 480}, {"hfov", 1.047}}},
      {"imu", {{"update_rate", 100}, {"topic", "imu"}}},
  };
  return presets;
}

const std::vector<std::string>& sensor_types() {
  // Must name the same types as sensor_presets(): make_sensor tests against this list and then
  // calls at() on the presets, which throws for a type missing there.
  static const std::vector<std::string> types = {"lidar", "camera", "imu"};
  return types;
}

std::string safe_sensor_name(std::string_view name) {
  static const util::Regex unsafe_rx(R"([^\p{L}\p{N}_])");
  const std::string replaced = unsafe_rx.sub("_", name);
  const std::size_t begin = replaced.find_first_not_of('_');
  if (begin == std::string::npos) return "sensor";
  // For "__cam__" begin is 2 and the last kept index is 4, giving length 3. The npos return above
  // ensures that a last character exists here.
  return replaced.substr(begin, replaced.find_last_not_of('_') + 1 - begin);
}

SensorHit make_sensor(const std::string& link, const std::string& sensor_type, const std::optional<std::string>& name,
                      const std::optional<Json>& spec) {
  const auto& types = sensor_types();
  if (std::find(types.begin(), types.end(), sensor_type) == types.end()) {
    throw AuthoringError("unsupported sensor type " + util::py_repr_str(sensor_type) + "; valid: " +
                         quoted_list(types));
  }
  if (link.empty()) throw AuthoringError("a sensor must be attached to a link");
  const Json& preset = sensor_presets().at(sensor_type);
  // A copy, because the preset is shared static data that later requests read too.
  Json merged = preset;
  if (spec && spec->is_object()) {
    for (const auto& [key, value] : spec->items()) {
      check_spec_value(preset, sensor_type, key, value);
      merged[key] = value;
    }
  } else if (spec && !spec->is_null()) {
    throw AuthoringError("a sensor spec must be a map of parameters, not " + util::py_repr(*spec));
  }
  // An empty name counts as no name. Link "arm/link 2" on a camera gives "camera_arm/link 2",
  // cleaned to "camera_arm_link_2", while the hit keeps the link unchanged.
  const std::string requested = name && !name->empty() ? *name : sensor_type + "_" + link;
  return SensorHit{link, sensor_type, safe_sensor_name(requested), std::move(merged)};
}

std::string inject_sensor_blocks_into_urdf(const std::string& urdf_text, const std::vector<SensorHit>& sensors) {
  const std::size_t anchor = urdf_text.find("</robot>");
  if (sensors.empty() || anchor == std::string::npos) return urdf_text;
  std::string blocks;
  for (const SensorHit& sensor : sensors) {
    const std::string probe = "sensor name=\"" + xml::escape(sensor.name) + "\"";
    // Searches the input text, not the blocks gathered so far, so two hits sharing a new name are
    // both written.
    if (urdf_text.find(probe) != std::string::npos) continue;
    blocks += (blocks.empty() ? "" : "\n") + library::gazebo_sensor_block(sensor);
  }
  if (blocks.empty()) return urdf_text;
  return urdf_text.substr(0, anchor) + "\n" + blocks + "\n" + urdf_text.substr(anchor);
}

}  // namespace vantorel::review::tools
