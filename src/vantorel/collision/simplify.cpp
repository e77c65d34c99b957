#include "vantorel/collision/simplify.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

#include "vantorel/mesh/measures.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/pytext.h"

namespace vantorel::collision {

using mesh::TriMesh;

namespace {

const models::Faces& part_faces(const models::PartMesh& part) {
  static const models::Faces kNoFaces(0, 3);
  return part.faces ? *part.faces : kNoFaces;
}

// Sealed as the guard means it: every edge is shared by exactly two faces,
// whatever the faces' winding (a closed mesh with a flipped face is still a
// solid that the mass properties can use once its normals are fixed). Each
// adjacent pair accounts for two of the 3F edge uses.
bool edges_closed(const TriMesh& mesh) {
  return mesh.num_faces() > 0 && 2 * mesh::face_adjacency(mesh).faces.rows() == 3 * mesh.num_faces();
}

std::optional<DecimatedArrays> decimate_guarded(const models::Vertices& vertices, const models::Faces& faces,
                                                std::int64_t target, bool keep_sealed,
                                                const Decimator& decimator) {
  // Any failure of the decimation or of the measures on it means "no
  // usable reduction": callers keep the mesh they had.
  try {
    TriMesh input{vertices, faces};
    const bool was_watertight = keep_sealed && edges_closed(input);
    std::optional<TriMesh> result = decimator(input, target);
    if (!result || result->num_faces() == 0) return std::nullopt;
    if (was_watertight && !edges_closed(*result)) return std::nullopt;
    if (result->num_faces() >= faces.rows()) return std::nullopt;
    return DecimatedArrays{std::move(result->vertices), std::move(result->faces)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::int64_t ratio_target(std::int64_t n, std::int64_t max_faces, double ratio) {
  const double product = static_cast<double>(n) * ratio;
  if (!std::isfinite(product)) {
    throw std::invalid_argument("simplification ratio gives no face count: " + util::float_repr(ratio));
  }
  const double truncated = std::trunc(product);
  // Beyond +-9e18 the floor or the cap decides anyway.
  const double clamped = std::clamp(truncated, -9.0e18, 9.0e18);
  const auto kept = static_cast<std::int64_t>(clamped);
  return std::min(max_faces, std::max(kTargetFloor, kept));
}

void record(SimplifyReport& report, const models::PartMesh& part, std::int64_t before, std::int64_t after) {
  report.faces_before += before;
  report.faces_after += after;
  report.simplified.push_back(part.name);
}

}  // namespace

std::string SimplifyReport::summary() const {
  if (simplified.empty()) return "no meshes needed simplification";
  return "simplified " + std::to_string(simplified.size()) + " mesh(es): " + std::to_string(faces_before) +
         " -> " + std::to_string(faces_after) + " faces";
}

std::optional<DecimatedArrays> decimate(const models::Vertices& vertices, const models::Faces& faces,
                                        std::int64_t target, const Decimator& decimator) {
  return decimate_guarded(vertices, faces, target, true, decimator);
}

std::optional<DecimatedArrays> decimate_display(const models::Vertices& vertices, const models::Faces& faces,
                                                std::int64_t target, const Decimator& decimator) {
  return decimate_guarded(vertices, faces, target, false, decimator);
}

namespace {

// The loop both passes share: parts above the budget are decimated toward
// `target(n)` faces by `reduce`, and `keep` stores an accepted result. With
// `at_once`, every part is decimated on the shared pool first (the parts
// are read only) and the results kept in part order.
template <typename Target, typename Reduce, typename Keep>
SimplifyReport simplify_each(std::vector<models::AssemblyPart>& parts, std::int64_t max_faces, Target target,
                             Reduce reduce, Keep keep, bool at_once = false) {
  SimplifyReport report;
  std::vector<std::optional<DecimatedArrays>> done(at_once ? parts.size() : 0);
  if (at_once) {
    util::parallel_for(parts.size(), [&](std::size_t i) {
      const models::PartMesh& pm = parts[i].mesh;
      const models::Faces& faces = part_faces(pm);
      if (faces.rows() > max_faces) done[i] = reduce(pm.vertices, faces, target(faces.rows()));
    });
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    models::PartMesh& pm = parts[i].mesh;
    const models::Faces& faces = part_faces(pm);
    const std::int64_t n = faces.rows();
    if (n <= max_faces) continue;
    auto result = at_once ? std::move(done[i]) : reduce(pm.vertices, faces, target(n));
    if (!result) continue;
    record(report, pm, n, result->second.rows());
    keep(pm, std::move(*result));
  }
  return report;
}

}  // namespace

SimplifyReport simplify_part_meshes(std::vector<models::AssemblyPart>& parts, std::int64_t max_faces, double ratio,
                                    const Decimator& decimator) {
  return simplify_each(
      parts, max_faces, [&](std::int64_t n) { return ratio_target(n, max_faces, ratio); },
      [&](const models::Vertices& v, const models::Faces& f, std::int64_t t) { return decimate(v, f, t, decimator); },
      [](models::PartMesh& pm, DecimatedArrays result) {
        pm.vertices = std::move(result.first);
        pm.faces = std::move(result.second);
        pm.is_watertight = std::nullopt;
      });
}

SimplifyReport build_display_meshes(std::vector<models::AssemblyPart>& parts, std::int64_t max_faces,
                                    const Decimator& decimator) {
  return simplify_each(
      parts, max_faces, [&](std::int64_t) { return max_faces; },
      [&](const models::Vertices& v, const models::Faces& f, std::int64_t t) {
        return decimate_display(v, f, t, decimator);
      },
      [](models::PartMesh& pm, DecimatedArrays result) {
        pm.visual_vertices = std::move(result.first);
        pm.visual_faces = std::move(result.second);
      },
      true);
}

}  // namespace vantorel::collision
