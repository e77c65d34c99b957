#pragma once
// What every hardware and rigid-member pass does to a joint it takes for a
// rigid attachment, and the box measures those passes share.

#include <algorithm>
#include <string>
#include <string_view>

#include "vantorel/mesh/measures.h"
#include "vantorel/models.h"

namespace vantorel::joints {

// The joint becomes fixed in place: no axis, no limits, `source`, and its
// confidence raised to `confidence_floor` when lower. Every other field stays.
inline void demote_to_fixed(models::JointPrediction& joint, std::string_view source, double confidence_floor) {
  joint.kind = models::JointKind::FIXED;
  joint.axis.reset();
  joint.limits.reset();
  joint.source = std::string(source);
  joint.confidence = std::max(joint.confidence, confidence_floor);
}

// Volume (m^3) of the axis-aligned box of the vertices, no floor; 0 for none.
inline double bbox_volume(const models::Vertices& vertices) {
  const auto box = mesh::vertex_bounds(vertices);
  if (!box) return 0.0;
  const models::Vec3 e = box->extents();
  return e.x() * e.y() * e.z();
}

// True when `text` begins with one of `prefixes`.
template <typename Prefixes>
bool starts_with_any(std::string_view text, const Prefixes& prefixes) {
  return std::any_of(std::begin(prefixes), std::end(prefixes),
                     [&](std::string_view p) { return text.substr(0, p.size()) == p; });
}

}  // namespace vantorel::joints
