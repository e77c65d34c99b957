#pragma once
// A folder of synthetic URDF robots for the corpus builders, which read it
// like any other dataset source: robot i is named "synth_<i, 04d>" and lives
// in <out>/<name>/<name>.urdf, with the writer's default licence
// "Apache-2.0". All robots come from one generator in index order, so a run
// of n robots writes the same first k robots as a run of k.

#include <cstdint>
#include <filesystem>
#include <string>

#include "vantorel/util/json.h"

namespace vantorel::synthetic {

// "synth_" with `index` zero-padded to four digits (more when needed).
std::string robot_name(std::int64_t index);

// Writes `n_robots` robots (none for 0 or less) from PyRandom(seed) under
// `out_dir` (the current folder when empty), creating folders as needed and replacing same-named files;
// nothing else there is touched. Returns {"n_robots", "n_joints", "out"}
// (the folder as util::pure_path_text gives it). File-system errors propagate (what was
// written stays); names pass util::contained_path.
Json generate_dataset(const std::filesystem::path& out_dir, std::int64_t n_robots = 50, std::int64_t seed = 0);

}  // namespace vantorel::synthetic
