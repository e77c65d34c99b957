#pragma once
// The triangle mesh every geometry stage shares. Built from vertex and face
// arrays with processing off: nothing is merged, dropped or reordered unless a
// function below is asked to do it.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <Eigen/Core>

#include "vantorel/models.h"

namespace vantorel::mesh {

using models::Faces;
using models::Vec3;
using models::Vertices;
using Index = std::int64_t;
// N x 3 point sets (samples, query points) share the vertex layout.
using Points = Vertices;

// A list of points as the rows of a point set.
Points points_of(std::span<const Vec3> list);

struct TriMesh {
  Vertices vertices = Vertices(0, 3);
  Faces faces = Faces(0, 3);

  Index num_vertices() const { return vertices.rows(); }
  Index num_faces() const { return faces.rows(); }
  bool empty() const { return faces.rows() == 0; }
};

// A mesh read where its arrays are stored (a TriMesh's, or a part's own
// through `part_mesh_ref`), never copied: the stages that only read the
// parts' meshes take these, so a large assembly is not held twice. Refers to
// the arrays, which must outlive it and stay unchanged; a TriMesh passes as
// one where a function takes it.
struct MeshRef {
  const Vertices& vertices;
  const Faces& faces;

  MeshRef(const TriMesh& mesh) : vertices(mesh.vertices), faces(mesh.faces) {}  // NOLINT: implicit on purpose
  MeshRef(const Vertices& v, const Faces& f) : vertices(v), faces(f) {}

  Index num_vertices() const { return vertices.rows(); }
  Index num_faces() const { return faces.rows(); }
  bool empty() const { return faces.rows() == 0; }
  // An owned copy, for the few readers that change what they read.
  TriMesh copy() const { return TriMesh{vertices, faces}; }
};

// A list of meshes read in place; a list of owned meshes passes as one.
class MeshRefs : public std::vector<MeshRef> {
 public:
  using std::vector<MeshRef>::vector;
  MeshRefs(const std::vector<TriMesh>& meshes);  // NOLINT: implicit on purpose
};

// Coincident-vertex merge tolerance (coordinates are rounded to 1e-8 before
// comparing), also the height below which a triangle is degenerate.
inline constexpr double kMergeTolerance = 1e-8;

// A mesh operation that cannot be carried out on this input (for example the
// convex hull of flat or too few points). Callers that fall back catch it.
class MeshError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A mesh file that could not be opened, with the open's error (`code`:
// permission denied, no such file): "cannot read mesh file '<file name>':
// Permission denied".
class MeshOpenError : public MeshError {
 public:
  MeshOpenError(const std::string& file_name, std::error_code code)
      : MeshError("cannot read mesh file '" + file_name + "': " + code.message()), code_(code) {}
  const std::error_code& code() const noexcept { return code_; }

 private:
  std::error_code code_;
};

// Throws MeshError when a face index lies outside the vertex array. Every
// function that reads vertices through faces checks this first.
void check_face_indices(MeshRef mesh);
// The same for a face array and the vertex count it indexes.
void check_face_index_range(const Faces& faces, Index num_vertices);

// A 64-bit fingerprint of a face array and the vertex count it indexes:
// equal arrays give equal values, and any edit changes it but for a 2^-64
// chance. Lets a topology answer travel with arrays that are not re-tested.
std::uint64_t faces_fingerprint(const Faces& faces, Index num_vertices);
// The same over the vertex coordinates' bits as well: equal arrays give equal
// values, and moving any vertex changes it but for a 2^-64 chance.
std::uint64_t mesh_fingerprint(const Vertices& vertices, const Faces& faces);
// The fingerprint both are made of: `count` 64-bit words at `data`, from
// `seed` (another fingerprint, to extend it with more words).
std::uint64_t words_fingerprint(const void* data, std::size_t count, std::uint64_t seed);

// A part's mesh as stored (absent faces count as none).
TriMesh part_trimesh(const models::PartMesh& part);
// The same read in place: the part's own arrays, absent faces as an empty
// array.
MeshRef part_mesh_ref(const models::PartMesh& part);

// The meshes one after another in one mesh, faces re-indexed; nothing is
// welded or dropped.
TriMesh concatenate(const std::vector<const TriMesh*>& meshes);
TriMesh concatenate(const std::vector<TriMesh>& meshes);

// A copy with `transform` (4 x 4 homogeneous, may scale or shear) applied to
// every vertex. A transform that mirrors (negative determinant) also reverses
// every face so the surface keeps facing the same way.
TriMesh transformed(const TriMesh& mesh, const Eigen::Matrix4d& transform);
// The same, in place.
void apply_transform(TriMesh& mesh, const Eigen::Matrix4d& transform);

}  // namespace vantorel::mesh

