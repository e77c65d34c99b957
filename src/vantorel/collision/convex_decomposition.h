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

#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::collision {

// Named after the settings of the decomposition library the pipeline was
// first written against; docs/architecture.md says how each maps here.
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

}  // namespace vantorel::collision
