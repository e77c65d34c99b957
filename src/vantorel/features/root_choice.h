#pragma once
// Choice of the assembly's base (the root of the kinematic tree): by name
// (the surest base words first: base, pelvis, trunk before chassis or torso,
// before waist or mount; among names as sure, a legged body's pelvis or
// trunk before a base; a base ending a limb of a legged body, a wheeled
// foot, never before that body, however surely named), then the one structural part when every other is
// slight beside it, then the structural hub that is a body (by degree
// in the tree the caller gives as both graphs: among all touches a folded
// arm's middle link looks like a hub; a hub continuing two chains is none),
// then the better end of the structural spine (the larger footprint: a base
// plate before a bulkier gripper), then the principal direction of the part
// centroids; a wheel-like or limb-end pick is replaced last. A base is the part the robot stands on or is mounted by: the fixed
// end of the structural chain or its hub, never a link in the middle of a
// chain (unless its name is one of the surest), and never a wheel or a part
// named as a limb's end (a foot, a gripper) while anything else could be the
// base.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "vantorel/features/contact_graph.h"
#include "vantorel/models.h"

namespace vantorel::features {

// What root choice reads of one part's mesh.
struct PartShape {
  double bbox_volume = 0.0;                                  // m^3; 0 for a flat part
  models::Vec3 centroid = models::Vec3::Zero();              // area-weighted, world frame
  // The box of every vertex (both corners at the centroid for a part
  // without vertices).
  models::Vec3 box_min = models::Vec3::Zero();
  models::Vec3 box_max = models::Vec3::Zero();
};

// A part at most this fraction of the largest box volume is hardware, not
// structure.
inline constexpr double kSpineHardwareFraction = 0.05;
// Structural degree at which a part counts as a hub.
inline constexpr int kHubMinStructuralDegree = 3;
// A part whose box is at least this many times every other part's dominates
// the assembly.
inline constexpr double kDominantVolumeRatio = 2.0;

// A box whose thinnest side is at most this fraction of its next is a
// plate, and a plate covering at least kPlateCoverShare of a part's section
// across the plate's normal lies under it (a mount, not a washer).
inline constexpr double kPlateThinness = 0.1;
inline constexpr double kPlateCoverShare = 0.5;

// Whether part k must never be the root (by default the wheel test of
// is_wheelish_for_root).
using WheelTest = std::function<bool(int)>;

// One root decision over fixed inputs. `span` (the spanning tree or forest)
// and `graph` (the contact graph) may be null. The wheel test and the set of
// structural parts are evaluated at most once per part.
class RootChooser {
 public:
  RootChooser(const std::vector<models::AssemblyPart>& parts, const std::vector<PartShape>& shapes,
              const Graph* span, const Graph* graph, WheelTest is_wheelish);

  // The root, with the wheel and limb-end guarantee applied: a pick named as
  // a limb's end gives way to the better end of the spine that is neither,
  // else to the largest structural part that is neither, each with a
  // footprint no smaller than the pick's (else it stays: a hand alone is
  // rooted at its palm); a wheel to the largest structural part that is
  // neither. Throws std::invalid_argument for zero parts.
  int choose_root();
  // The pick of the four rules before the wheel guarantee.
  int choose_root_impl();

  // (neither wheel-like nor named as a limb's end, box volume): any other
  // part outranks a wheel or a foot.
  std::pair<bool, double> root_rank(int k);
  // Whether part i could be the mounting base on geometry alone.
  bool could_be_base(int i);
  // Whether part i touches at least kHubMinStructuralDegree parts of any
  // size other than fasteners and its box dominates every other part's.
  bool is_dominant_hub(int i);
  // Whether structural hub u is a body. Its limbs are its branches in the
  // tree holding two or more parts that are no fasteners, one of them
  // structural. Without limbs always (a star of single parts); with two,
  // exactly when they lie on one side of it (a biped's legs; a link with a
  // chain on either side is in the middle of an arm, however much else it
  // touches); otherwise when its box is no smaller (footprint, then volume)
  // than any end of the spine that is neither a wheel nor a limb's end (a
  // chassis carrying an arm or a trunk its limbs, not a palm ending an arm).
  bool is_body_hub(int u);
  // Whether part k ends a limb hanging from part `body` in the tree: past
  // the wheels hanging from it as leaves, k has one way in, and the path
  // from it to `body` runs through parts with two neighbours each, k and
  // they at least two parts.
  bool ends_limb_of(int k, int body);
  // The two ends of a longest hop path between structural parts in the
  // tree (one member when they coincide, none without enough structure).
  std::vector<int> spine_ends();
  // Parts that are neither named hardware or servo cases nor at most 5 % of
  // the largest box volume, ascending.
  const std::vector<int>& structural_indices();

 private:
  bool wheelish(int k);
  // Wheel-like or named as a limb's end: never the root while another part
  // could be.
  bool vetoed(int k);
  bool is_structural(int k);
  const Graph* degree_graph() const;
  int structural_degree(const Graph& g, int u);
  std::pair<int, int> spine(int seed);
  int best_by_rank(const std::vector<int>& candidates);
  // The centroids (by box volume) of u's limbs, as is_body_hub reads them.
  std::vector<models::Vec3> limbs_of(int u);
  // A slight plate-like leaf of the tree, neither wheel nor limb's end,
  // lying under part k (the largest by footprint): what k is mounted by.
  std::optional<int> plate_under(int k);
  // The largest face of part k's box.
  double footprint(int k) const;
  std::optional<int> by_name();
  std::optional<int> by_hub();
  int by_principal_axis();

  const std::vector<models::AssemblyPart>& parts_;
  const std::vector<PartShape>& shapes_;
  const Graph* span_;
  const Graph* graph_;
  WheelTest is_wheelish_;
  std::vector<signed char> wheel_memo_;
  std::optional<std::vector<int>> structural_;
  std::vector<char> structural_mask_;
  std::optional<std::pair<int, std::pair<int, int>>> spine_memo_;  // seed, ends
};

// The allowed node farthest from `start` in hops over `span` (breadth-first
// through the whole component, allowed or not); among equally far ones the
// last reached; `start` itself when no other allowed node is reachable.
int tree_far_node(const Graph& span, int start, const std::vector<char>& allowed);

// True when the name holds a base word (base, chassis, frame, platform,
// pelvis, trunk, torso, ...) not touching another letter, and no wheel word
// (wheel, caster, tyre): "caster_wheel_base" is a caster's fork.
bool is_base_name(std::string_view name);

// is_base_name with no digit right after the base word either: "Body7", a
// CAD export's numbered body, names no base; "body_7" does.
bool names_base_word(std::string_view name);

// True when the name holds a word for a part that ends a limb (foot, toe,
// sole, ankle, hand, palm, finger, fingertip, thumb, wrist, gripper, claw,
// jaw, suction, tool, effector, tcp, head, rotor, propeller) not touching
// another letter, and no base word: a robot is never mounted by or stands on
// such a part while anything else could be its base ("finger_base_link" is
// a base).
bool is_limb_end_name(std::string_view name);

// How surely a base name names the base: 2 for base, baseplate, pedestal,
// pelvis and trunk; 1 for chassis, torso, body, hull, mainframe, main plate,
// platform and ground; 0 for the other base words (waist, mount, stand,
// turntable, column, frame, deck, tray) and for names without one. Among
// base-named parts that could be the base the higher rank wins first.
int base_name_rank(std::string_view name);

}  // namespace vantorel::features
