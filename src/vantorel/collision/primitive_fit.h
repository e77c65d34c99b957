#pragma once
// Fitted primitive collision shapes: the tightest of an oriented box, a
// minimum-volume cylinder and a bounding sphere for one mesh, and per part
// one primitive, or one per connected body for merged and multi-shell links.
// Records are placed in the frame of the given vertices (assembly world
// frame), never in a link frame.

#include <functional>
#include <optional>
#include <vector>

#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"

namespace vantorel::collision {

// Floor of every box side, metres, so flat parts keep a thickness.
inline constexpr double kMinExtent = 0.0002;
// Roundness ratio strictly below this counts as a solid of revolution.
inline constexpr double kRoundMomentTol = 0.12;
// Most connected bodies, and so most primitives, per part.
inline constexpr std::size_t kMaxComponentPrims = 16;
// Side of the box used when the mesh's extents are unusable, metres.
inline constexpr double kFallbackExtent = 0.01;

// A fitted primitive and its volume in m^3.
struct Candidate {
  models::PrimitiveCollision primitive;
  double volume = 0.0;
};

// The three fits and the roundness test fit_primitive calls; tests replace them.
struct ShapeFits {
  std::function<Candidate(const mesh::TriMesh&)> box;  // may throw
  std::function<std::optional<Candidate>(const mesh::TriMesh&)> cylinder;
  std::function<std::optional<Candidate>(const mesh::TriMesh&)> sphere;
  std::function<bool(const mesh::TriMesh&)> round;
};
// The fits below.
ShapeFits default_shape_fits();

// The enclosing primitive of least volume: the oriented box, and unless
// `fast` (or when the mesh is round) the cylinder and the sphere; ties go to
// box, then cylinder, then sphere. With no candidate, the axis-aligned box of
// the mesh's bounds. Throws mesh::MeshError for a mesh without faces.
models::PrimitiveCollision fit_primitive(const mesh::TriMesh& mesh, bool fast = false,
                                         const ShapeFits& fits = default_shape_fits());

// The oriented box (sides floored at kMinExtent); throws when it cannot be
// taken.
Candidate box_fit(const mesh::TriMesh& mesh);
// The minimum-volume cylinder; nullopt on failure or a radius or height that
// is not finite and positive.
std::optional<Candidate> cylinder_fit(const mesh::TriMesh& mesh);
// The minimal sphere; nullopt on failure or a radius not finite and positive.
std::optional<Candidate> sphere_fit(const mesh::TriMesh& mesh);
// Sorted absolute principal moments m0 <= m1 <= m2 with
// min(m1 - m0, m2 - m1) / m2 < kRoundMomentTol; false when m2 <= 0 or the
// moments cannot be had.
bool is_round(const mesh::TriMesh& mesh);
// The same test on given moments.
bool is_round_moments(const mesh::Vec3& moments);
// Each entry raised to kMinExtent.
std::vector<double> clamp_extents(const std::vector<double>& extents);

// The fit generate_collision_primitives calls per body and for the whole part.
using PrimitiveFitter = std::function<models::PrimitiveCollision(const mesh::TriMesh&, bool fast)>;

// One primitive for a fastener-named part, a part whose bounding-box
// diagonal is at most 0.06 of a positive `assembly_diag`, or a single-shell
// unmerged part; otherwise one per kept connected body (see
// kept_components), skipping bodies whose fit throws, and the whole-part fit
// when fewer than two bodies are kept or every body fit failed. Never empty,
// never more than 16. Throws what the whole-part fit throws.
std::vector<models::PrimitiveCollision> generate_collision_primitives(
    const models::PartMesh& part, std::optional<double> assembly_diag = std::nullopt, bool fast = false,
    const PrimitiveFitter& fit = [](const mesh::TriMesh& m, bool f) { return fit_primitive(m, f); });

}  // namespace vantorel::collision
