#include "vantorel/ingest/dedupe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/trimesh.h"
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

// A part's vertex and face counts and its centroid's grid cell.
struct CellKey {
  std::int64_t vertices, faces, x, y, z;
  bool operator==(const CellKey&) const = default;
};
struct CellKeyHash {
  std::size_t operator()(const CellKey& k) const {
    static_assert(sizeof(CellKey) == 5 * sizeof(std::uint64_t));
    return static_cast<std::size_t>(mesh::words_fingerprint(&k, 5, 0));
  }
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
  // Only parts with equal vertex and face counts can match, and a match is
  // any recorded signature near enough: recorded signatures are grouped by
  // the counts and by a grid cell of their centroid twice the tolerance
  // wide, so a part is compared with the 27 cells around its own, where
  // every centroid within the tolerance lies. A thousand copies of one
  // fastener are then not compared each with every other.
  const double cell = 2.0 * tolerances.centroid_tol;
  // Below this tolerance a distance whose squares underflow reads 0 and
  // matches from further than the next cell: such tolerances scan.
  constexpr double kLeastGriddedTolerance = 1e-150;
  const bool gridded = std::isfinite(cell) && tolerances.centroid_tol >= kLeastGriddedTolerance;
  // Past this a cell number no longer tells neighbours apart.
  constexpr double kLargestCell = 0x1p50;
  std::vector<Signature> recorded;
  // By counts: every recorded part, and those off the grid.
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> all, ungridded;
  std::unordered_map<CellKey, std::vector<std::size_t>, CellKeyHash> cells;
  const auto near = [&](const Signature& sig, const std::vector<std::size_t>& candidates) {
    return std::any_of(candidates.begin(), candidates.end(), [&](std::size_t k) {
      const Signature& other = recorded[k];
      return (sig.centroid - other.centroid).norm() < tolerances.centroid_tol &&
             (sig.extents - other.extents).norm() < tolerances.bbox_tol;
    });
  };
  for (auto& part : parts) {
    const auto& v = part.mesh.vertices;
    if (v.rows() == 0) {
      result.kept.push_back(std::move(part));
      continue;
    }
    const Signature sig{v.colwise().mean().transpose(), vertex_extents(v)};
    const std::pair<std::int64_t, std::int64_t> counts{v.rows(), part.mesh.num_triangles()};
    std::optional<CellKey> key;
    if (gridded) {
      const Vec3 at = (sig.centroid / cell).array().floor();
      if (at.allFinite() && at.cwiseAbs().maxCoeff() < kLargestCell) {
        key = CellKey{counts.first, counts.second, static_cast<std::int64_t>(at.x()), static_cast<std::int64_t>(at.y()),
                      static_cast<std::int64_t>(at.z())};
      }
    }
    bool duplicate = false;
    if (!key) {
      // Off the grid (or no grid): compared with every part of its counts.
      if (const auto a = all.find(counts); a != all.end()) duplicate = near(sig, a->second);
    } else if (const auto u = ungridded.find(counts); u != ungridded.end()) {
      duplicate = near(sig, u->second);
    }
    if (key && !duplicate) {
      for (std::int64_t dx = -1; dx <= 1 && !duplicate; ++dx) {
        for (std::int64_t dy = -1; dy <= 1 && !duplicate; ++dy) {
          for (std::int64_t dz = -1; dz <= 1 && !duplicate; ++dz) {
            const auto c = cells.find({key->vertices, key->faces, key->x + dx, key->y + dy, key->z + dz});
            if (c != cells.end()) duplicate = near(sig, c->second);
          }
        }
      }
    }
    if (duplicate) {
      result.dropped.push_back(part.mesh.name);
      continue;
    }
    recorded.push_back(sig);
    const std::size_t at = recorded.size() - 1;
    all[counts].push_back(at);
    // A part off the grid is one every later part of its counts looks at.
    if (key) {
      cells[*key].push_back(at);
    } else {
      ungridded[counts].push_back(at);
    }
    result.kept.push_back(std::move(part));
  }
  return result;
}

double size_tolerance_scale(const std::vector<AssemblyPart>& parts) {
  const double diagonal = mesh::combined_diagonal(parts);
  const double smallest = mesh::PLAUSIBLE_SIZE_M.first;
  // `<` is false for NaN: an unmeasurable assembly keeps the plain lengths.
  if (!(diagonal > 0.0) || !(diagonal < smallest)) return 1.0;
  return diagonal / smallest;
}

}  // namespace vantorel::ingest
