#pragma once
// The inputs the validation set and the regression suite read from the
// shared robot descriptions: each description's links placed at the rest
// pose and written as one GLB scene (a node per link carrying geometry, as a
// CAD export of the robot at rest would be), and the validation manifest's
// edge-mode entry for it, whose joints are the description's own collapsed
// onto the links that carry geometry (benchmark::build_robot_scene).

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "vantorel/benchmark/samples.h"
#include "vantorel/util/json.h"

namespace vantorel::quality {

// Writes "<urdf stem>.glb" into `out_dir` (made with its parents) for every
// description of the local catalogue over `robots_root`, in catalogue
// order, printing one line per scene on `progress`, and returns one manifest
// entry per scene: {"name": the catalogue name, "input":
// "<input_prefix>/<stem>.glb", "input_type": "mesh", "license": the
// description folder's licence, "joints": [{"parent", "child", "type",
// "axis" and "origin" (revolute, continuous and prismatic only, world
// frame, 6 places)}], "expect": {"num_movable", "num_revolute", "num_prismatic"} of
// those joints}. A description with fewer than two links carrying geometry is
// left out with a line on `progress`. With `wanted`, only the descriptions
// whose stem it accepts. Throws when two descriptions share a stem or a stem
// is no file name. One part per body (benchmark::SceneMode::kBodies), the
// scene is "<stem>_bodies.glb" (one node per body, named by the mesh files'
// own names; a stem the converter keeps as its robot's name), the entry's
// name "<catalogue name>/bodies", and it also holds "bodies": {part name:
// link name}; its joints are between links as before.
std::vector<Json> write_validation_scenes(const std::filesystem::path& robots_root,
                                          const std::filesystem::path& out_dir, const std::string& input_prefix,
                                          std::ostream& progress,
                                          const std::function<bool(const std::string& stem)>& wanted = {},
                                          benchmark::SceneMode mode = benchmark::SceneMode::kLinks);

// The bundled sample arm as count-mode entries, its STEP file and its GLB
// scene, expecting its contract's counts.
std::vector<Json> sample_arm_entries();

// The manifest document: {"_doc": how the set is made and extended,
// "robots": the sample arm's entries, then `entries`}.
Json validation_manifest(std::vector<Json> entries);

}  // namespace vantorel::quality
