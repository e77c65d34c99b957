/*
 * Picks a collision primitive for a mesh by fitting several enclosing shapes and keeping the one
 * of least volume. Each fit returns a Candidate that pairs the record with the volume it is ranked
 * by, and a fit that fails drops out of the contest instead of ending it. The per-part entry point
 * first decides between the whole mesh and its separate bodies, then hands each mesh to the fitter
 * it was given. Nothing is kept between calls.
 */
#include "vantorel/collision/primitive_fit.h"

#include <algorithm>
#include <cmath>

#include "vantorel/collision/bounding_shapes.h"
#include "vantorel/collision/convex_pieces.h"
#include "vantorel/collision/decompose.h"
#include "vantorel/parts/fasteners.h"
#include "vantorel/mesh/euler.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::collision {

using mesh::TriMesh;
using mesh::Vec3;
using models::PrimitiveCollision;

// Bodies are kept by the same rule as the per-body hulls.
static_assert(kMaxComponentPrims == kMaxComponentHulls);

namespace {

constexpr double kPi = 3.141592653589793;

Vec3 translation_of(const Eigen::Matrix4d& transform) { return transform.block<3, 1>(0, 3); }
// Fixed-axis x, y, z angles, so the rotation is rebuilt as Rz * Ry * Rx.
Vec3 rpy_of(const Eigen::Matrix4d& transform) { return mesh::euler_from_matrix_sxyz(transform.block<3, 3>(0, 0)); }

PrimitiveCollision fallback_box(const TriMesh& mesh) {
  const auto box = mesh::bounds(mesh);
  // Extents always have three entries when there are bounds; without bounds
  // the fixed size is chosen and the centre below cannot be had.
  const std::vector<double> extents =
      box ? std::vector<double>{box->extents().x(), box->extents().y(), box->extents().z()}
          : std::vector<double>(3, kFallbackExtent);
  if (!box) throw mesh::MeshError("no primitive fits a mesh without faces");
  // The box stays aligned to the axes, so its centre is the midpoint of the bounds and its
  // rotation is zero.
  return PrimitiveCollision{"box", clamp_extents(extents), (box->min + box->max) / 2.0, Vec3::Zero()};
}

}  // namespace

std::vector<double> clamp_extents(const std::vector<double>& extents) {
  std::vector<double> out;
  out.reserve(extents.size());
  for (double e : extents) out.push_back(std::max(e, kMinExtent));
  return out;
}

Candidate box_fit(const TriMesh& mesh) {
  const OrientedBox box = bounding_box_oriented(mesh);
  const std::vector<double> dims = clamp_extents({box.extents.x(), box.extents.y(), box.extents.z()});
  // Taken from the floored sides, so a flat mesh does not win with a volume of zero: a 1 x 1 sheet
  // scores 0.0002.
  const double volume = dims[0] * dims[1] * dims[2];
  return {PrimitiveCollision{"box", dims, translation_of(box.transform), rpy_of(box.transform)}, volume};
}

std::optional<Candidate> cylinder_fit(const TriMesh& mesh) {
  BoundingCylinder cylinder;
  try {
    cylinder = bounding_cylinder(mesh);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const double r = cylinder.radius;
  const double h = cylinder.height;
  if (!std::isfinite(r) || !std::isfinite(h) || r <= 0.0 || h <= 0.0) return std::nullopt;
  const double volume = kPi * r * r * h;
  // Readers take the dimensions by position: radius first, then full height.
  return Candidate{PrimitiveCollision{"cylinder", {r, h}, translation_of(cylinder.transform), rpy_of(cylinder.transform)},
                   volume};
}

std::optional<Candidate> sphere_fit(const TriMesh& mesh) {
  BoundingSphere sphere;
  try {
    sphere = bounding_sphere(mesh);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const double r = sphere.radius;
  if (!std::isfinite(r) || r <= 0.0) return std::nullopt;
  const double volume = (1.3333333333333333 * kPi) * (r * r * r);
  return Candidate{PrimitiveCollision{"sphere", {r}, sphere.center, Vec3::Zero()}, volume};
}

bool is_round_moments(const Vec3& moments) {
  Vec3 m = moments.cwiseAbs();
  std::sort(m.data(), m.data() + 3);
  // Rejects all-zero moments before the division below.
  if (!(m[2] > 0.0)) return false;
  // A disc has its two equal moments at the low end and a long shaft at the high end, so the
  // smaller gap catches both. For 1, 1.2, 2 the gaps are 0.2 and 0.8, giving 0.2 / 2 = 0.1, which
  // is round.
  const double ratio = std::min(m[1] - m[0], m[2] - m[1]) / m[2];
  return ratio < kRoundMomentTol;
}

bool is_round(const TriMesh& mesh) {
  try {
    return is_round_moments(principal_inertia_components(mesh));
  } catch (const std::exception&) {
    return false;
  }
}

ShapeFits default_shape_fits() { return {box_fit, cylinder_fit, sphere_fit, is_round}; }

PrimitiveCollision fit_primitive(const TriMesh& mesh, bool fast, const ShapeFits& fits) {
  std::vector<Candidate> candidates;
  try {
    candidates.push_back(fits.box(mesh));
  } catch (const std::exception&) {
    // No box; the other fits still run.
  }
  // The roundness test runs only under fast, since the short circuit skips it otherwise.
  if (!fast || fits.round(mesh)) {
    std::optional<Candidate> cylinder = fits.cylinder(mesh);
    std::optional<Candidate> sphere = fits.sphere(mesh);
    // Cylinder goes in before sphere because the order of insertion settles ties.
    if (cylinder) candidates.push_back(std::move(*cylinder));
    if (sphere) candidates.push_back(std::move(*sphere));
  }
  if (candidates.empty()) return fallback_box(mesh);
  // The first of equal volumes wins: box, then cylinder, then sphere.
  const auto best = std::min_element(candidates.begin(), candidates.end(),
                                     [](const Candidate& a, const Candidate& b) { return a.volume < b.volume; });
  return best->primitive;
}

std::vector<PrimitiveCollision> generate_collision_primitives(const models::PartMesh& part,
                                                              std::optional<double> assembly_diag, bool fast,
                                                              const PrimitiveFitter& fit) {
  const TriMesh mesh = mesh::part_trimesh(part);

  const bool whole = parts::is_fastener_name(part.name) || is_small_part(mesh, assembly_diag);
  // Merged parts skip the body count; they may still turn out to hold a single kept body, which
  // the size check below sends to the whole-part fit.
  if (!whole && (!part.merged_from.empty() || mesh::body_count(mesh) > 1)) {
    const std::vector<TriMesh> bodies = kept_components(mesh);
    if (bodies.size() > 1) {
      std::vector<PrimitiveCollision> prims;
      for (const TriMesh& body : bodies) {
        try {
          prims.push_back(fit(body, fast));
        } catch (const std::exception&) {
          // This body gets no primitive; the others keep their order.
        }
      }
      // When every body failed, control falls through to the whole mesh, whose exception, if any,
      // reaches the caller.
      if (!prims.empty()) return prims;
    }
  }
  return {fit(mesh, fast)};
}

}  // namespace vantorel::collision
