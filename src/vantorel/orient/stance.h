#pragma once
// How a robot stands, read from its geometry and its joint tree: a legged
// robot stands on the ends of its limbs with its hub above them and its
// centre of mass over their support; a fixed-base robot stands on a flat
// face of its base with the rest of the chain on the far side (on a floor,
// or hanging from a ceiling), the base being the tree's hub or one of its
// ends (the part a robot is mounted by need not be where its contact tree
// was rooted, but a tree hung from an end that is the robot's largest part
// stays on it). The input frame is kept when the robot
// already stands in it; otherwise the up direction comes from a quarter
// turn of the input or from a measured ground plane (a flat face of the
// convex hull), with the format's declared up axis as evidence between
// equally good stances, never on its own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/orient/tree_shape.h"

namespace vantorel::orient {

// What a robot rests on: the ends of its limbs (a legged robot), a flat
// face of its base (on a floor, or overhead from a ceiling), or, without a
// tree to read, its centre of mass over its support.
enum class Support { kLimbs, kBase, kOverhead, kResting };

// "limbs", "base", "overhead", "resting": the key of a support in records.
std::string_view support_key(Support support);
// The support of a key support_key gives; nullopt for any other text.
std::optional<Support> support_from_key(std::string_view key);

struct Stance {
  models::Vec3 up = models::Vec3::UnitZ();  // unit
  bool keeps_frame = false;                 // the robot already stands Z-up
  bool measured = false;                    // up is a measured ground plane rather than a quarter turn of the input
  std::string evidence;                     // what it stands on, for the report
  int base = -1;  // the part it stands on or hangs from (a legged robot's hub); -1 when none
  bool rehang = false;  // the tree should hang from `base`, which is not its hub now
  Support support = Support::kResting;
};

// The robot's stance, or nullopt when the geometry shows none (no way of
// resting that the tree explains). `declared_up` is the up axis the input
// format declares (glTF's +Y), a unit vector, or nullopt.
std::optional<Stance> find_stance(const std::vector<models::AssemblyPart>& parts,
                                  const std::vector<models::JointPrediction>& joints,
                                  const std::optional<models::Vec3>& declared_up);

}  // namespace vantorel::orient
