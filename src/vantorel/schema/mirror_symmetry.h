#pragma once
// Mirror symmetry among part centroids: the plane that best pairs left and
// right limbs, the twins across it, and the body's long axis. Everything is a
// world coordinate axis (0 x, 1 y, 2 z); no rotation is ever fitted.

#include <optional>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::schema {

// Half-width of the central band about the mirror plane, as a fraction of
// the largest centroid distance from it: a part farther out is lateral.
inline constexpr double CENTRAL_FRAC = 0.18;
// Twin tolerance as a fraction of the caller's length scale.
inline constexpr double PAIR_TOL_FRAC = 0.04;
// Least fraction of the lateral parts that must find a twin for a plane to count.
inline constexpr double MIN_PAIRED_FRAC = 0.3;
// Least size of a limb, as a fraction of the caller's length scale.
inline constexpr double MIN_LIMB_SPAN_FRAC = 0.15;

// Box sides below this count as this, so a flat part keeps a volume.
inline constexpr double BOX_SIDE_FLOOR = 1e-09;

// One centroid per part, world frame, metres.
using Centroids = models::Vertices;

struct MirrorPlane {
  int axis = 0;        // the plane's normal axis
  double coord = 0.0;  // the plane: points whose coordinate on `axis` is this
  bool operator==(const MirrorPlane&) const = default;
};

// The axis-perpendicular plane through the centre of the centroids' box that
// pairs the largest fraction of the lateral parts with a part across it
// (earlier axis on ties); nullopt for fewer than four centroids, `diag` <= 0,
// or no axis pairing at least MIN_PAIRED_FRAC of its lateral parts. `diag`
// is the caller's length scale; the twin tolerance is PAIR_TOL_FRAC * diag.
std::optional<MirrorPlane> mirror_axis(const Centroids& cents, double diag);

// Per part: true when the reflection of its centroid across the plane lies
// strictly within `tol` of a centroid strictly on the other side. Parts on
// the plane are never marked and never serve as twins.
std::vector<bool> mirror_pairs(const Centroids& cents, int axis, double coord, double tol);

// Per centroid: true when it lies within the central band about the plane
// (CENTRAL_FRAC of the largest distance from it, bound included; a set all on
// the plane counts a distance of 1 as the largest).
std::vector<bool> central_band(const Centroids& cents, int axis, double coord);

// The widest axis by `extents` other than `mirror_axis`; among equal
// extents the higher axis number. A mirror axis outside 0..2 drops nothing.
int vertical_axis(const models::Vec3& extents, int mirror_axis);

// The product of the box sides `spans`, each raised to BOX_SIDE_FLOOR first:
// how big a part is when ranking parts (torso, limb segments).
inline double floored_box_volume(const models::Vec3& spans) { return spans.cwiseMax(BOX_SIDE_FLOOR).prod(); }

// What the symmetry stages measure of each part: its vertex mean and floored
// box volume, and the box of all vertices.
struct PartBoxes {
  Centroids cents;
  std::vector<double> vols;
  models::Vec3 lo;  // least coordinates over every vertex
  models::Vec3 hi;  // greatest coordinates over every vertex
};

// The boxes of `parts`; nullopt when a part has no vertices or a vertex mean
// is not finite.
std::optional<PartBoxes> part_boxes(const std::vector<models::AssemblyPart>& parts);

// The unit vector along axis `i` (0..2).
models::Vec3 unit_axis(int i);

}  // namespace vantorel::schema
