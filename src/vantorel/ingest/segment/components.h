#pragma once
// The first step of monolith segmentation: a single mesh that holds several
// disjoint shells (an assembly exported into one buffer) is split into its
// face-connected components, stray slivers are dropped, and the bodies come
// back largest first. A mesh that is one body comes back as it is. A mesh
// that is nothing but strays is told apart as loose pieces.

#include <cstddef>
#include <optional>
#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::ingest::segment {

// Fewest faces a component needs to count as a body; with 3 or fewer it is a
// stray.
inline constexpr mesh::Index kMinComponentFaces = 4;
// Least box volume of a body, as a fraction of the largest component's.
inline constexpr double kMinRelativeVolume = 0.0001;

// The list of meshes the split gives, never empty. When `unchanged` is true
// the list is the input mesh itself, alone (nothing to split, or at most one
// body left after the stray rules): the caller keeps using its own mesh and
// `bodies` is empty. Otherwise `bodies` holds two or more component meshes,
// largest box volume first.
// Debris left out of a mesh: strays of fewer than kMinComponentFaces faces,
// and specks below kMinRelativeVolume of the largest box, with their faces.
struct DebrisCounts {
  std::size_t strays = 0;
  std::size_t stray_faces = 0;
  std::size_t specks = 0;
  std::size_t speck_faces = 0;
};

// The counts are what a split into bodies left out (all zero when unchanged).
struct ComponentSplit : DebrisCounts {
  bool unchanged = true;
  std::vector<mesh::TriMesh> bodies;

  // Number of meshes in the list (1 when unchanged).
  std::size_t size() const { return unchanged ? 1 : bodies.size(); }
};

// Splits `mesh` into face-connected components (faces joined by edges that
// exactly two faces share; open components count), drops components of
// fewer than kMinComponentFaces faces and, when the largest box volume is
// positive, those below kMinRelativeVolume of it, then orders the rest by box
// volume, largest first, equal volumes in the split's order (by lowest face
// index). Each body holds its component's faces in mesh order and the
// vertices they use. Works in the file's own units; does not modify `mesh`.
// A failing split (for example a face index out of range) leaves the mesh
// unchanged; nothing is thrown for that.
ComponentSplit split_connected_components(const mesh::TriMesh& mesh);

// The same split taken out of `mesh` in place, for a caller done with the
// mesh once it is split: when the split changes it, the mesh's faces are
// regrouped by component and let go from the end as the bodies are built,
// and the mesh is left empty, so the peak holds the mesh and about one body
// more rather than the mesh and all its bodies. When the split leaves it
// unchanged, so is `mesh`.
ComponentSplit take_connected_components(mesh::TriMesh& mesh);

// A mesh with no closed volume and no connected surface: loose triangles or
// scattered debris: two pieces or more (faces joined by shared corners),
// every one a stray (fewer than kMinComponentFaces faces). One small piece
// is a surface (a plane drawn as a quad), no debris. Its face and piece counts; none for a mesh with
// a piece of kMinComponentFaces faces or more, and for a mesh without faces.
struct LoosePieces {
  std::size_t faces = 0;
  std::size_t pieces = 0;
};
std::optional<LoosePieces> loose_pieces(const mesh::TriMesh& mesh);
// The same on faces over `num_vertices` vertices; none for a face index out
// of range.
std::optional<LoosePieces> loose_pieces(const mesh::Faces& faces, mesh::Index num_vertices);

// The piece of each face (0, 1, ... in order of first face), pieces joined
// by shared corners; none for a face index out of range or no vertices.
std::optional<std::vector<mesh::Index>> corner_pieces(const mesh::Faces& faces, mesh::Index num_vertices);

// A body's mesh with the debris around it taken out: pieces (joined by
// shared corners) of fewer than kMinComponentFaces faces (strays: loose
// triangles) and pieces below kMinRelativeVolume of the largest piece's box
// volume (specks: tiny shells), when at least one piece is neither. `body`
// keeps the other faces in mesh order and the vertices they use. None when
// there is no such debris, when nothing but debris is left (see
// loose_pieces), and for a face index out of range.
struct StrippedDebris : DebrisCounts {
  mesh::TriMesh body;
};
std::optional<StrippedDebris> strip_debris(mesh::MeshRef mesh);

// Product of the three extents of the box around the vertices the faces use;
// 0.0 for a mesh without faces, and for a flat mesh.
double bbox_volume(const mesh::TriMesh& mesh);

}  // namespace vantorel::ingest::segment
