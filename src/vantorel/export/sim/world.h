#pragma once
// A runnable SDFormat 1.9 world around an SDF model file: ODE physics with a
// 1 ms step at real-time factor 1, gravity, a directional sun, an optional
// 50 m x 50 m ground plane, optional static obstacles and the robot's model,
// embedded unchanged (loop joints, ball joints and all) at an optional spawn
// position.

#include <filesystem>
#include <string>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::exporters {

// One static box, sphere or cylinder in the world (no rotation).
struct Obstacle {
  // "box" (dims: every value is an edge length of `size`), "sphere" (dims[0]
  // the radius) or "cylinder" (dims[0] the radius, dims[1] the length);
  // another shape leaves the obstacle's geometry empty.
  std::string shape;
  std::vector<double> dims;
  models::Vec3 xyz = models::Vec3::Zero();  // world position, m
  std::string name = "obstacle";
  bool operator==(const Obstacle&) const = default;
};

struct WorldOptions {
  models::Vec3 gravity = models::Vec3(0.0, 0.0, -9.81);  // m/s^2
  bool ground = true;
  models::Vec3 spawn_xyz = models::Vec3::Zero();  // the robot model's world position, m
  std::vector<Obstacle> obstacles = {};
  bool operator==(const WorldOptions&) const = default;
};

// {"shape", "dims", "xyz", "name"} and {"gravity", "ground", "spawn_xyz",
// "obstacles"}; absent keys take the defaults (an obstacle needs its shape
// and dims).
void to_json(Json& j, const Obstacle& v);
void from_json(const Json& j, Obstacle& v);
void to_json(Json& j, const WorldOptions& v);
void from_json(const Json& j, WorldOptions& v);

// Writes the world around the first <model> child of the root of
// `model_sdf_path` to `out_path` (its folder created first) and returns
// `out_path`. A spawn position with any coordinate beyond 1e-9 m becomes the
// model's first child <pose>. Numbers are written "%.6g". Throws
// std::runtime_error "<model path> has no <model> to place in a world",
// std::invalid_argument for a sphere or cylinder obstacle short of
// dimensions; file-system and XML errors (xml::ParseError) propagate. No
// file is written on failure.
std::filesystem::path export_world(const std::filesystem::path& model_sdf_path, const std::filesystem::path& out_path,
                                   const WorldOptions& options = {});

}  // namespace vantorel::exporters
