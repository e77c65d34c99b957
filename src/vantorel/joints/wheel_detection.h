#pragma once
// Wheels of ground vehicles: the candidates kept out of consolidation, the
// confirmed wheels typed continuous with their left/right drive pairs, and
// the joints moved off the wheels so that every wheel is a leaf.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/joints/results.h"
#include "vantorel/util/json.h"

namespace vantorel::joints {

// One left/right wheel pair of a differential drive.
struct DrivePair {
  std::string left_joint;   // child link of one wheel's joint
  std::string right_joint;  // child link of the mirrored wheel's joint
  double separation = 0.0;  // metres between the wheels
  double radius = 0.0;      // wheel radius, metres
  bool operator==(const DrivePair&) const = default;
};
void to_json(Json& j, const DrivePair& v);
void from_json(const Json& j, DrivePair& v);

// The sources of the joints wheel detection makes: a wheel, and a caster's
// swivel (whose wheel rolls wherever the swivel turns it: passive).
inline constexpr std::string_view WHEEL_SOURCE = "geom:wheel";
inline constexpr std::string_view CASTER_SWIVEL_SOURCE = "geom:caster-swivel";
// Whether a joint's source is the detector's wheel or swivel: the source
// itself, or a guess's own source that the detector renamed, which keeps the
// guess's text before "+geom:wheel" (review::keeping_guess): a wheel no
// reading showed turning is still a guess, never accepted alone.
bool is_wheel_source(std::string_view source);
bool is_caster_swivel_source(std::string_view source);

// A wheel must be thinner along its axle than this many radii.
inline constexpr double kWheelMaxWidthRatio = 1.2;
// A wheel-named candidate may be this many radii wide.
inline constexpr double kWheelCandidateMaxWidthRatio = 1.5;
// A wheel-named part below this revolution ratio is part of a wheel.
inline constexpr double kWheelMaxRevolutionRatio = 0.15;
// A wheel without a name, or one no joint reading shows turning, stands on
// the floor: its lowest vertex within this many radii of the assembly's
// lowest level. A circle of eight or more segments keeps its lowest vertex
// within r (1 - cos(pi / 8)) = 0.076 r of the line it rolls on.
inline constexpr double kWheelFloorGapRadii = 0.1;
// ... and turn about an axle across the vertical: |cos| to up below this
// (60 degrees, the bound the vehicle's up-axis fit holds its wheels to).
inline constexpr double kWheelMaxAxleUpCos = 0.5;
// Sources of inferred topology: only such joints move off a wheel.
inline constexpr std::array<std::string_view, 7> kReparentOkPrefixes = {
    "brep:", "geom", "geometric", "structural:", "ml:", "pattern:", "corpus:"};

// The axle of a part shaped as a wheel whatever its name: round about its
// axle and thinner along it than kWheelMaxWidthRatio radii. None for any
// other shape, and for a part without vertices.
std::optional<models::Vec3> round_disc_axle(const models::AssemblyPart& part);

// The names of the parts that may be wheels, kept out of consolidation: a
// wheel, tyre or caster name at most 1.5 radii wide about its axle, or a
// solid of revolution (ratio < 0.12) of radius above 0.04 of the assembly
// diagonal and under 1.2 radii wide. Empty when there are none.
NameSet wheel_protect_names(const Parts& parts);

// A joint is a wheel when its child is a disc (width under 1.2 radii) that
// is wheel-named, or round and a solid of revolution, sits where a wheel can
// in the joint tree (WheelMount: never a segment of a leg, finger or arm),
// and either
//  - turns (revolute or continuous) and is wheel-named,
//  - stands on the floor: an axle across its up (kWheelMaxAxleUpCos) and a
//    rim reaching the assembly's lowest level along it (kWheelFloorGapRadii),
//    while its reading turns or shows no evidence either way (the mesh
//    classifier's "geometric:fixed-default", or a slide along the disc's own
//    axle, which a cylinder in its bore reads the same as a turn), or
//  - shows no evidence either way and is a caster's yoke carrying such a
//    wheel off its own centre.
// The floor lies under `up_axis` when it is longer than 1e-9, else under
// `ground_axis` unless two candidates or more, and more than on it, stand on
// another signed world axis (the most stood on, the first on a tie).
// A wheel becomes continuous about the child's axle with its origin at the
// child's centroid ("geom:wheel", after a guess's own source; an unproven one
// at most 0.5 confident);
// joints a person or the CAD source declared ("human", "step:ap242",
// "onshape" sources) count as wheels but are left exactly as declared, and a
// declared fixed or prismatic joint is never one.
// A confirmed wheel that carries another becomes a caster
// swivel about the floor's up, or a fixed bolted leg when its pair is in
// `rigid_pairs`. Returns the joints and the left/right drive pairs of the
// remaining wheels; a wheel under a caster swivel is in no pair.
std::pair<Joints, std::vector<DrivePair>> detect_wheels(const Parts& parts, Joints joints, int ground_axis = 2,
                                                        const std::optional<models::Vec3>& up_axis = std::nullopt,
                                                        const NamePairs& rigid_pairs = {});

// Joints of inferred topology hanging from a wheel part move to the wheel's
// first ancestor outside the wheel cluster (parts of one physical wheel stay
// chained); a moved "brep:" joint whose child is no wheel is classified again
// against its new parent, else fixed ("structural:reparented-default", at
// most 0.6). Returns the joints and the moved children, in joint order.
JointsAndNames reparent_off_wheels(const Parts& parts, Joints joints);

namespace detail {

// One confirmed wheel: its joint and its part (the joint's child).
struct WheelEntry {
  const models::JointPrediction* joint;
  const models::AssemblyPart* part;
};

// Greedy left/right pairing in list order: parallel axles (|cos| >= 0.9),
// radii within 15 %, centroids offset along one horizontal axis (the other
// components at most 0.12 of it) and along the axle. Left is the wheel with
// the larger coordinate on that axis, in the input's frame: which side is
// the base's left is known only once it stands in the frame it is written
// in, where the drive configuration sides each pair again
// (exporters::pairs_as_written).
std::vector<DrivePair> find_drive_pairs(const std::vector<WheelEntry>& wheels, int ground_axis);

// Whether a joint's source marks a person's or the CAD source's declaration.
bool is_protected_source(const std::string& source);

// Whether the two named parts are one physical wheel: parallel axles
// (|cos| >= 0.94) and centroids closer than half the smaller radius across
// a's axle.
bool coaxial_concentric(const Parts& parts, const std::string& a_name, const std::string& b_name);

// Re-derives a moved "brep:" joint against `new_parent` in place (not its
// parent field).
void restage_after_reparent(models::JointPrediction& joint, const std::string& new_parent,
                            const std::map<std::string, const models::AssemblyPart*>& part_by_name,
                            std::optional<double> assembly_max_volume);

}  // namespace detail

}  // namespace vantorel::joints
