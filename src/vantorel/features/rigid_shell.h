#pragma once
// A thin shell that follows another body's surface over nearly all of its
// own (a cover, a decal, the coloured skin of a housing, one sub-mesh of a
// file laid over another) is that surface's: it moves with the body it lies
// on. A joint's two links meet where one turns or slides on the other, and
// each reaches away from the other to move it, so the smaller one follows
// the other's surface over a part of its own at most.
//
// Measured on the corpus's per-body scenes (255 contacts inside one link,
// 527 across a movable joint, 260 across fixed ones) and its one-part scenes
// (473 across a movable joint), the smaller body's surface samples read
// against the larger: the share within the contact tolerance of its surface
// and facing along it (|cos| > 0.9) is at most 0.87 across a joint where the
// smaller body has at most half the other's area (two equal coincident
// bodies are duplicates, which the corpus has on two links), so the cutoff
// 0.9 merges no true joint of the corpus in either mode; it joins none of
// the corpus's inside-link contacts either: its shells are rare there.
// The rim of a shell faces across the other's surface, not along it, so a
// cover thicker than about a fortieth of its width (a 5 mm plate of 80 mm)
// falls short of the cutoff; counting the rim as along merges true joints
// of the corpus (a share of 0.8 along with 97% within the tolerance joins 3
// contacts across a movable joint and none inside a link).
//
// Read in full over every contact of the corpus in both modes, whatever
// the area ratio, the share along reaches 0.88 at most: the cutoff and the
// area bound decide no contact there. Facing along is what holds the
// corpus back: without the |cos| test 452 of its contact readings reach
// 0.9 (213 of them at an area ratio of 0.5 or less, 3 of those also thin
// by the bound below). The check set's shells (28 contacts, along 0.90 to
// 1.00) are all open sheets, of no thickness.
//
// A body within the tolerance all round is no shell when it is thick
// against its own width: a shaft flush in its bore, a disc on its base where
// the tolerance (2% of the whole assembly, so a large fixture widens it)
// exceeds the disc's thickness. The closed bodies of the corpus that lie
// along their neighbour over 80% or more of their surface read 0.037 to
// 0.79 of their width thick (17 contacts); a cover of 2 to 3 mm on 80 mm
// reads 0.024 to 0.036 and a 1 cm disc of 20 cm 0.054, hence the bound
// 0.04 (it decides no contact of the corpus or the check set).
//
// Measured beside it and left out, as they do not tell the two apart on the
// corpus: the share of the smaller body inside the other (at most 0.76
// across a joint, 3 of 255 inside-link contacts above 0.80), the box of one
// within the other's (9 inside a link, 14 across a movable joint), flush
// faces within 2% of the tolerance (at a share of 0.3: 8 inside, 11 across).

#include <vector>

#include "vantorel/features/contact_graph.h"
#include "vantorel/mesh/bvh_store.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::features {

// The least share of the smaller body's surface samples within the contact
// tolerance of the other's surface, facing along it, that makes it a shell.
inline constexpr double kShellMinAlong = 0.9;
// The most a shell's area is of the body it lies on.
inline constexpr double kShellMaxAreaRatio = 0.5;
// The least |cos| between a sample's face and the nearest face of the other
// body for the two to face along each other.
inline constexpr double kShellMinCos = 0.9;

// The most a shell's thickness (its own surface straight through it, the
// median over a few samples) is of its width (the side of a square of its
// one-sided area): a shell is thin against its own extent, whatever the
// assembly's tolerance. A thicker body within the tolerance all round is a
// shaft in its bore or a disc on its base, which turn.
inline constexpr double kShellMaxThinness = 0.04;
// Samples the thickness is read at.
inline constexpr int kShellThicknessProbes = 48;

// The smaller body of two (the lower index at equal area) read against the
// larger: the share of its surface samples within `tol` of the larger's
// surface and facing along it, its area over the larger's, and its
// thickness over its width (0 for an open sheet); all zero where either
// body has no area.
struct ShellReading {
  double along = 0.0;
  double area_ratio = 0.0;
  double thinness = 0.0;
  bool operator==(const ShellReading&) const = default;
};

// Whether a reading makes the smaller body a shell along the larger.
inline bool is_shell(const ShellReading& r) {
  return r.area_ratio <= kShellMaxAreaRatio && r.along >= kShellMinAlong && r.thinness <= kShellMaxThinness;
}

// The shell reading of bodies `a` and `b` of `meshes`, counted in full.
ShellReading read_shell(const mesh::MeshRefs& meshes, int a, int b, double tol);

// The contacts of `graph` not yet rigid whose smaller body is a shell along
// the larger. A body whose samples mostly fall outside the other's box
// (grown by `tol`) costs no surface query. BVHs come from `bvhs` when given
// (holding no more than before once done), else from a store of the call's
// own.
std::vector<Graph::Key> shell_contacts(const Graph& graph, const mesh::MeshRefs& meshes, double tol,
                                       mesh::BvhStore* bvhs = nullptr);

}  // namespace vantorel::features
