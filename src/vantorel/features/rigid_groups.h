#pragma once
// Bodies that move together, found before any joint is read. A CAD or mesh
// export gives one part per body: a link is a servo and its bracket, a
// housing and its covers, one mesh split by material into several. Where the
// geometry shows two touching bodies pinned to each other, their contact is
// marked rigid: the contact tree joins the bodies of one group through such
// contacts before any other, inference writes each of them fixed (source
// "group:<evidence>"), and consolidation fuses the group into one link. Only
// contacts between groups are read as joints.
//
// The evidence: a seam, three or more vertex positions the two bodies share
// exactly on open edges of both, not all on one line (a mesh split by
// material keeps its seam vertices bit for bit and leaves each piece open
// along the cut; two points in common are a hinge line, three off it pin the
// bodies together). Closed bodies that meet at a joint, as the link meshes of
// one CAD export can, share no open edge. A near seam is the same within a
// small tolerance: the sub-meshes of one file often keep their cut only to
// float precision, or a little off it. A thin shell lying along another
// body's surface is the other evidence (rigid_shell.h). Each contact carries
// the first evidence found, in that order.
//
// Measured on the per-body scenes of the corpus (each visual sub-mesh a
// part; 255 contacts inside one link, 527 across a movable joint, 260 across
// fixed ones) and their one-part-per-link scenes (473 across a movable
// joint): three or more open-edge vertices within a tolerance of the other
// body's, off one line, join 3 contacts inside a link and none across a
// joint at every tolerance up to 3e-4 of the assembly's box diagonal; the
// nearest contact across a joint needs 7.1e-4. The tolerance is 1e-4, seven
// times under it.
//
// Interpenetration at rest and nesting are no evidence: measured on the
// same scenes (the contacts not already rigid: 252 inside a link, 703
// between links a movable joint or more apart, 84 joined by fixed joints
// only; one-part scenes 649 and 80), with the smaller body (by box) read
// against the larger by ray parity where the larger is closed, they do not
// tell a link's bodies from two links at rest. The share of the smaller
// body's 500 surface samples inside the other reaches 0.88 inside a link
// (median 0.03) and 0.74 across a movable joint (a piston in its cylinder,
// a wrist link sunk in the forearm's end), so a cut above it joins one
// contact of 252. The share of its volume (300 interior points) reaches
// 1.0 across movable joints (three pairs of coincident duplicate bodies)
// and 0.84 otherwise, against 0.97 inside a link. The deepest sample inside
// the other sits at most 0.24 of the smaller body's box diagonal deep inside
// a link and 0.29 across a joint (1.8 and 3.8 contact tolerances). Its box
// lies 90% or more within the other's for 10 contacts inside a link, 30
// across movable joints and 11 across fixed ones. No body of either class
// lies wholly inside its neighbour (95% of its samples): the corpus's bodies
// of one link are not nested; they meet at a face or a seam and overlap
// little (90% of them under 0.15 of their samples), as a joint's links do.
// The check set agrees: its bodies of one link are mostly open sheets (21
// of 270 contacts closed on both sides), inside the other at most 0.46 of
// their samples, against 0.82 across a movable joint.
//
// Nor are coaxial round bodies. A body round as a whole (its surface samples
// turned about a principal axis through their centroid, by 37 to 211
// degrees, stay within 1% of its box diagonal of its own surface) meets
// another round about the same line (within 5 degrees and 1% of the larger
// diagonal) at 4 contacts of the corpus, all across movable joints (a
// quadruped's duplicate motor cylinders), 5 at 3% (with two wrist bodies of
// an arm), and at none inside a link: a round body of one link there (185
// contacts at 3%, 129 of them on one drone) meets none round about the
// same line, as a wheel or a turntable meets its neighbour across a
// joint (119 contacts).

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "vantorel/features/contact_graph.h"
#include "vantorel/mesh/bvh_store.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::features {

// Fewest shared vertices, not all on one line, that make a seam.
inline constexpr int kSeamMinVertices = 3;

// What two bodies share exactly: the count of distinct vertex positions both
// hold bit for bit (0 and -0 alike) on open edges of each (an edge one face
// uses, vertices told apart by position), and whether three of them stand
// off one line.
struct SharedVertices {
  int count = 0;
  bool off_line = false;
  bool operator==(const SharedVertices&) const = default;
};

// The vertex positions shared by the two bodies of every contact of
// `graph` (over `meshes`, one mesh per node), by contact key; contacts that
// share none are left out. A position held by more than two bodies counts
// for the pairs of its first body with each of the others.
std::map<Graph::Key, SharedVertices> shared_vertices(const mesh::MeshRefs& meshes, const Graph& graph);

// Seam vertices of two bodies this close, as a fraction of the box diagonal
// of the assembly's finite vertices, count as one (the corpus fit above).
inline constexpr double kNearSeamRelTol = 1e-4;

// What two bodies share within `distance` (metres, > 0): the distinct
// open-edge vertex positions of one body of each contact that lie within
// `distance` of an open-edge vertex of the other, and whether three of them
// stand off one line by more than `distance`; each body is counted against
// the other and the side that reads a seam (else more positions) is kept,
// so the bodies' order decides nothing. Positions that are not finite, or
// too far out for the cell grid, are left out. Contacts that share none are
// left out.
std::map<Graph::Key, SharedVertices> near_shared_vertices(const mesh::MeshRefs& meshes, const Graph& graph,
                                                          double distance);

// "seam": the key of an evidence in sources and tables ("group:seam").
std::string_view rigid_evidence_key(RigidEvidence evidence);

// The source a joint between two bodies of one group carries.
inline constexpr std::string_view RIGID_GROUP_SOURCE_PREFIX = "group:";

// The group of each node: the components of the rigid contacts of `graph`,
// labelled in order of their lowest node (a body without rigid contacts is a
// group of its own).
std::vector<int> rigid_group_labels(const Graph& graph);

// Marks every contact of `graph` whose two bodies share a seam or a near
// seam, or of which one is a shell along the other, rigid (reading kRigid,
// the first evidence found) and returns the group of each node. `tol` is
// the contact tolerance the graph was found with (0: the default one of
// `meshes`); the shell test takes its BVHs from `bvhs` (over `meshes`) when
// given.
std::vector<int> mark_rigid_groups(Graph& graph, const mesh::MeshRefs& meshes, double tol = 0.0,
                                   mesh::BvhStore* bvhs = nullptr);

}  // namespace vantorel::features
