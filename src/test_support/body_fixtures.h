#pragma once
// Assemblies exported one part per body, as CAD and per-part mesh exports
// give them: a link is several bodies (a servo and its bracket, a block and
// its cover), and only some of their contacts are joints. Built in code,
// metres, world frame.

#include <string>
#include <utility>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::test_support {

// A body assembly beside its truth: which bodies make one link, and the
// movable joints between links (parent link, child link), each link named
// after its first body.
struct BodyAssembly {
  std::vector<models::AssemblyPart> parts;
  std::vector<std::vector<std::string>> links;  // body names of each link, the root link first
  std::vector<std::pair<std::string, std::string>> movable;
};

// A 200 x 100 x 100 mm box split by material at x = 0 into "shell_red" and
// "shell_blue", each keeping the eight seam vertices of the cut bit for bit
// (and only the vertices its faces use), and a 300 mm "arm" standing a
// 5 mm gap off the blue end: two links, the arm's joint not known.
BodyAssembly split_mesh_and_arm();

// A 100 mm "block" with a 3 mm "cover" flush on its +x side (80 x 80 mm, no
// vertex in common with it) and a 300 mm "arm" standing a 5 mm gap off its
// top: two links, the arm's joint not known.
BodyAssembly covered_block_and_arm();

// A 100 mm drum (radius 50 mm, along z) split by material at z = 0 into
// "drum_lower" and "drum_upper", coaxial round bodies keeping the seam
// vertices of the cut bit for bit, and a 300 mm "arm" standing a 5 mm gap
// off its top: two links, the arm's joint not known.
BodyAssembly split_drum_and_arm();

// A four-link arm exported one part per body, standing on z = 0: a 200 x
// 200 x 80 mm base housing split by material at mid height into
// "base_housing_lower" and "base_housing_upper" with a 1 mm "base_cover"
// flush on top, and three links stacked above it ("shoulder", "upper_arm",
// "forearm"), each a round "<link>_servo" (radius 40 mm, 40 mm tall) under
// a 60 x 50 x 120 mm "<link>_bracket" with a 1 mm "<link>_label" flush on
// the bracket's +y face.
BodyAssembly labelled_servo_arm();

// The same arm as a per-body mesh export gave it, every body a plain box of
// eight corners but the servos: the base housing two closed boxes one on the
// other, their faces cut along the other diagonals (on which the contact
// between them reads a hinge about the arm's line, so that each servo's turn
// collapses into the hinge below it: the servos join the links below them).
BodyAssembly exported_servo_arm();

}  // namespace vantorel::test_support
