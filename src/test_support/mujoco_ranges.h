#pragma once
// A URDF as MuJoCo compiles it, for checks of values meant to be varied in
// simulation: its joints and bodies by name, and 500 steps of 2 ms with
// joint ranges, body masses and surface friction changed on the compiled
// model, as a randomising simulator changes them.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace vantorel::test_support {

struct MujocoJoint {
  std::string type;  // "free", "ball", "slide" or "hinge"
  bool limited = false;
  double lower = 0.0;  // the range, radians or metres, when limited
  double upper = 0.0;
};

struct MujocoRobot {
  std::map<std::string, MujocoJoint> joints;
  std::set<std::string> bodies;  // "world" left out
};

// Throws what compile_urdf_as_exported throws.
MujocoRobot mujoco_robot(const std::filesystem::path& urdf);

struct MujocoVariation {
  // Joint name to its new range (the joint becomes limited).
  std::map<std::string, std::pair<double, double>> ranges = {};
  // Body name to the factor its mass and rotational inertia are scaled by.
  std::map<std::string, double> mass_scale = {};
  // The sliding friction of every geom, when set.
  std::optional<double> friction = std::nullopt;
};

// Empty when the varied model's joint positions and velocities stay finite
// over 500 steps from the reference configuration; otherwise what went
// wrong, a name the model lacks included.
std::string step_varied(const std::filesystem::path& urdf, const MujocoVariation& variation);

}  // namespace vantorel::test_support
