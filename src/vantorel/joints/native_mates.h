#pragma once
// Ties the declared kinematic pairs of a STEP file to contact edges: each
// edge takes the nearest unused mate within a radius that grows with the
// child part's size.

#include <optional>
#include <set>
#include <vector>

#include "vantorel/ingest/step/mates.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::joints {

// Least acceptance radius (m) and the fraction of the child's half box
// diagonal that makes the radius.
inline constexpr double MATE_MATCH_FLOOR = 0.02;
inline constexpr double MATE_MATCH_FRACTION = 0.75;

// The index (into `mates`) of the mate for one edge, or nullopt. Mates already
// in `used`, without an origin, or FIXED are passed over; of the rest the
// nearest within max(MATE_MATCH_FLOOR, MATE_MATCH_FRACTION x half the child's
// box diagonal) wins, a later mate winning an exact tie. The chosen index is
// added to `used`.
std::optional<std::size_t> mate_for_edge(const std::vector<ingest::step::NativeMate>* mates,
                                         const models::Vec3& interface_xyz, mesh::MeshRef child_mesh,
                                         std::set<std::size_t>& used);

}  // namespace vantorel::joints
