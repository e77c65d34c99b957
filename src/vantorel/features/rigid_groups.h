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
// one CAD export can, share no open edge.

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "vantorel/features/contact_graph.h"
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

// "seam": the key of an evidence in sources and tables ("group:seam").
std::string_view rigid_evidence_key(RigidEvidence evidence);

// The source a joint between two bodies of one group carries.
inline constexpr std::string_view RIGID_GROUP_SOURCE_PREFIX = "group:";

// The group of each node: the components of the rigid contacts of `graph`,
// labelled in order of their lowest node (a body without rigid contacts is a
// group of its own).
std::vector<int> rigid_group_labels(const Graph& graph);

// Marks every contact of `graph` whose two bodies share a seam rigid
// (reading kRigid, evidence kSeam) and returns the group of each node.
std::vector<int> mark_rigid_groups(Graph& graph, const mesh::MeshRefs& meshes);

}  // namespace vantorel::features
