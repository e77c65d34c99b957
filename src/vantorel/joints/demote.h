#pragma once
// What every hardware and rigid-member pass does to a joint it takes for a
// rigid attachment, and the box measures those passes share.

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "vantorel/joints/results.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/models.h"

namespace vantorel::joints {

// The joint becomes fixed in place: no axis, no limits, no mimic (a fixed
// joint follows nothing), `source`, and its confidence raised to
// `confidence_floor` when lower. Every other field stays.
inline void demote_to_fixed(models::JointPrediction& joint, std::string_view source, double confidence_floor) {
  joint.kind = models::JointKind::FIXED;
  joint.axis.reset();
  joint.limits.reset();
  joint.mimic.reset();
  joint.source = std::string(source);
  joint.confidence = std::max(joint.confidence, confidence_floor);
}

// A joint that mimics one made fixed after the coupling (the twin fingers
// of a gripper, one vetoed by a name prior) would be written following a
// joint that never moves, which the description's readers refuse. Such a
// follower moves on its own again and loses the "+mimic" its coupling
// added; a fixed joint keeps no mimic. Returns how many couplings were
// dropped.
inline int drop_stale_mimics(Joints& joints) {
  std::set<std::string> moving;
  for (const auto& j : joints) {
    if (j.kind != models::JointKind::FIXED) moving.insert(j.child);
  }
  constexpr std::string_view kSuffix = "+mimic";
  int dropped = 0;
  for (auto& j : joints) {
    if (!j.mimic) continue;
    if (j.kind != models::JointKind::FIXED && moving.contains(j.mimic->first)) continue;
    j.mimic.reset();
    if (j.source.ends_with(kSuffix)) j.source.resize(j.source.size() - kSuffix.size());
    ++dropped;
  }
  return dropped;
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
