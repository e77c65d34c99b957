/*
 * Couples parallel slides that share a parent, so that one leads and the others mimic it. A first
 * pass collects the indices of eligible joints per parent; a second compares later siblings with a
 * seed, picks a leader and writes mimic and actuated into the followers. The joint list is never
 * resized, so indices and references into it stay valid throughout.
 */
#include "vantorel/joints/twin_actuators.h"

#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "vantorel/joints/mechanism_common.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/parts/axis_fit.h"
#include <algorithm>
#include <map>

namespace vantorel::joints {
namespace {

using parts::unit;

// No limits count as zero travel, so two unlimited slides agree with each other but not with one
// that has travel.
double span(const models::JointPrediction& j) {
  return j.limits ? std::abs(j.limits->second - j.limits->first) : 0.0;
}

double bbox_diag(const models::AssemblyPart* part) {
  if (part == nullptr) return 0.0;
  const auto box = mesh::vertex_bounds(part->mesh.vertices);
  return box ? box->diagonal() : 0.0;
}

// Whether two values differ by more than `tol` of the larger.
bool differ(double a, double b, double tol) {
  // Expects values that are not negative, as travels and diagonals are. Two zeros agree, and a
  // difference exactly at the tolerance is accepted in principle: 7 against 10 differs by 3, which
  // is 0.3 of 10.
  const double m = std::max(a, b);
  return m > 0.0 && std::abs(a - b) > tol * m;
}

}  // namespace

JointsAndCount couple_twin_actuators(const Parts& parts, Joints joints) {
  const mechanism::PartLookup lookup(parts);
  std::vector<std::string> parent_order;
  std::map<std::string, std::vector<std::size_t>> by_parent;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const auto& j = joints[i];
    if (j.kind != models::JointKind::PRISMATIC || !j.axis || j.mimic) continue;
    if (mechanism::is_declared_source(j.source)) continue;
    auto& siblings = by_parent[j.parent];
    // An empty list marks the parent's first eligible slide, so each parent is listed once.
    if (siblings.empty()) parent_order.push_back(j.parent);
    siblings.push_back(i);
  }
  static const double cos_tol = std::cos(TWIN_ANGLE_TOL_DEG * std::numbers::pi / 180.0);
  int coupled = 0;
  for (const auto& parent : parent_order) {
    const auto& siblings = by_parent[parent];
    if (siblings.size() < 2) continue;
    // Holds positions within `siblings`, whereas `group` holds indices into `joints`; the two must
    // not be mixed.
    std::set<std::size_t> used;
    for (std::size_t i = 0; i < siblings.size(); ++i) {
      if (used.count(i)) continue;
      const auto& seed = joints[siblings[i]];
      const models::Vec3 la = unit(*seed.axis);
      const double lspan = span(seed);
      const double ldiag = bbox_diag(lookup.find(seed.child));
      std::vector<std::size_t> group = {siblings[i]};
      for (std::size_t k = i + 1; k < siblings.size(); ++k) {
        if (used.count(k)) continue;
        const auto& c = joints[siblings[k]];
        // The absolute value accepts either sense of the axis; the sign is settled later, against
        // the leader.
        if (std::abs(la.dot(unit(*c.axis))) < cos_tol) continue;
        // Only the seed is compared, so members may differ more among themselves: travels 1.25 and
        // 0.8 both match a seed of 1.0.
        if (differ(lspan, span(c), TWIN_TRAVEL_TOL)) continue;
        if (differ(ldiag, bbox_diag(lookup.find(c.child)), TWIN_SIZE_TOL)) continue;
        group.push_back(siblings[k]);
        used.insert(k);
      }
      if (group.size() < 2) continue;
      used.insert(i);
      std::size_t leader_index = group.front();
      for (const auto m : group) {
        // The strict comparison keeps the earliest member on equal confidence.
        if (joints[m].confidence > joints[leader_index].confidence) leader_index = m;
      }
      auto& leader = joints[leader_index];
      // Tests whether the flag is set, not its value: an explicit false stays and is passed on to
      // the followers.
      if (!leader.actuated) leader.actuated = true;
      const models::Vec3 leader_axis = unit(*leader.axis);
      for (const auto m : group) {
        if (m == leader_index) continue;
        auto& follower = joints[m];
        // Measured from the leader, which need not be the seed: axes Z and -Z give -1.
        const double multiplier = leader_axis.dot(unit(*follower.axis)) >= 0.0 ? 1.0 : -1.0;
        follower.mimic = std::make_pair(leader.child, multiplier);
        follower.actuated = leader.actuated;
        ++coupled;
      }
    }
  }
  return {std::move(joints), coupled};
}

}  // namespace vantorel::joints
