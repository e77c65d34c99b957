#pragma once
// Measures of a triangle mesh: closedness, components, bounds, centroids,
// area, volume and mass properties.

#include <optional>
#include <vector>

#include <Eigen/Core>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh {

// Every edge is shared by exactly two faces and the winding is consistent
// (each shared edge runs opposite ways in its two faces). A mesh without
// faces is not watertight.
bool is_watertight(MeshRef mesh);
// Every edge is shared by exactly two faces, whatever the winding (a closed
// surface with flipped faces still encloses a volume). False without faces.
// Linear in the faces.
bool edges_shared_twice(MeshRef mesh);
// Every edge shared by exactly two faces runs opposite ways in them (edges
// used once or three or more times are not judged). False without faces.
bool is_winding_consistent(MeshRef mesh);
// Every edge is crossed as often one way as the other, however many faces
// share it (shells that touch along an edge or at a corner), and each piece
// of faces joined through shared edges encloses a positive volume: a closed
// surface facing outward, whose volume and tensor the divergence theorem
// gives exactly though it is not watertight. Edges from a vertex to itself
// are passed over. False without faces.
bool is_closed_surface(MeshRef mesh);

// K x 2 index pairs, one per row.
using IndexPairs = Eigen::Matrix<Index, Eigen::Dynamic, 2, Eigen::RowMajor>;

// Two faces are adjacent when they share an edge (the same two vertex
// indices) that no third face uses. One row per shared edge, ordered by the
// edge's larger then smaller vertex index.
struct FaceAdjacency {
  IndexPairs faces;  // the two faces, lower index first
  IndexPairs edges;  // the shared edge's vertices, lower index first
};
FaceAdjacency face_adjacency(MeshRef mesh);

// Angle in radians (0 to pi) between the unit normals of each adjacent pair
// of faces, in the order of `pairs` (rows of face indices).
Eigen::VectorXd face_adjacency_angles(MeshRef mesh, const IndexPairs& pairs);

// Connected components of `num_items` items joined by `pairs`: a label per
// item, components numbered 0, 1, ... in the order of their lowest item.
std::vector<Index> component_labels(Index num_items, const IndexPairs& pairs);

// Face-connected components over face_adjacency. Components are listed by
// their lowest face index; each lists its face indices ascending.
std::vector<std::vector<Index>> face_components(MeshRef mesh);
// The same components as a label per face (the component's place in that
// list), in half the lists' memory; `count` receives the number of
// components. Throws MeshError for a face index out of range.
std::vector<std::int32_t> face_component_labels(MeshRef mesh, Index& count);

// One mesh per component, holding its faces (in ascending order) and the
// vertices they use (in ascending order of their index in `mesh`).
std::vector<TriMesh> split_components(MeshRef mesh);

// A new mesh of the given faces (in the given order) and the vertices they
// use (in ascending order of their index in `mesh`). Throws MeshError for a
// face index out of range.
TriMesh submesh(MeshRef mesh, const std::vector<Index>& face_indices);
// One submesh per face list, in order (cheaper than calling submesh for each).
std::vector<TriMesh> submeshes(MeshRef mesh, const std::vector<std::vector<Index>>& face_lists);
// The submesh of face rows [first, first + count), for a caller taking many
// from one mesh whose face indices it has checked: `scratch` holds
// num_vertices() entries, all -1 on entry and left so. Throws MeshError for
// rows out of range.
TriMesh submesh_of_rows(MeshRef mesh, Index first, Index count, std::vector<Index>& scratch);

// Number of face-connected components.
Index body_count(MeshRef mesh);

struct Bounds {
  Vec3 min;
  Vec3 max;
  Vec3 extents() const { return max - min; }
  double diagonal() const { return extents().norm(); }
};

// Box of the vertices that faces use; nullopt for a mesh without faces.
std::optional<Bounds> bounds(MeshRef mesh);
// Box of all vertices (used or not); nullopt when there are none.
std::optional<Bounds> vertex_bounds(const Vertices& vertices);

// Mean of all vertices (zero when there are none).
Vec3 vertex_centroid(const Vertices& vertices);
// Area-weighted mean of the face centroids (the vertex mean when the area is 0).
Vec3 area_centroid(MeshRef mesh);

double area(MeshRef mesh);
Eigen::VectorXd face_areas(MeshRef mesh);
// Mean of each face's three corners.
Vertices face_centroids(MeshRef mesh);
// Unit face normals by the right-hand rule (zero for a degenerate face).
Vertices face_normals(MeshRef mesh);
// The unit normal of face `f` alone, as face_normals gives it, and zero for
// a negative `f` (no face found); its indices unchecked: for a caller that
// needs a few faces of a checked mesh.
Vec3 face_normal(MeshRef mesh, Index f);

// Signed volume by the divergence theorem (the flux of x e_x through every
// face): positive for a closed mesh wound outward. Meaningless (but finite)
// for an open mesh, and then the same number the exact integrals give.
double signed_volume(MeshRef mesh);

struct MassProperties {
  double volume = 0.0;          // m^3 (signed as integrated)
  double mass = 0.0;            // density * volume
  Vec3 center_mass = Vec3::Zero();
  // Inertia about the centre of mass, in the mesh's frame.
  Eigen::Matrix3d inertia = Eigen::Matrix3d::Zero();
};

// Exact polyhedral integrals (Mirtich / Eberly) at uniform density. Throws
// MeshError when the mesh is not watertight or its volume is not positive.
MassProperties mass_properties(MeshRef mesh, double density = 1.0);

// The same integrals, never throwing: on an open mesh or one of zero volume
// it returns what the integrals give (centre of mass falls back to the area
// centroid when |volume| < 1e-13, where the integrals give no centre).
MassProperties mass_properties_lenient(MeshRef mesh, double density = 1.0);

struct PrincipalAxes {
  Eigen::Vector3d moments;   // ascending
  Eigen::Matrix3d axes;      // columns are unit axes matching `moments`
};

// Eigen decomposition of a symmetric 3x3 tensor, moments ascending; each axis
// gets a fixed sign (its largest-magnitude component positive) so results are
// deterministic.
PrincipalAxes principal_axes(const Eigen::Matrix3d& inertia);

}  // namespace vantorel::mesh
