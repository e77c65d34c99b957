#pragma once
// The body frame of a fused, bilaterally symmetric mesh: pelvis point,
// forward, lateral and up directions (each along a world axis) and the body
// height, from vertex positions alone.

#include <optional>

#include "vantorel/joints/results.h"
#include "vantorel/schema/mirror_symmetry.h"

namespace vantorel::schema {

// Fraction of the body height from the foot end to the pelvis point.
inline constexpr double PELVIS_HEIGHT_FRAC = 0.53;

struct BodyFrame {
  models::Vec3 pelvis = models::Vec3::Zero();  // world, metres
  models::Vec3 forward = models::Vec3::UnitX();  // positive direction of its axis: a guess, not a measurement
  models::Vec3 lateral = models::Vec3::UnitY();  // mirror-plane normal, positive direction: left is a guess
  models::Vec3 up = models::Vec3::UnitZ();       // foot end to head end (measured from the torso position)
  double height = 0.0;                           // H, metres: all vertices' extent along the up axis
  bool operator==(const BodyFrame&) const = default;
};

// The frame, or nullopt when the part centroids show no mirror plane, the
// body has no height, the list is empty, a part has no vertices or a
// centroid is not finite. The
// mirror search uses the diagonal of the box of all vertices as its scale;
// the vertical axis is the wider non-mirror axis of that box; the torso (the
// largest central part by box volume, else the largest part) tells which end
// is the head; the pelvis lies on the mirror plane, at the median forward
// coordinate of the central parts, PELVIS_HEIGHT_FRAC * H from the foot end.
std::optional<BodyFrame> body_frame(const joints::Parts& parts);
// The same from the parts' boxes already measured (part_boxes).
std::optional<BodyFrame> body_frame_of(const PartBoxes& boxes);

}  // namespace vantorel::schema