// The module at large (its place in the map, its rules and what it leans on):
//
// The mesh core: `TriMesh`, 3-D hulls and the one 2-D convex polygon (`hull`: `convex_hull_2d`),
// our own reader of tessellated 3D XML (`threedxml`: `read_3dxml`, docs/formats/3dxml.md),
// roll-pitch-yaw of a rotation (`euler`: `euler_from_matrix_sxyz`), clean-up and repair, measures
// and mass properties, components, hulls, sampling, k-d tree, closest point and rays, mesh file
// I/O (each mesh's display colour from its material, base-colour texture and vertex colours, read
// in the reader worker: `scene_colour`, textures decoded with stb), occupancy grids and their
// marching-cubes surface (`voxel`: `grid_from_centres`, `marching_cubes`); two convex hulls'
// overlap: GJK intersection, least overlap along face normals (`convex_overlap`), and a hull
// clipped to a half-space (`hull_clip`); the file units a mesh may be in and their inference from the assembly's size
// (`units`: `infer_scale_factor`, `combined_diagonal`, read by normalisation and the segmentation
// review), and the unit a file declares with where it says so, which wins over that inference
// (`declared_unit`: glTF's metre, a Collada <unit meter>, a 3MF model's unit); the worker programs' plumbing, caller side (`reader_worker`: spawn, limits, the warm
// pool, framed replies) and worker side (`worker_serve`) ; a part's measures asked for by several
// stages (hull, oriented extents, mass integrals, any stage's own, keyed by the arrays'
// fingerprint) kept while a conversion's `MeasureScope` lives (`measure_cache`:
// `shared_convex_hull`, `shared_mass_properties_lenient`, `shared_measure`) (`vantorel::mesh`)
//
// `mesh` is the one place for welding, repair, components, hulls, sampling, k-d trees, proximity
// and mesh file I/O (Assimp, in the reader worker), and every geometry stage takes these from it.
//
// The mesh core against the Python mesh library trimesh it replaces:
//
// The geometry stages were first written over the Python mesh library trimesh (and scipy's k-d
// tree); `vantorel::mesh` replaces the part of it they use. All functions are deterministic and
// keep the order of what they keep.
// | trimesh / scipy use | mesh core (`src/vantorel/mesh/`) |
// |---|---|
// | `Trimesh(vertices, faces, process=False)` | `TriMesh{vertices, faces}` (`trimesh.h`) |
// | `trimesh.load` (scene or mesh) | `load_scene` (one `SceneNode` per node and mesh, world transforms, shared geometry), `load_mesh` (`scene_io.h`) |
// | default load processing (`process=True`) | `process`: `remove_infinite_values` then `merge_vertices` (`cleanup.h`) |
// | `merge_vertices` (tol.merge 1e-8) | `merge_vertices` |
// | `update_faces(nondegenerate_faces())` | `remove_degenerate_faces` |
// | `update_faces(unique_faces())` | `remove_duplicate_faces` |
// | `remove_infinite_values`, `remove_unreferenced_vertices` | same names |
// | `fill_holes` (3- and 4-edge holes), `fix_normals`, `invert` | same names |
// | `is_watertight`, `is_winding_consistent` | same names (`measures.h`; ours also asks for consistent winding) |
// | `face_adjacency`, `face_adjacency_angles` | `face_adjacency`, `face_adjacency_angles` |
// | `split(only_watertight=False)`, `body_count`, `submesh` | `face_components`, `split_components`, `body_count`, `submesh`, `submeshes` |
// | `bounds`, `extents` | `bounds` (vertices the faces use), `vertex_bounds` |
// | `bounding_box_oriented.primitive.extents` | `oriented_extents` (`oriented_bounds.h`: smallest-volume box over the hull's face directions, rotating calipers in each plane) |
// | `centroid`, `vertices.mean(axis=0)` | `area_centroid`, `vertex_centroid` |
// | `area`, `area_faces`, `face_normals`, `triangles_center` | `area`, `face_areas`, `face_normals`, `face_centroids` |
// | `volume`, `center_mass`, `moment_inertia`, `mass_properties` | `signed_volume`, `mass_properties` (closed meshes, throws), `mass_properties_lenient` |
// | `principal_inertia_components`, `principal_inertia_vectors` | `principal_axes` |
// | `convex_hull` (qhull "QbB Pp Qt") | `convex_hull`, `hull_measures` (`hull.h`, reentrant qhull); `quick_hull` (our own quickhull for small sets that only measure, qhull where its checks fail) |
// | `sample.sample_surface(mesh, n, seed)` | `sample_surface` (`sample.h`, seeded from `SAMPLE_SEED`); `sample_or_vertices` for the stages that fall back to the vertices |
// | `scipy.spatial.cKDTree` | `KdTree` (`kdtree.h`, nanoflann) |
// | `nearest.on_surface`, `ray.intersects_*`, `contains` (rtree under it) | `MeshBvh::closest_point(s)`, `first_hit`, `all_hits`, `contains`, and the faces of two meshes near each other `faces_near` (`proximity.h`, our own BVH) |
// | `apply_transform`, `util.concatenate` | `transformed`, `apply_transform`, `concatenate` |
// | `voxelized(pitch).fill().marching_cubes` | `inertia::solid_voxel_centres`, then `grid_from_centres` and `marching_cubes` (`voxel.h`: six tetrahedra per cube, so always closed; vertices in the cells' own frame, not in index units) |
// | `export` to STL / OBJ, `Scene.export` to GLB | `export_stl` (binary), `export_obj`, `export_glb` (named nodes) |
//
// Where the mesh core differs from trimesh on purpose: `is_watertight` also requires consistent
// winding; `remove_infinite_values` drops the faces on removed vertices (trimesh re-points them at
// vertex 0); a component split does not hole-fill its components; `convex_hull` throws `MeshError`
// on flat or too few points (trimesh retries with joggle) and makes the hull of points spread
// along some axis under a thousandth of their widest spread centred and scaled alike, not in the
// unit box (qhull 8.0 can loop forever on such a sliver scaled axis by axis); `body_count`
// counts face-connected components (trimesh counts vertex-connected ones);
// `mass_properties_lenient` puts the centre of a zero-volume mesh at its area centroid (trimesh:
// the origin); `fix_normals` starts each piece's traversal at its lowest face. Loading goes
// through Assimp in the reader worker: OBJ corners arrive unindexed (welding restores the
// topology, not the file's vertex order), unnamed glTF nodes get Assimp's names, and glTF meshes
// that no node uses are not read.
