#pragma once
// Structural roles: which part plays which role of an archetype (torso,
// upper arm, thigh, ...), read from the assembly's mirror symmetry, its
// central column, tree depth and where each limb leaves the column; for
// uploads whose part names carry no role words.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/schema/archetypes.h"
#include "vantorel/schema/limb_segments.h"

namespace vantorel::schema {

// What the body's own symmetry tells: roles and the anatomical frame. Either
// all three vectors are set (each the positive direction of a different
// world axis; no handedness, no up/down or left/right sign) or none is.
struct StructuralLayout {
  std::map<std::string, std::string> roles = {};  // part name -> role name
  std::optional<models::Vec3> lateral = std::nullopt;   // mirror-plane normal
  std::optional<models::Vec3> vertical = std::nullopt;  // long axis
  std::optional<models::Vec3> forward = std::nullopt;   // the remaining axis

  // "lateral", "vertical" or "forward" (exact spelling) to that vector; any
  // other hint (raw axis letters included), or an unset frame, gives nullopt.
  std::optional<models::Vec3> axis_for(const std::optional<std::string>& hint) const;
  bool operator==(const StructuralLayout&) const = default;
};

// Roles from geometry: the central part with the largest box volume takes
// the first "central" role, further central roles go upward along the
// column; each paired limb leaving the column takes the "upper_limb" roles
// when it attaches above the torso centroid, else the "lower_limb" roles,
// proximal to distal along its largest segments. World frame, metres. The
// empty layout when no role carries a group, there are no joints or fewer
// than 3 parts, a part has no vertices or a non-finite centroid, the
// centroids show no mirror plane, or no part is central. Nothing is changed.
StructuralLayout assign_roles_structural(const Parts& parts, const Joints& joints, const Archetype& archetype);

}  // namespace vantorel::schema

// The module at large (its place in the map, its rules and what it leans on):
//
// Structural roles: the mirror plane, twins and long axis of part centroids (`mirror_symmetry`),
// the kinematic tree and limb hand-out (`limb_segments`), `assign_roles_structural` with
// `StructuralLayout` (`structural_roles`); the skeleton transplant: skeleton files
// `data/schema/skeletons/<id>.json` (`skeleton`: `load_skeleton`, `abs_origin`, `skeleton_for`),
// the body frame of a fused mesh (`body_frame`), placement, naming, island merge, placeholder cube
// and role colours (`transplant_geometry`), `transplant_skeleton` (`transplant`, which also reads
// `inertia` for the mass of islands of mixed density)
