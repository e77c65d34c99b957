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

namespace vantorel::orient {

// What the joint tree says about the parts. A limb is a chain of parts
// running out to an end of the tree: from a leaf inwards while each part
// has two neighbours, up to the first part where the tree branches. Every
// part in no limb belongs to the body. A tree that never branches is one
// chain: hung from one of its ends (a serial arm on its base) it is one
// limb; hung from inside, it splits at its middle part (a biped's pelvis)
// into two. Slight leaves, two or more on one part (a foot's contact
// spheres), are that part's trim: they end no limb, and take its limb and
// depth.
struct TreeShape {
  int root = -1;                // part index of the root link, past a marker root (below); -1 when none
  int top = -1;                 // part index of the root link the joints give, a marker or not; -1 when none
  std::vector<int> limb_of;     // per part: its limb, or -1 for the body and parts off the tree
  std::vector<int> limb_depth;  // per part in a limb: hops from the limb's end (0 for the end itself)
  std::vector<std::vector<int>> limbs_parts;  // per limb: its parts from the end inwards
  std::vector<int> body;        // parts in no limb, ascending
  std::vector<int> ends;        // parts with a single neighbour in the tree past its trim, ascending
  // The root hangs the rest from one neighbour alone, past the markers above
  // it: an end of the tree once its marker has handed it the role.
  bool root_ends_tree = false;
  std::vector<double> limb_share;  // per limb: its share of the robot's surface area
  std::vector<int> limb_join;      // per limb: the body part it hangs from, or -1 when it meets none

  // Limbs of at least two parts: a robot with two or more of them is legged
  // (a biped, a quadruped, a humanoid) and stands on the ends of limbs alike
  // in size.
  int limbs() const;
  bool legged() const { return limbs() >= 2; }
};

// The tree of `joints` over `parts` (by mesh name): the root is the parent
// of the first joint that is nobody's child. A root that is only a marker
// (at most 2 % of the largest part's surface area, with a single child, like
// a base frame's dummy geometry) hands its role on to its child.
TreeShape tree_shape(const std::vector<models::AssemblyPart>& parts, const std::vector<models::JointPrediction>& joints);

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
