#include "vantorel/ingest/dedupe.h"

#include <cstdint>
#include <limits>
#include <map>
#include <utility>

#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/units.h"

namespace vantorel::ingest {
namespace {

using models::AssemblyPart;
using models::Vec3;

// Per-axis size of the vertices' bounding box; NaN on every axis when any
// coordinate is NaN, so that no comparison with it holds.
Vec3 vertex_extents(const models::Vertices& v) {
  // One pass; a NaN coordinate shows as NaN in its axis' bounds.
  const auto box = mesh::vertex_bounds(v);
  if (!box || box->min.hasNaN() || box->max.hasNaN()) return Vec3::Constant(std::numeric_limits<double>::quiet_NaN());
  return box->extents();
}

bool is_thin(const models::Vertices& v, double min_thickness) {
  // `<` is false for NaN: a part with a NaN coordinate is never thin.
  return vertex_extents(v).minCoeff() < min_thickness;
}

bool has_geometry(const models::PartMesh& mesh) { return mesh.vertices.rows() > 0 && mesh.num_triangles() > 0; }

struct Signature {
  Vec3 centroid;
  Vec3 extents;
};

}  // namespace

FilterResult drop_degenerate_solids(std::vector<AssemblyPart> parts, double min_thickness) {
  enum class Body { kNoGeometry, kThin, kSolid };
  std::vector<Body> bodies;
  bodies.reserve(parts.size());
  bool any_solid = false;
  for (const auto& part : parts) {
    const Body body = !has_geometry(part.mesh)       ? Body::kNoGeometry
                      : is_thin(part.mesh.vertices, min_thickness) ? Body::kThin
                                                    : Body::kSolid;
    any_solid = any_solid || body == Body::kSolid;
    bodies.push_back(body);
  }
  // Nothing but thin bodies: keep them rather than lose the whole input.
  const Body thinnest_kept = any_solid ? Body::kSolid : Body::kThin;
  FilterResult result;
  result.kept.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (bodies[i] == Body::kSolid || bodies[i] == thinnest_kept) result.kept.push_back(std::move(parts[i]));
    else result.dropped.push_back(parts[i].mesh.name);
  }
  return result;
}

FilterResult drop_coincident_duplicates(std::vector<AssemblyPart> parts, const DuplicateTolerances& tolerances) {
  FilterResult result;
  result.kept.reserve(parts.size());
  // Recorded signatures grouped by (vertex count, face count): only parts with
  // both counts equal can match, and each group keeps recording order, so the
  // first match is the same as in a scan of every signature.
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<Signature>> recorded;
  for (auto& part : parts) {
    const auto& v = part.mesh.vertices;
    if (v.rows() == 0) {
      result.kept.push_back(std::move(part));
      continue;
    }
    const Signature sig{v.colwise().mean().transpose(), vertex_extents(v)};
    auto& same_counts = recorded[{v.rows(), part.mesh.num_triangles()}];
    bool duplicate = false;
    for (const auto& other : same_counts) {
      if ((sig.centroid - other.centroid).norm() < tolerances.centroid_tol &&
          (sig.extents - other.extents).norm() < tolerances.bbox_tol) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) {
      result.dropped.push_back(part.mesh.name);
    } else {
      same_counts.push_back(sig);
      result.kept.push_back(std::move(part));
    }
  }
  return result;
}

double size_tolerance_scale(const std::vector<AssemblyPart>& parts) {
  const double diagonal = mesh::_combined_diagonal(parts);
  const double smallest = mesh::PLAUSIBLE_SIZE_M.first;
  // `<` is false for NaN: an unmeasurable assembly keeps the plain lengths.
  if (!(diagonal > 0.0) || !(diagonal < smallest)) return 1.0;
  return diagonal / smallest;
}

}  // namespace vantorel::ingest
