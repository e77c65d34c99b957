#pragma once
// What every hardware and rigid-member pass does to a joint it takes for a
// rigid attachment, and the box measures those passes share.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// A coupling the joint stage or the finish dropped: the follower's child and
// the child of the joint it followed.
struct DroppedMimic {
  std::string follower;
  std::string leader;
  bool operator==(const DroppedMimic&) const = default;
};

// A joint that mimics one made fixed after the coupling (the twin fingers
// of a gripper, one vetoed by a name prior) would be written following a
// joint that never moves, which the description's readers refuse. Such a
// follower moves on its own again and loses the "+mimic" its coupling
// added (a gear follower, whose source the gear pass replaced, reads
// "gear:freed": the gear pass placed it, it follows nothing now); a fixed
// joint keeps no mimic. The leader
// is the first joint onto the followed part, the one the robot's tree
// keeps where a closed chain gives a part two. Returns the couplings
// dropped, in the joints' order.
inline std::vector<DroppedMimic> drop_stale_mimics(Joints& joints) {
  std::map<std::string, bool> moving;  // the first joint onto each child
  for (const auto& j : joints) moving.emplace(j.child, j.kind != models::JointKind::FIXED);
  constexpr std::string_view kSuffix = "+mimic";
  constexpr std::string_view kGearSource = "gear:mimic";
  std::vector<DroppedMimic> dropped;
  for (auto& j : joints) {
    if (!j.mimic) continue;
    const auto leader = moving.find(j.mimic->first);
    if (j.kind != models::JointKind::FIXED && leader != moving.end() && leader->second) continue;
    dropped.push_back({j.child, j.mimic->first});
    j.mimic.reset();
    if (j.source.ends_with(kSuffix)) {
      j.source.resize(j.source.size() - kSuffix.size());
    } else if (j.source == kGearSource) {
      j.source = "gear:freed";
    }
  }
  return dropped;
}

// "2 coupling(s) dropped, the joint followed written fixed or gone: the
// joint onto 'finger_2' follows 'finger' no more, ..."; empty for none.
inline std::string dropped_mimics_note(const std::vector<DroppedMimic>& dropped) {
  if (dropped.empty()) return {};
  std::string text = std::to_string(dropped.size()) +
                     " coupling(s) dropped, the joint followed written fixed or gone: ";
  for (std::size_t i = 0; i < dropped.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::string("the joint onto '") + dropped[i].follower + "' follows '" +
            dropped[i].leader + "' no more";
  }
  return text;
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
