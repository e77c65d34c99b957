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

// The module at large (its place in the map, its rules and what it leans on):
//
// Synthetic training data (`vantorel::synthetic`): `PyRandom`, a generator that draws what the
// interpreter's `random.Random` draws for the same seed (`py_random`); random box-and-cylinder
// robots `generate_robot` with `SynthRobot`/`SynthLink`/`SynthJoint` (`robot`), their URDF text
// `robot_to_urdf` (`urdf_text`, names escaped through `xml/escape`), the folder of robots
// `generate_dataset` (`dataset`; its command line `cli::synth_main`, executable `vantorel-synth`);
// labelled CAD-like assemblies: the `Draws` interface with `SeededDraws` over `util::Rng`
// (`draws`), boxes, 18-sided cylinders and the five bodies (`part_builders`, primitives from
// `benchmark/primitives`), `generate_labeled_assembly`, `generate_assembly`, `LabeledAssemblies`
// (`assemblies`; the gripper's fingers stand on the last module's placed top face, so they always
// meet it), a GLB scene with a node per body and the fused STL (`assembly_export`). Synthetic
// robots (links mostly apart from their parents, axes that ignore the shapes) must never enter
// shipped prior tables (nothing filters them yet: a table builder recognises them by the banner
// comment "synthetic: vantorel B4 procedural robot" and, in the default folder, by the corpus
// source "synthetic"); the assemblies' modules are stacked on the untilted heights, so a few seeds
// in a hundred leave a module off the one below it (only the fingers are seated on the real top);
// may use `util`, `xml`, `models`, `mesh` and `benchmark/primitives`.
//
// Its place in the module order: the synthetic robots and labelled assemblies, which the
// segmentation dataset draws from.
