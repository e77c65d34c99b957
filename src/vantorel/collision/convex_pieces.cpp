#include "vantorel/collision/convex_pieces.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "vantorel/collision/convex_decomposition.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::collision {

using mesh::TriMesh;

PieceList hull_pieces(const TriMesh& mesh) { return {mesh::convex_hull(mesh)}; }

std::vector<TriMesh> kept_components(const TriMesh& mesh) {
  std::vector<TriMesh> bodies;
  try {
    bodies = mesh::split_components(mesh);
  } catch (const std::exception&) {
    return {};
  }
  std::erase_if(bodies, [](const TriMesh& b) { return b.num_vertices() < kMinComponentVertices; });
  if (bodies.size() <= kMaxComponentHulls) return bodies;

  // Too many bodies: keep the largest by hull volume, ties in split order.
  std::vector<double> volume(bodies.size());
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    volume[i] = std::abs(mesh::hull_measures(bodies[i].vertices).volume);
  }
  std::vector<std::size_t> order(bodies.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return volume[a] > volume[b]; });
  std::vector<TriMesh> kept;
  kept.reserve(kMaxComponentHulls);
  for (std::size_t i = 0; i < kMaxComponentHulls; ++i) kept.push_back(std::move(bodies[order[i]]));
  return kept;
}

namespace {

// A hull thinner than a millionth of its size: flat once its file stores
// single-precision coordinates, and simulators refuse flat hulls. For a thin
// convex body twice its volume over its surface area is its thickness.
bool is_flat_hull(const TriMesh& hull) {
  const double area = mesh::area(hull);
  const double size = (hull.vertices.colwise().maxCoeff() - hull.vertices.colwise().minCoeff()).norm();
  return area <= 0.0 || 2.0 * std::abs(mesh::signed_volume(hull)) / area < kFlatHullFraction * size;
}

}  // namespace

PieceList component_hull_pieces(const TriMesh& mesh) {
  const std::vector<TriMesh> bodies = kept_components(mesh);
  PieceList pieces;
  for (const TriMesh& body : bodies) {
    try {
      TriMesh hull = mesh::convex_hull(body);
      if (!is_flat_hull(hull)) pieces.push_back(std::move(hull));
    } catch (const std::exception&) {
      // A flat or tiny body gets no hull of its own.
    }
  }
  if (pieces.empty()) return hull_pieces(mesh);
  return pieces;
}

PieceList coacd_pieces(const TriMesh& mesh, int max_pieces, double threshold, const Decimator& decimator) {
  const std::optional<TriMesh> decimated = decimate_over_budget(mesh, kDecompositionMaxFaces, decimator);
  const TriMesh& work = decimated ? *decimated : mesh;
  if (work.num_vertices() < 4 || work.num_faces() < 4) return {};
  DecompositionSettings settings;
  settings.threshold = threshold;
  settings.max_convex_hull = max_pieces;
  return decompose_convex(work, settings).pieces;
}

}  // namespace vantorel::collision
