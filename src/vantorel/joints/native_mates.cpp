/*
 * Picks the nearest usable mate for one contact edge in a single pass and records it in the
 * caller's set, so the order in which edges are handled decides who gets a contested mate.
 */
#include "vantorel/joints/native_mates.h"

#include <algorithm>

#include "vantorel/mesh/measures.h"

namespace vantorel::joints {

std::optional<std::size_t> mate_for_edge(const std::vector<ingest::step::NativeMate>* mates,
                                         const models::Vec3& interface_xyz, mesh::MeshRef child_mesh,
                                         std::set<std::size_t>& used) {
  if (mates == nullptr || mates->empty()) return std::nullopt;
  // A child without faces has no box; the floor radius then applies.
  const auto box = mesh::bounds(child_mesh);
  const double half_diagonal = box ? box->diagonal() / 2.0 : 0.0;
  const double tol = std::max(MATE_MATCH_FLOOR, MATE_MATCH_FRACTION * half_diagonal);
  std::optional<std::size_t> best;
  // Starting at the radius lets one comparison test both reach and nearness; a mate exactly on the
  // radius still counts.
  double best_distance = tol;
  for (std::size_t i = 0; i < mates->size(); ++i) {
    const auto& mate = (*mates)[i];
    // The origin check must precede the dereference below.
    if (used.count(i) != 0 || !mate.world_origin || mate.kind == models::JointKind::FIXED) continue;
    const double d = (*mate.world_origin - interface_xyz).norm();
    if (d <= best_distance) {
      best = i;
      best_distance = d;
    }
  }
  if (best) used.insert(*best);
  return best;
}

}  // namespace vantorel::joints
