#pragma once
// CAD-like robot assemblies with exact ground truth for segmentation
// training: a base plate, three to six modules cycling servo, bracket, link,
// and on about half of the seeds a two-finger gripper. Each body is a set of
// convex primitives (the labelled fragments); adjacent bodies overlap at
// their mating faces so that a union welds them into one shell, except where
// a tilted module leans its top away from the next one, which is seated on
// the untilted height (a few seeds in a hundred). Metres, z up,
// the base standing on z = 0 around the z axis. Each call draws from its own
// SeededDraws in a fixed order, so a seed always gives the same assembly.
//
// Fingers sit on the last module's real top face: the module's own
// placement (jitter, yaw and tilt) carries them, so they always meet it.
// The draws are those of the untilted stacking.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::synthetic {

// Fragments and the body label of each, parallel and in placement order.
// Labels: 0 the base, 1..n_modules the modules bottom up, then the finger
// on -x and the finger on +x. Non-decreasing.
struct LabeledAssembly {
  std::vector<mesh::TriMesh> fragments;
  std::vector<int> labels;
};

// Draws, in order: the scale s in [0.85, 1.5); n_modules in 3..6; the base's
// draws; per module its builder's draws, jitter dx and dy in +-0.006 s, yaw
// in [0, 2 pi), tilt in +-0.25; the gripper test (random() < 0.5); per finger
// (-x first) its builder's draw and its outward splay in [0, 0.3).
LabeledAssembly generate_labeled_assembly(std::uint64_t seed = 0);

// One mesh per body (its fragments concatenated in order), in label order.
std::vector<mesh::TriMesh> generate_assembly(std::uint64_t seed = 0);

// "synthetic_" with `index` zero-padded to four digits (more when needed).
std::string assembly_name(std::int64_t index);

struct NamedAssembly {
  std::string name;
  LabeledAssembly assembly;
};

// The assemblies of seeds seed, seed + 1, ... named synthetic_0000,
// synthetic_0001, ...; each is generated only when asked for.
class LabeledAssemblies {
 public:
  LabeledAssemblies(std::int64_t n, std::uint64_t seed = 0) : n_(n), seed_(seed) {}
  // The next assembly; nullopt after n of them (at once for n <= 0).
  std::optional<NamedAssembly> next();

 private:
  std::int64_t n_;
  std::uint64_t seed_;
  std::int64_t index_ = 0;
};

}  // namespace vantorel::synthetic
