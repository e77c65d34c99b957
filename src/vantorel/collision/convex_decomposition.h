#pragma once
// Approximate convex decomposition of our own. A piece's concavity is the
// larger of how deep its surface lies inside its own convex hull (the largest
// distance from a surface point to the hull's boundary) and, for a watertight
// input, how far the hull reaches away from the solid (across a hole or a
// notch). Both count in the decomposition's normalised unit, half the largest
// side of the input's bounding box (the input scaled uniformly so that side
// spans 2), the scale CoACD measures in, so a threshold tuned for it means the
// same depth here. The most concave piece is cut by the plane that leaves the
// least concavity on either side, found among axis-aligned and principal-axis
// planes (optionally looking further cuts ahead), until every piece is under
// the threshold or the piece budget is spent; touching pieces whose union
// stays under the threshold are then joined again. Each piece is replaced by
// its convex hull. Cuts clip the real triangles, so the hulls together cover
// the input. Deterministic under the sample seed.

#include <atomic>
#include <stdexcept>
#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::collision {

// Named after the settings of the decomposition library the pipeline was
// first written against; the note at the end of this header maps each here.
struct DecompositionSettings {
  // Stop splitting a piece once its concavity is at most this, in the
  // normalised unit (half the largest bounding-box side).
  double threshold = 0.05;
  // Most pieces; 0 or less means no cap of the caller's (kMaxPiecesBound
  // still applies).
  int max_convex_hull = -1;
  // Surface samples probing concavity: this value squared.
  int preprocess_resolution = 50;
  // Candidate planes scored per cut.
  int mcts_iterations = 150;
  // 1 scores a cut by the two pieces it leaves; each level more also scores
  // the best next cut of a piece still above the threshold.
  int mcts_max_depth = 3;
  // Best candidates that the look-ahead re-scores.
  int mcts_nodes = 20;
};

// Bound on the pieces of one decomposition whatever the settings say.
inline constexpr int kMaxPiecesBound = 512;

struct Decomposition {
  std::vector<mesh::TriMesh> pieces;  // convex hulls, in cut-tree order
  std::vector<double> concavity;      // per piece, before its hull was taken, in the normalised unit
};

// Throws mesh::MeshError for a mesh without faces, of zero size or flat (no
// hull), and std::invalid_argument for a threshold that is negative or not
// finite or a resolution, iteration, depth or node count below 1.
Decomposition decompose_convex(const mesh::TriMesh& mesh, const DecompositionSettings& settings = {});

// How many point sets this process's decompositions have measured (a hull
// built for each), for telling work done twice from work shared: a
// decomposition measures the same sets at any thread count, unless the
// piece cap ends it with leaves cut ahead whose turn never came.
std::size_t decomposition_sets_measured();

// What decompose_convex throws when the stop of its thread is set.
class DecompositionStopped : public std::runtime_error {
 public:
  DecompositionStopped() : std::runtime_error("the decomposition was stopped") {}
};
// While alive, decompose_convex on this thread ends between its cuts once
// `stop` is set (the cuts under way end first), throwing
// DecompositionStopped: for work begun ahead that its caller may find it no
// longer needs. Scopes nest; the innermost holds.
class DecompositionStop {
 public:
  explicit DecompositionStop(const std::atomic<bool>& stop);
  ~DecompositionStop();
  DecompositionStop(const DecompositionStop&) = delete;
  DecompositionStop& operator=(const DecompositionStop&) = delete;

 private:
  const std::atomic<bool>* outer_;
};

}  // namespace vantorel::collision

// The module at large (its place in the map, its rules and what it leans on):
//
// How our decomposition relates to CoACD:
//
// The collision stage was first written against the CoACD decomposition library, which Debian does
// not package; `collision/convex_decomposition` is our own, built on the idea behind such tools. A
// piece's concavity is the larger of two distances, each in halves of the longest side of the
// input's bounding box (the input scaled uniformly so that side spans 2, the unit CoACD's
// thresholds count in): how deep the piece's surface (its clipped triangles' vertices and seeded
// surface samples) lies inside the piece's convex hull, and, for a watertight input, how far the
// hull reaches from the solid (hull face points looked up in a voxel distance field of the solid,
// `solid_field`), which catches a hull bridging a hole or a notch. The most concave piece is cut
// by the plane that leaves the least concavity on either side (scored on a 128-point subsample of
// the piece): candidates lie across the world axes and the piece's principal axes, at evenly
// spaced positions and through its deepest point, then at finer offsets around the best of those;
// cuts clip the real triangles, so the hulls together cover the input. Splitting stops when every
// piece is at or under the threshold, no cut is found, or the piece budget is spent. Over-cut
// pieces are then joined again: the touching pair whose union is least concave first, while the
// union stays within the threshold. Candidates are measured by `mesh::quick_hull`; each piece
// written is one qhull hull of its vertices (`mesh/hull.h`), in cut-tree order. Deterministic
// under the sample seed.
// | setting (CoACD name) | collision default | `SEG_COACD` | what it does here |
// |---|---|---|---|
// | `threshold` | 0.05 (the caller's) | 0.08 | stop splitting a piece at or under this concavity (in halves of the input's longest bounding-box side, the decomposition's normalised unit) |
// | `max_convex_hull` | 32 (the caller's `max_pieces`) | 24 | most pieces; 0 or less means no cap of the caller's (an internal bound of 512 stays) |
// | `preprocess_resolution` | 50 | 30 | voxels along the longest side of the solid-distance grid; the surface sample count is its square |
// | `mcts_iterations` | 150 | 60 | candidate planes scored per cut: half on the even grid, half at finer offsets around the best grid planes |
// | `mcts_max_depth` | 3 | 2 | 1 scores a cut by the two pieces it leaves; each level more lets the best candidates be re-scored by the best next cut (on a smaller sample and budget) of a piece still above the threshold |
// | `mcts_nodes` | 20 | 12 | at most this many of the best candidates are re-scored by that look-ahead (only those within 1.5 times the best score) |
//
// The decomposition input is first decimated to 6000 faces (segmentation: its face budget) by
// `meshopt_simplify`. Where the collision stage differs from its reference on purpose: collision
// file names go through `util::safe_file_stem`; the piece cache holds at most 256 entries (least
// recently used dropped) and stores how the pieces were made, so a hit after a fallback reports
// "convex_hull", not the strategy. The decimation guard counts a mesh as sealed when every edge
// lies in exactly two faces, whatever the winding (not the mesh core's `is_watertight`, which also
// asks for consistent winding). Enclosing shapes are our own (`bounding_shapes`: least-volume box
// over hull-face orientations, cylinder axes from hull normals, principal axes and an even spread
// refined by pattern search, Welzl's minimal sphere).
