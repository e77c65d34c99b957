#pragma once
// How the parts of an assembly touch, and the kinematic tree that follows:
// seeded surface clouds, pairwise contact through k-d trees, the contact
// graph over all parts with a box-gap prefilter, and the rooted spanning
// tree (see contact_tree.h) with its loop-closing contacts.

#include <cstdint>
#include <vector>

#include "vantorel/features/contact_tree.h"
#include "vantorel/mesh/bvh_store.h"
#include "vantorel/mesh/kdtree.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"

namespace vantorel::features {

// Surface samples a contact cloud holds per part (besides every vertex).
inline constexpr mesh::Index kContactSamples = 1500;
// Default contact tolerance as a fraction of the assembly's box diagonal.
inline constexpr double kDefaultRelTol = 0.02;
// Least contact tolerance (metres), for tiny assemblies and a zero rel_tol.
inline constexpr double kMinContactTol = 1e-5;
// The tight band of a contact, as a fraction of the contact tolerance: the
// points this close to the other part are the ones on the surface they
// share (the tolerance's own band also counts the surfaces that merely face
// each other across a gap).
inline constexpr double kTightBandFraction = 0.2;

// The part's surface cloud: `n` area-weighted samples seeded from the sample
// seed, followed by every vertex in stored order (never thinned: thinning
// changes which contacts are found). A mesh that cannot be sampled (no faces,
// zero area) gives its vertices alone.
mesh::Points surface_points(mesh::MeshRef mesh, mesh::Index n);

// (minimum surface distance, interface point, contact strength). No contact
// is (+inf, (0, 0, 0), 0).
struct ContactResult {
  double distance;
  models::Vec3 interface_xyz;
  std::int64_t strength;
  bool operator==(const ContactResult&) const = default;
};

// Contact of two clouds through their trees (`tree_a` over `pa`, `tree_b`
// over `pb`). With tol > 0 neighbour searches stop at 2 x tol; points with no
// neighbour that close take no part. The interface is the mean of the
// midpoints of the 25 closest pairs from each side; the strength counts the
// points of both clouds within max(tol, distance) x 1.5 + 1e-9. Throws
// std::invalid_argument for an empty cloud.
ContactResult pair_contact_cached(const mesh::Points& pa, const mesh::Points& pb, const mesh::KdTree& tree_a,
                                  const mesh::KdTree& tree_b, double tol = 0.0);

// The same for two meshes, sampling both and building both trees per call.
ContactResult pair_contact(mesh::MeshRef a, mesh::MeshRef b, mesh::Index n = kContactSamples,
                           double tol = 0.0);

// Euclidean gap between two boxes (0 when they touch or overlap): a lower
// bound of the surface distance.
double aabb_gap(const mesh::Bounds& a, const mesh::Bounds& b);

// Diagonal of the box around all meshes. Throws std::invalid_argument for an
// empty list. Meshes without any vertex add nothing.
double bbox_diagonal(const mesh::MeshRefs& meshes);

// The box of every vertex, used by a face or not, as the contact cloud holds
// them all: so the box gap never exceeds the cloud distance and the box test
// loses no contact. nullopt for a mesh without vertices.
std::optional<mesh::Bounds> contact_bounds(mesh::MeshRef mesh);

// Box volume and area-weighted centroid of each mesh, as root choice reads them.
std::vector<PartShape> part_shapes(const mesh::MeshRefs& meshes);

// The contact graph: an edge per pair whose measured distance is at most
// `tol`, with weight = distance, strength = count - 1e-6 x distance, tight =
// the count within the tight band - 1e-6 x distance, and the interface
// point; every contact reads as a seat. Pairs whose boxes are farther apart than `tol` are never
// sampled.
Graph contact_graph(const mesh::MeshRefs& meshes, double tol);

struct ContactTreeOptions {
  double rel_tol = kDefaultRelTol;
  bool return_loops = false;
  // Where the contact readings take the parts' BVHs from and leave them, for
  // a later stage over the same meshes to read; null: built and freed here.
  mesh::BvhStore* bvhs = nullptr;
  // Whether bodies a seam, a near seam or a shell pins together are found
  // and hung together first (rigid_groups.h).
  bool rigid_groups = true;
};

// The distance within which two parts touch: max(1e-5, rel_tol x the
// meshes' box diagonal), a zero diagonal counting as 1 m.
double contact_tolerance(const mesh::MeshRefs& meshes, double rel_tol = kDefaultRelTol);

// The rooted kinematic tree of the parts (one mesh per part, world frame,
// metres): contact tolerance max(1e-5, rel_tol x box diagonal), contact
// graph, each contact read from the meshes, the rigid groups (on request),
// the spanning tree of rigid contacts first, then joint-bearing ones, seats,
// touches (the most tightly touching first in each), root choice, servo outputs onto horns,
// breadth-first orientation and orphan edges, loops on request. Throws
// std::invalid_argument("Cannot build a contact tree from zero parts") for
// no parts and when the mesh count differs from the part count.
ContactTree build_contact_tree(const std::vector<models::AssemblyPart>& parts,
                               const mesh::MeshRefs& meshes, const ContactTreeOptions& options = {});

// Root choice with the default wheel test (is_wheelish_for_root).
int choose_root(const std::vector<models::AssemblyPart>& parts, const std::vector<PartShape>& shapes,
                const Graph* span = nullptr, const Graph* graph = nullptr);

}  // namespace vantorel::features
