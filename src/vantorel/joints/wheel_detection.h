#pragma once
// Wheels of ground vehicles: the candidates kept out of consolidation, the
// confirmed wheels typed continuous with their left/right drive pairs, and
// the joints moved off the wheels so that every wheel is a leaf.

#include <optional>
#include <string>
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

// The names of wheel, tyre and caster parts and of large disc-shaped solids
// of revolution; empty when there are none.
NameSet wheel_protect_names(const Parts& parts);

// Confirmed wheels become continuous; returns the joints and the drive
// pairs. With an `up_axis` longer than 1e-9 the ground axis is the index of
// its largest component, else `ground_axis`. Wheel arms bolted to their
// parent (a pair in `rigid_pairs`) do not swivel.
std::pair<Joints, std::vector<DrivePair>> detect_wheels(const Parts& parts, Joints joints, int ground_axis = 2,
                                                        const std::optional<models::Vec3>& up_axis = std::nullopt,
                                                        const NamePairs& rigid_pairs = {});

// Joints hanging from a wheel move to the wheel's first non-wheel ancestor;
// returns the joints and the moved children.
JointsAndNames reparent_off_wheels(const Parts& parts, Joints joints);

}  // namespace vantorel::joints
