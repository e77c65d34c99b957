#pragma once
// The three producers of a part's convex collision pieces: one hull of the
// whole mesh, one hull per connected body, or an approximate convex
// decomposition. Each returns pieces in the order their files are numbered;
// each piece is a self-contained mesh (its faces index its own vertices).
// Producers keep no state and never change the mesh they are given.

#include <vector>

#include "vantorel/collision/decimation.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::collision {

// One convex piece, in the frame and units of the mesh it came from.
using Piece = mesh::TriMesh;
using PieceList = std::vector<Piece>;

// Most pieces component_hull_pieces returns.
inline constexpr std::size_t kMaxComponentHulls = 16;
// Face budget of the decomposition's input.
inline constexpr mesh::Index kDecompositionMaxFaces = 6000;
// Fewest vertices a connected body needs to count as a body of its own.
inline constexpr mesh::Index kMinComponentVertices = 4;
// A body's hull thinner than this fraction of its diagonal is flat: it gets
// no piece of its own (its single-precision file would hold a flat hull).
inline constexpr double kFlatHullFraction = 1e-6;

// The hull of the whole mesh as the one piece. Throws mesh::MeshError when
// it has no hull (fewer than 4 points, flat).
PieceList hull_pieces(const mesh::TriMesh& mesh);

// The connected bodies with at least 4 vertices, at most 16 of them (the 16
// of largest hull volume, largest first, ties in split order, when there are
// more; otherwise split order). Returns one hull per body, skipping a body
// whose hull fails; when no body or no hull is left, the whole-mesh hull.
// Throws when a ranking hull or the whole-mesh hull fails.
PieceList component_hull_pieces(const mesh::TriMesh& mesh);

// The connected bodies as component_hull_pieces keeps them (vertex filter,
// cap and ranking), without taking their hulls; empty when the split fails.
// Throws when a ranking hull fails.
std::vector<mesh::TriMesh> kept_components(const mesh::TriMesh& mesh);

// The approximate convex decomposition (convex_decomposition.h) with the
// given piece cap and threshold, of the input decimated to 6000 faces first
// when it has more (a failed or empty decimation keeps the input). A mesh
// with fewer than 4 vertices or 4 faces gives no piece. Decomposition
// errors go to the caller.
PieceList coacd_pieces(const mesh::TriMesh& mesh, int max_pieces, double threshold,
                       const Decimator& decimator = quadric_decimation);

}  // namespace vantorel::collision
