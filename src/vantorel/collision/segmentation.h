#pragma once
// Over-segmentation of one fused mesh into small convex fragments, the first
// step of monolith segmentation and of building its training sets; both use
// SEG_COACD so fragments look alike in training and at inference.

#include <functional>
#include <vector>

#include "vantorel/collision/convex_decomposition.h"
#include "vantorel/collision/decimation.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::collision {

// The fast decomposition settings of segmentation.
inline constexpr DecompositionSettings SEG_COACD{
    .threshold = 0.08,
    .max_convex_hull = 24,
    .preprocess_resolution = 30,
    .mcts_iterations = 60,
    .mcts_max_depth = 2,
    .mcts_nodes = 12,
};

inline constexpr mesh::Index kSegmentationMaxFaces = 1500;

// The decomposition segmentation_fragments runs; tests replace it.
using Decomposer = std::function<std::vector<mesh::TriMesh>(const mesh::TriMesh&, const DecompositionSettings&)>;
std::vector<mesh::TriMesh> decompose_pieces(const mesh::TriMesh& mesh, const DecompositionSettings& settings);

// Convex fragments of `mesh` (decimated to `max_faces` first when it has
// more; a failed or empty decimation keeps the input), in the
// decomposition's order, each with at least one vertex and one face. Empty
// when the mesh to decompose has fewer than 4 vertices or 4 faces, or when
// the decomposition fails.
std::vector<mesh::TriMesh> segmentation_fragments(const mesh::TriMesh& mesh,
                                                  mesh::Index max_faces = kSegmentationMaxFaces,
                                                  const Decimator& decimator = quadric_decimation,
                                                  const Decomposer& decomposer = decompose_pieces);

}  // namespace vantorel::collision
