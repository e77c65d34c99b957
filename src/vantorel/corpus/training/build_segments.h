#pragma once
// The segmentation dataset: the rigid bodies of a robot (or of a synthetic
// assembly) are welded into the one shell a user would upload, the shell is
// cut into convex fragments by the same fast decomposition segmentation uses
// at inference, and every fragment is labelled with the body most of its
// sample points lie nearest to. One fragment graph per robot, with edges
// labelled same-part or not, goes into <out>/segments/graphs.npz
// (util/npz_records layout), the segmentation network's training input.
//
// The shell is always the voxel remesh of the bodies (surface voxels, filled
// interior, marching cubes): no permissive exact mesh union is at hand, and
// the CAD kernel lives in the reader worker only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "vantorel/collision/segmentation.h"
#include "vantorel/mesh/kdtree.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"
#include "vantorel/util/npz_records.h"

namespace vantorel::corpus::training::segments {

// Face cap of the fused shell: the decomposition's own face budget, so the
// shell reaches it as segmentation's input would at inference.
inline constexpr mesh::Index MONOLITH_MAX_FACES = collision::kSegmentationMaxFaces;
// Surface samples per body and per fragment in the ownership vote.
inline constexpr mesh::Index OWNER_SAMPLES = 300;
// Least share of a fragment's samples its owner must win for it to be kept.
inline constexpr double OWNER_MIN_SHARE = 0.55;
// Nearest other fragments each fragment is joined to.
inline constexpr int K_NEIGHBORS = 4;
// Fewest bodies that make an example.
inline constexpr std::size_t MIN_PARTS = 2;

// Voxel edge of the remesh: the bodies' box diagonal (of the vertices their
// faces use) over 50, or 0.001 m when that is 0 or there is no face.
double fuse_pitch(const std::vector<mesh::TriMesh>& bodies);

// The bodies welded into one connected shell, in their own frame: the
// surface of their filled voxels at fuse_pitch (the box of the shell is the
// bodies' box within about one voxel), capped by cap_faces. nullopt when the
// remesh is not exactly one face-connected body (bodies several voxels apart)
// or cannot be made (no faces, a non-finite vertex).
std::optional<mesh::TriMesh> fuse(const std::vector<mesh::TriMesh>& bodies);

// The mesh decimated towards MONOLITH_MAX_FACES when it has more faces and
// the decimation gives a mesh with faces; otherwise the mesh unchanged.
mesh::TriMesh cap_faces(mesh::TriMesh mesh, const collision::Decimator& decimator = collision::quadric_decimation);

// The points a mesh votes with: OWNER_SAMPLES surface samples seeded from
// `seed`, or its vertices when it has no faces or cannot be sampled.
mesh::Points owner_points(const mesh::TriMesh& mesh, std::uint64_t seed);

// One k-d tree of owner_points per body, in body order; a body with no
// points is represented by the origin.
class OwnerTrees {
 public:
  OwnerTrees(const std::vector<mesh::TriMesh>& bodies, std::uint64_t seed);
  std::size_t size() const { return trees_.size(); }
  const mesh::KdTree& tree(std::size_t body) const { return trees_[body]; }

 private:
  std::vector<mesh::Points> points_;  // the trees keep references into these
  std::vector<mesh::KdTree> trees_;
};

// The body a fragment belongs to (-1 when it gives no points) and the share
// of its points that lie nearest to that body.
struct Vote {
  int owner = -1;
  double share = 0.0;
  bool operator==(const Vote&) const = default;
};

// The vote over a points x bodies distance matrix: each point goes to its
// nearest body (ties to the lowest index), the body with most points wins
// (ties to the lowest index). (-1, 0) for no rows.
Vote vote(const Eigen::MatrixXd& distances);
// The fragment's owner_points voted over the trees.
Vote label_fragment(const mesh::TriMesh& fragment, const OwnerTrees& trees, std::uint64_t seed);
// A vote that keeps its fragment: an owner, winning at least OWNER_MIN_SHARE.
bool keeps_fragment(const Vote& v);

// A fragment as an assembly part with only its name and arrays set.
models::AssemblyPart as_part(const std::string& name, const mesh::TriMesh& fragment);

// The record of labelled fragments (labels parallel to `fragments`, compared
// only for equality and stored unchanged): fields robot, source, robot_id;
// arrays node_points (f2, N x 256 x 3, node clouds seeded from `seed`),
// node_feats (f4, N x 7), frag_label (i8, N), edges (i8, E x 2: each
// fragment joined to its K_NEIGHBORS nearest centres, a < b, sorted),
// same_part (b1, E), edge_feats (f4, E x 3). nullopt for fewer than two
// fragments, fewer than two distinct labels or no edge. Throws
// std::invalid_argument when the label count differs from the fragments'.
std::optional<util::npz::ArrayRecord> graph_from_labeled_fragments(const std::vector<mesh::TriMesh>& fragments,
                                                                   const std::vector<std::int64_t>& labels,
                                                                   const std::string& name, const std::string& source,
                                                                   std::int64_t rid, std::uint64_t seed);

// What one assembly's bodies gave: the record, or nullopt for too few bodies,
// no single shell, fewer fragments than bodies, or what
// graph_from_labeled_fragments refuses; and whether a shell was made (always
// by the voxel remesh).
struct BodiesGraph {
  std::optional<util::npz::ArrayRecord> record;
  bool voxel_shell = false;
};

// Fuses the bodies, cuts the shell with collision::segmentation_fragments
// (`decomposer` in it), labels each fragment by its owner (the body's index)
// and keeps those keeps_fragment accepts, in order.
BodiesGraph graph_from_bodies(const std::vector<mesh::TriMesh>& bodies, const std::string& name,
                              const std::string& source, std::int64_t rid, std::uint64_t seed,
                              const collision::Decomposer& decomposer = collision::decompose_pieces);

// What the drivers call per assembly (bodies, name, source, robot id);
// tests put a cheaper one in.
using BodiesGraphBuilder = std::function<BodiesGraph(const std::vector<mesh::TriMesh>&, const std::string&,
                                                     const std::string&, std::int64_t)>;
// graph_from_bodies with node clouds and votes seeded from the sample seed.
BodiesGraphBuilder default_builder();

// Builds <out_dir>/segments/graphs.npz from the robots under `datasets_root`
// (every source folder build_graphs walks, named alike), at most `limit`
// graphs. The file is rewritten, atomically, after every third graph and at
// the end, so a stopped run keeps every graph up to its last checkpoint.
// Summary: {n_graphs, n_edges, n_same_part, robots_failed, fused_fallback
// (the shells made, all by the voxel remesh), points_per_node}. Throws
// std::runtime_error "no segmentation graphs extracted" without writing when
// no graph is stored.
Json build_segments(const std::filesystem::path& datasets_root, const std::filesystem::path& out_dir,
                    std::optional<std::int64_t> limit = std::nullopt,
                    const BodiesGraphBuilder& builder = default_builder());

// The same from `n` synthetic assemblies of seeds seed, seed + 1, ... named
// synthetic_0000, ...: fused and decomposed with `coacd` (a checkpoint after
// every tenth graph), or their labelled primitives taken as the fragments
// without (written once). Summary without fused_fallback. Throws
// std::runtime_error "no synthetic segmentation graphs extracted" without
// writing when no graph is stored (n <= 0 included).
Json build_segments_synthetic(std::int64_t n, const std::filesystem::path& out_dir, std::uint64_t seed = 0,
                              bool coacd = true, const BodiesGraphBuilder& builder = default_builder());

// The command vantorel-segments.
int segments_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::corpus::training::segments
