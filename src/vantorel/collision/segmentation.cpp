/*
 * Brings a mesh within its face budget, hands it to the decomposer and passes on the non-empty
 * parts, turning a mesh that is too small or a thrown std::exception into an empty list.
 */
#include "vantorel/collision/segmentation.h"

#include <optional>

namespace vantorel::collision {

using mesh::TriMesh;

std::vector<TriMesh> decompose_pieces(const TriMesh& mesh, const DecompositionSettings& settings) {
  return decompose_convex(mesh, settings).pieces;
}

std::vector<TriMesh> segmentation_fragments(const TriMesh& mesh, mesh::Index max_faces, const Decimator& decimator,
                                            const Decomposer& decomposer) {
  const std::optional<TriMesh> decimated = decimate_over_budget(mesh, max_faces, decimator);
  // Refers to the optional's content or to the caller's mesh without a copy, so `decimated` has to
  // outlive `work`.
  const TriMesh& work = decimated ? *decimated : mesh;
  if (work.num_vertices() < 4 || work.num_faces() < 4) return {};
  std::vector<TriMesh> parts;
  try {
    parts = decomposer(work, SEG_COACD);
  } catch (const std::exception&) {
    return {};
  }
  std::vector<TriMesh> fragments;
  for (TriMesh& part : parts) {
    if (part.num_vertices() == 0 || part.num_faces() == 0) continue;
    fragments.push_back(std::move(part));
  }
  return fragments;
}

}  // namespace vantorel::collision
