#pragma once
// The joint tree read as a body and its limbs, for the stance: which parts
// end the tree, which chains run out to those ends, and the hub the rest
// hangs from.

#include <vector>

#include "vantorel/models.h"

namespace vantorel::orient {

// Parts with at most this share of the largest part's surface area are
// markers, not bodies (a frame's dummy geometry). Area, unlike a box volume,
// does not change as the input turns.
inline constexpr double MARKER_AREA_SHARE = 0.02;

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

}  // namespace vantorel::orient
