#pragma once
// The skeleton transplant: a fused humanoid mesh fitted onto a canonical
// skeleton, one part per skeleton link, the skeleton's own joints.

#include <optional>
#include <string>

#include "vantorel/schema/archetypes.h"

namespace vantorel::schema {

struct Transplant {
  Parts parts;    // one per skeleton link
  Joints joints;  // the skeleton's joints fitted to the mesh
  // "skeleton", "links", "movable", "empty_links", "islands_registered"
  Json report;
};

// The transplant onto the skeleton of `class_id`, or nullopt: no skeleton for
// the class, fewer than 6 parts, an unreadable skeleton file or no mirror
// plane. The input parts are not changed.
std::optional<Transplant> transplant_skeleton(const Parts& parts, const std::string& class_id);

}  // namespace vantorel::schema
