#pragma once
// Collision geometry that does not fight itself. Convex pieces of two links
// that a simulator lets collide must not overlap in the pose the robot was
// converted in: the contact solver would push them apart with all it has
// the moment the simulation starts, which throws the joints around (a hull
// that bridges a concave part reaches into its neighbours). Each
// overlapping pair of pieces is trimmed apart by a plane, a small clearance
// left between them: across the direction of least overlap, or, for two
// links joined by a joint, one the joint's motion keeps them apart across
// (a hinge's plane is normal to its axis, a slider's lies along it), so the
// joint still moves. The plane goes through the middle of the overlap, or
// through one piece's extent alone when the other can spare it better. A
// trim that would take more than kMostTrimmed of a link's collision volume,
// or a pair involving a piece that is never cut (a fitted primitive, a file
// of the caller's), keeps its geometry and is reported as a link pair whose
// contacts the formats exclude. Pieces too thin for a simulator to collide
// reliably (MuJoCo reports deep bogus contacts for a near-flat hull) are
// dropped.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::collision {

// Share of a link's collision volume the trims may take.
inline constexpr double kMostTrimmed = 0.5;
// Gap left between trimmed pieces, metres.
inline constexpr double kClearance = 2e-4;
// Gap left between the two sides of a ball, planar or screw joint, which
// turn every way about a point between them, metres.
inline constexpr double kJointClearance = 2e-3;
// Least mean thickness of a piece (three times its volume over its area), m.
inline constexpr double kLeastThickness = 5e-4;

// Which links a simulator lets collide: part i belongs to rigid group
// group[i]; pieces of one group never collide, nor those of a group and
// the group its `joint` hangs it from when `filtered` (the simulator spares
// a joint's two bodies). A joint's axis (a hinge's or a slider's) guides
// the cut between the two groups it joins when they may collide.
struct GroupJoint {
  int parent = -1;  // the group it hangs from; -1 for none
  bool filtered = false;
  std::optional<models::Vec3> axis = std::nullopt;  // hinges and sliders only
  bool slides = false;
  bool turns_every_way = false;  // a ball, planar or screw joint: cut with kJointClearance
};
// Two groups no joint joins that a joint elsewhere moves against each
// other (a link beside a joint that locked in a simulator): cut apart as
// that joint's two sides would be, across its motion, where they come
// nearer than kJointClearance; left as they are when no such cut fits and
// they do not overlap.
struct MovedPair {
  int a = -1;
  int b = -1;
  models::Vec3 axis = models::Vec3::UnitZ();  // the moving joint's
  bool slides = false;
};
struct CollisionGroups {
  std::vector<int> group;          // per part
  std::vector<GroupJoint> joint;   // per group
  std::vector<MovedPair> moved = {};
};

struct ClearanceResult {
  // Link (part) name pairs still overlapping, each once, in first-met order.
  std::vector<std::pair<std::string, std::string>> excluded = {};
  // Link pairs joined by a joint whose pieces could only be cut apart
  // across its motion: calm at rest, but the joint runs into the cut.
  std::vector<std::pair<std::string, std::string>> against_motion = {};
  // Link pairs a joint elsewhere moves against each other (MovedPair)
  // whose pieces come within kJointClearance and no cut along that motion
  // parts: as cut, the joint runs into them.
  std::vector<std::pair<std::string, std::string>> moved_uncut = {};
  int trimmed_pairs = 0;                    // piece pairs trimmed apart
  std::vector<std::string> rewritten = {};  // collision files written again, in order
  std::vector<std::string> dropped = {};    // collision files too thin to keep
};

// What the pair checks of one conversion found, kept across its clearances:
// a later pass that cuts the same pieces for other groups (a guessed joint
// written fixed joins two) checks again only the pairs whose pieces, gap or
// joint changed. Every answer is the one a fresh check gives. Safe to share
// between threads.
class ClearanceMemo {
 public:
  ClearanceMemo();
  ~ClearanceMemo();
  ClearanceMemo(const ClearanceMemo&) = delete;
  ClearanceMemo& operator=(const ClearanceMemo&) = delete;
  // Pair checks answered from the memo so far.
  std::size_t hits() const;

  struct Impl;
  std::unique_ptr<Impl> impl;
};

// Trims the overlapping pieces of `parts` (their collision mesh files, world
// frame, rewritten in place as binary STL). Only files inside `own_folder`
// (the conversion's own mesh folder) are ever cut or dropped; files from
// elsewhere and fitted primitives are read, never changed. Files that cannot
// be read are left out of the check. Throws std::invalid_argument when
// `groups` does not match `parts`; errors writing a file propagate.
// With `memo`, pair checks met before in it are taken from it.
ClearanceResult clear_rest_overlaps(const std::vector<models::AssemblyPart>& parts, const CollisionGroups& groups,
                                    const std::filesystem::path& own_folder, ClearanceMemo* memo = nullptr);

}  // namespace vantorel::collision
