#pragma once
// Replicated parts: a placement-invariant signature of a part's mesh, its
// short hashed key (stored in review documents to re-identify a link after a
// re-import), the groups of parts sharing a signature, and the majority vote
// that lets each group share one joint decision.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::features {

// Decimal places kept of each box extent (metres: 0.1 mm) and of the volume
// (cubic metres: 1 mm^3).
inline constexpr int kLengthPlaces = 4;
inline constexpr int kVolumePlaces = 9;
// Default share of a group's joints that must agree before the rest follow.
inline constexpr double kDefaultMinFraction = 0.6;
inline constexpr double kInstanceVoteConfidence = 0.85;
inline constexpr const char* kInstanceVoteSource = "pattern:instance-vote";

// (vertex count, face count, box extents ascending, |volume|), the reals
// rounded; compared exactly. A translation, a mirror in a coordinate plane
// and a quarter turn about a coordinate axis keep it.
struct GeometrySignature {
  std::int64_t vertex_count = 0;
  std::int64_t face_count = 0;
  std::array<double, 3> extents = {0.0, 0.0, 0.0};
  double volume = 0.0;
  bool operator==(const GeometrySignature&) const = default;
};

// The signature of the part's mesh as stored (nothing merged or repaired).
// The volume is the enclosed one when every edge is shared by exactly two
// faces, else the convex hull's, and 0.0 when that fails. Throws
// std::invalid_argument for a mesh without faces (it has no box).
GeometrySignature geometry_signature(const models::AssemblyPart& part);

// The signature as text, e.g. "(8, 12, (1.0, 1.0, 1.0), 1.0)" for a unit cube.
std::string signature_text(const GeometrySignature& signature);

// The first 16 lowercase hex digits of the SHA-1 of the signature text.
std::string signature_key(const GeometrySignature& signature);
std::string signature_key(const models::AssemblyPart& part);

// Signatures shared by more than one part, in order of first appearance, with
// the names of their parts in input order.
using InstanceGroups = std::vector<std::pair<GeometrySignature, std::vector<std::string>>>;
InstanceGroups find_instance_groups(const std::vector<models::AssemblyPart>& parts);

// Majority vote over each group's joints (by child name): when the most
// frequent kind holds at least `min_fraction` of them and someone disagrees,
// the outliers take that kind, source "pattern:instance-vote" and at least
// confidence 0.85. Under a revolute, continuous or prismatic majority an
// outlier needs an axis (its own, else its part's dominant B-Rep cylinder
// axis) and takes the representative's limits; one without an axis is left
// alone. Under a screw or planar majority it takes the representative's axis
// (and a screw its lead); under fixed or spherical axis and limits are
// cleared. Changes `joints` in place and returns the number changed.
int propagate_within_instances(const std::vector<models::AssemblyPart>& parts,
                               std::vector<models::JointPrediction>& joints,
                               double min_fraction = kDefaultMinFraction);

// The unit axis of the part's largest B-Rep cylinder face, or nullopt (no
// B-Rep features, no cylinder, an axis no longer than 1e-9 or not a number).
std::optional<models::Vec3> instance_axis(const models::AssemblyPart& part);

}  // namespace vantorel::features
