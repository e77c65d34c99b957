#pragma once
// Multirotors: groups of replicated, coplanar rotor parts lying flat in their
// plane around an airframe, and the known tree of one spinning joint per
// rotor station. Wheels are replicated coplanar discs too, but they stand
// upright in their plane, which is what keeps a car from reading as a drone.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// Source of every joint inside a rotor (the spinning airframe-to-hub joint
// and the fixed hub-to-propeller joints); its presence marks a multirotor.
inline constexpr std::string_view ROTOR_SOURCE = "schema:drone/rotor";
// Source of the fixed airframe-to-stator joints.
inline constexpr std::string_view BODY_SOURCE = "schema:drone/airframe";
// Rotor spin limits written when the robot model is assembled (rad/s, N m).
inline constexpr double ROTOR_MAX_VELOCITY = 1000.0;
inline constexpr double ROTOR_VELOCITY_LIMIT = ROTOR_MAX_VELOCITY * 2.0;
inline constexpr double ROTOR_EFFORT_LIMIT = 100.0;

inline constexpr int kMinRotors = 3;
inline constexpr int kMaxRotors = 8;
// Least in-plane spread of a rotor group, as a fraction of the assembly diagonal.
inline constexpr double kMinSpanFrac = 0.2;
// Most spread along the plane normal, as a fraction of the in-plane spread.
inline constexpr double kCoplanarTol = 0.15;
// Most thickness along the normal, as a fraction of the narrower in-plane width.
inline constexpr double kDiscFlatness = 0.5;
// Rotor copies (mirror-image propellers, repaired twins) agree in box extents and volume within this share.
inline constexpr double kMirrorTol = 0.05;
// A part joins a station within this fraction of the smallest station spacing.
inline constexpr double kStationTolFrac = 0.25;
// A flat part at a station wider than this many diameters of a round disc
// standing on the floor under it is a propeller, not a caster's plate.
inline constexpr double kPropellerOverFloorWheel = 3.0;

struct RotorLayout {
  std::string body;                                // the airframe part
  std::vector<std::vector<std::string>> stations;  // per station its rotating parts, lowest first along up
  std::vector<std::string> fixed;                  // the stators at the stations' bottoms
  models::Vec3 axis = models::Vec3::UnitZ();       // spin axis, one world axis pointing up
  bool operator==(const RotorLayout&) const = default;

  // Every name of every station.
  std::set<std::string> rotor_parts() const;
};

// The layout of 3 to 8 replicated rotors, coplanar about a world axis and
// lying flat in that plane, around the largest remaining part, or nullopt.
// Copies are told by their boxes and volumes, not their vertices, so that
// clockwise and counter-clockwise propellers (mirror images) and copies
// that repair left a face apart count as one group.
// Must see the parts before consolidation fuses the copies.
std::optional<RotorLayout> detect_rotor_layout(const Parts& parts);

// The joints that touch no layout part, then a fixed airframe-to-stator
// joint per `fixed` name (BODY_SOURCE), then per station a continuous
// airframe-to-hub joint on the spin axis at the hub's centroid and fixed
// hub-to-part joints (ROTOR_SOURCE); all new joints at confidence 0.9.
Joints build_rotor_tree(const Parts& parts, Joints joints, const RotorLayout& layout);

namespace detail {

// The mean of the part's vertices (it must have one).
models::Vec3 part_centroid(const models::AssemblyPart& part);
// The world axis about which the rows of `cents` are coplanar, or nullopt.
std::optional<int> coplanar_axis(const Eigen::Matrix<double, Eigen::Dynamic, 3>& cents, double diag);
// Whether the part lies flat in the plane normal to world axis `axis_k`.
bool lies_flat(const models::AssemblyPart& part, int axis_k);
// +1 or -1: the side of the rotor plane with less of the aircraft beyond it.
double orient_up(const std::vector<const models::AssemblyPart*>& parts, int axis_k, double plane_pos);
double orient_up(const Parts& parts, int axis_k, double plane_pos);

}  // namespace detail

}  // namespace vantorel::joints
