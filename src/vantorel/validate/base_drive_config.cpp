// The drive configurations a base is driven by, read as ROS 2 reads its
// parameter files: with yaml-cpp (only this file of the module includes it).

#include <yaml-cpp/yaml.h>

#include "vantorel/util/paths.h"
#include "vantorel/validate/base_drive.h"

namespace vantorel::validate {
namespace {

std::vector<std::string> names(const YAML::Node& list) {
  std::vector<std::string> out;
  if (!list || !list.IsSequence()) return out;
  for (const auto& item : list) out.push_back(item.as<std::string>());
  return out;
}

// A controller's parameters: "<name>: ros__parameters: ..." at the top.
YAML::Node parameters(const YAML::Node& doc, const char* controller) {
  if (!doc.IsMap() || !doc[controller] || !doc[controller].IsMap()) return YAML::Node();
  return doc[controller]["ros__parameters"];
}

}  // namespace

std::optional<BaseDriveCommand> read_drive_command(const std::filesystem::path& config) {
  try {
    const YAML::Node doc = YAML::LoadFile(config.string());
    BaseDriveCommand command;
    command.source = util::pure_path_text(config);
    if (const YAML::Node p = parameters(doc, "diff_drive_controller"); p && p.IsMap()) {
      command.left = names(p["left_wheel_names"]);
      command.right = names(p["right_wheel_names"]);
      command.wheel_radius = p["wheel_radius"] ? p["wheel_radius"].as<double>() : 0.0;
      return command;
    }
    if (const YAML::Node p = parameters(doc, "ackermann_steering_controller"); p && p.IsMap()) {
      // Rear wheels drive both sides alike; the front ones are steered.
      const std::vector<std::string> rear = names(p["rear_wheels_names"]);
      for (std::size_t i = 0; i < rear.size(); ++i) (i % 2 == 0 ? command.left : command.right).push_back(rear[i]);
      command.steer = names(p["front_wheels_names"]);
      command.wheel_radius = p["rear_wheels_radius"] ? p["rear_wheels_radius"].as<double>() : 0.0;
      return command;
    }
  } catch (const YAML::Exception&) {
    // Not YAML, or not of the types a controller reads.
  }
  return std::nullopt;
}

}  // namespace vantorel::validate
