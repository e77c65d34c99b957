#pragma once
// The skeleton transplant: a fused humanoid mesh fitted onto a canonical
// skeleton, one part per skeleton link, the skeleton's own joints proposed
// for review.

#include <filesystem>
#include <optional>
#include <string>

#include "vantorel/schema/archetypes.h"

namespace vantorel::schema {

struct Transplant {
  Parts parts;    // one per output link (a paired link gives a left and a right copy), world frame
  Joints joints;  // one per output link with a parent: world hinge point and world unit axis
  // "skeleton", "links", "movable", "empty_links", "islands_registered", then
  // "guessed": the world directions taken as forward and as the left side,
  // which the symmetry of a mesh cannot tell (forward, left and up always
  // form a right-handed frame, the one the skeleton's limit signs assume).
  Json report;
};

// The transplant onto the skeleton of `class_id`, or nullopt: no skeleton for
// the class (no file read), fewer than 6 parts, an unreadable or malformed
// skeleton file, or no body frame (no mirror plane, no height, a part
// without vertices). Each input part (island) goes whole to the output link
// whose registration point is nearest its vertex mean; a link keeps the
// density, explicit mass and colour its islands carried. Throws on a
// skeleton whose parents loop or that has no links. The input parts are not
// changed. `skeleton_dir` defaults to the shipped skeletons.
std::optional<Transplant> transplant_skeleton(const Parts& parts, const std::string& class_id,
                                              const std::optional<std::filesystem::path>& skeleton_dir = std::nullopt);

}  // namespace vantorel::schema
