#pragma once
// Which way to trim two overlapping convex pieces apart, without making
// every cut. A cut (`mesh::clip_hull`) is the costliest step of the rest
// clearance, and of the up to four cuts a pair's ways ask for the chosen
// one needs one or two. Clipping a hull's own faces to the
// plane bounds the volume a cut takes in one pass over its faces; the
// choice makes cuts only while those bounds leave it open, and its answer
// is the one making every cut gives.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::collision {

// The volume of a closed hull.
double hull_volume(const mesh::TriMesh& hull);
// Whether a hull is too thin for a simulator to collide with reliably: its
// mean thickness (three times its volume over its area) under
// kLeastThickness.
bool too_thin(const mesh::TriMesh& hull);

// What a cut to normal . x <= offset keeps of a hull: its new hull, or
// nothing when what is left is too thin to collide with; and the volume it
// takes.
// The new hull is shared, never changed: a pair's check is kept in the
// clearance memo and in its turn alike, each way holding its cuts once.
struct Cut {
  std::shared_ptr<const mesh::TriMesh> hull;
  bool gone = false;
  double removed = 0.0;
};
Cut cut_hull(const mesh::TriMesh& hull, const mesh::Vec3& normal, double offset);

// One piece's side of a way to trim a pair: the half-space it is cut to,
// bounds on the volume the cut takes, and the cut itself once made (made at
// once where the bounds settle it: too few points left to hull, or what is
// left certainly too thin to keep). The choice reads `least` alone, which no
// cut goes under: one that takes more than `most` (a hull of the clipped
// points that fails, say, which drops the piece) only loses by more.
struct SideCut {
  bool cuts = false;  // false: the way leaves this piece as it is
  mesh::Vec3 normal = mesh::Vec3::UnitZ();
  double offset = 0.0;
  double least = 0.0;
  double most = 0.0;
  std::optional<Cut> made;

  double removed_least() const { return !cuts ? 0.0 : made ? made->removed : least; }
  bool ready() const { return !cuts || made.has_value(); }
};
SideCut side_cut(const mesh::TriMesh& hull, const mesh::Vec3& normal, double offset);
// Whether a side's cut has bounds to choose by; one without (a piece far
// from the origin beside its size, where a cut's volumes stray past them)
// is to be made.
bool bounded(const SideCut& side);

struct Way {
  SideCut a;
  SideCut b;
  bool ready() const { return a.ready() && b.ready(); }
};

// Makes every unmade cut of `ways` that has no bounds, at once on the shared
// pool (cutting hulls `a` and `b`).
void make_unbounded(std::vector<Way>& ways, const mesh::TriMesh& a, const mesh::TriMesh& b);

// Of `ways` (cutting hulls `a` and `b`), the one that takes the least share
// of either link's collision volume (`room_a`, `room_b`: what their links
// may still lose; a way taking more than either is out), the first of
// equals; none when every way takes too much. Cuts are made into the ways
// only as far as the choice needs them; `made_any` is set when one was.
std::optional<std::size_t> choose_way(std::vector<Way>& ways, const mesh::TriMesh& a, const mesh::TriMesh& b,
                                      double room_a, double room_b, bool& made_any);

}  // namespace vantorel::collision
