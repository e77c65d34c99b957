#pragma once
// The B-Rep joint classifier: joint kind, axis, origin and limits of one
// parent -> child contact edge read from the exact cylinder and plane faces
// that STEP/IGES solids carry. A shaft coaxial with a bore, a rod sliding in a
// barrel, a press-fitted pivot, a slider between planar walls or a cylinder
// passing through the contact point each give a joint; where the faces say
// nothing clear there is no answer.
//
// Everything is in the assembly world frame, metres and radians. All
// functions are pure: they read the parts and features they are given and
// change nothing. Face directions carry no meaningful sign; fits align every
// face to a seed face first, and a revolute axis keeps the sign its fit gives.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "vantorel/models.h"

namespace vantorel::joints {

// Confidence of a plain press fit.
inline constexpr double kPressFitConfidence = 0.95;
// Faces further than this (degrees) from the seed face leave the axis fit.
inline constexpr double kAxisOutlierDeg = 12.0;
// A fitted axis within this angle (degrees, inclusive) of a principal axis of
// the child is replaced by that principal axis.
inline constexpr double kPrincipalSnapDeg = 3.0;
// A press-fitted pair is a pivot only when the two parts together reach this
// fraction of the largest part's bounding-box volume.
inline constexpr double kPivotMinVolumeFraction = 0.02;
// Largest relative radius difference of a parent cylinder that can mate with
// a child cylinder.
inline constexpr double kMatingRadiusTol = 0.6;
// Two plane normals are parallel when |cos| reaches this: cos(5 degrees).
extern const double kParallelCos;
// Largest distance (m) of a child face's point from the parent face's plane.
inline constexpr double kCoincidentTol = 0.0006;
// Largest distance (m) between the points of two mating faces.
inline constexpr double kNearTol = 0.05;

// ---------------------------------------------------------------------------
// The classifier. Rules, first answer wins: telescoping tube (0.88), coaxial
// running fit (0.9), press fit read as servo output (0.9), structural pivot
// (0.82) or rigid press fit (fixed, 0.95), mating planar walls (0.85), a
// child cylinder through the contact point (0.8). Sources start with "brep:".
//
// `interface_xyz` is the edge's contact point. `assembly_max_volume` is the
// bounding-box volume (m^3) of the assembly's largest part; without it a
// press fit is never read as a structural pivot. Returns nullopt when the
// child has no B-Rep features or no rule gives a clear signal.
std::optional<models::JointPrediction> classify_brep(const models::AssemblyPart& parent_part,
                                                     const models::AssemblyPart& child_part,
                                                     const models::Vec3& interface_xyz,
                                                     std::optional<double> assembly_max_volume = std::nullopt);

// ---------------------------------------------------------------------------
// Helpers shared with other stages (priors, wheels, simulation repair).

// True when the part name says linear motion (rams, pistons, rails, sliders,
// lead screws, dampers, struts, ...). Case-insensitive search; an empty name
// never matches. The two-name form is true when either name matches.
bool name_is_linear(std::string_view name);
bool name_is_linear(std::string_view first, std::string_view second);

// `v` divided by its norm when that exceeds 1e-12; otherwise (zero, tiny or
// NaN norm) `v` unchanged.
models::Vec3 unit(const models::Vec3& v);

struct AxisFit {
  models::Vec3 axis;    // unit, signed like the seed's direction
  models::Vec3 origin;  // area-weighted mean of the kept faces' axis origins
};

// Robust axis of a face family: faces more than kAxisOutlierDeg off the seed
// are dropped, the direction is a total-least-squares fit of the others'
// seed-aligned directions weighted by area, the origin their area-weighted
// mean axis origin. An empty list gives the seed's own unit axis and origin.
AxisFit average_axis(const std::vector<models::CylinderFeature>& cylinders,
                     const models::CylinderFeature& seed);

// The part's principal axes as unit vectors. From the inertia of the closed
// mesh (its convex hull when it is not watertight): three axes, ascending
// principal moment. When inertia cannot be used, the vertices' principal
// directions, largest spread first (empty for fewer than 3 usable vertices).
std::vector<models::Vec3> principal_axes(const models::PartMesh& part_mesh);

// ---------------------------------------------------------------------------
// The classifier's building blocks, exposed for tests.
namespace detail {

// `v` turned so that its largest-magnitude component (the first of equal
// ones) is positive: decompositions leave eigenvector signs free, and this
// makes them the same on every run and platform.
models::Vec3 canonical_sign(const models::Vec3& v);

// Coaxial face family and axis fit.
struct AlignedDirs {
  std::vector<models::Vec3> dirs;     // unit, turned to agree with the seed axis
  std::vector<double> areas;          // clamped below at 1e-12
  std::vector<models::Vec3> origins;  // axis origins
};
AlignedDirs aligned_dirs(const std::vector<models::CylinderFeature>& cylinders,
                         const models::Vec3& seed_axis);
// Unit principal direction of sum(area * d d^T), signed towards `seed_axis`;
// `seed_axis` unchanged when the decomposition fails.
models::Vec3 tls_axis(const std::vector<models::Vec3>& dirs, const std::vector<double>& areas,
                      const models::Vec3& seed_axis);
// The faces of `features` coaxial with `seed`, in list order; [seed] when
// there are none or `features` is absent. Never empty.
std::vector<models::CylinderFeature> coaxial_family(const models::BRepFeatures* features,
                                                    const models::CylinderFeature& seed);

// Principal axes and snapping.
std::vector<models::Vec3> vertex_pca_axes(const models::Vertices& vertices);
// The principal axis nearest in angle to the unit `axis`, signed like it,
// when within kPrincipalSnapDeg; otherwise `axis` unchanged.
models::Vec3 snap_to_principal(const models::Vec3& axis, const models::PartMesh& part_mesh);

// Coaxial pair tests.
double axis_extent(const models::Vertices& vertices, const models::Vec3& axis_origin,
                   const models::Vec3& axis_dir);
double bbox_volume_part(const models::AssemblyPart& part);
bool is_telescoping(const models::CylinderFeature& child_cyl, const models::CylinderFeature& parent_cyl,
                    const models::AssemblyPart& child_part, const models::AssemblyPart& parent_part);
bool servo_drives_structural(const models::AssemblyPart& parent_part, const models::AssemblyPart& child_part);
bool press_is_structural_pivot(const models::AssemblyPart& parent_part, const models::AssemblyPart& child_part,
                               std::optional<double> assembly_max_volume);
bool has_mating_shaft(const models::BRepFeatures* parent_brep, const models::CylinderFeature& child_cyl);

// Mating planar walls.
struct PlaneArrays {
  models::Vertices normals;  // k x 3, unit (a normal of norm <= 1e-12 stays as given)
  models::Vertices points;   // k x 3
};
PlaneArrays plane_arrays(const std::vector<models::PlaneFeature>& planes);
// Unit normals of the child planes that mate (parallel, coincident, near)
// with at least one parent plane, in child order, one row per child plane.
models::Vertices mating_child_planes(const std::vector<models::PlaneFeature>& child_planes,
                                     const std::vector<models::PlaneFeature>& parent_planes);
std::optional<models::JointPrediction> classify_prismatic(const models::AssemblyPart& parent_part,
                                                          const models::AssemblyPart& child_part,
                                                          const models::Vec3& interface);

// Joint predictions from a cylinder.
models::JointPrediction revolute_from_cylinder(const models::AssemblyPart& parent_part,
                                               const models::AssemblyPart& child_part,
                                               const models::CylinderFeature& cyl, const models::Vec3& interface,
                                               double confidence, std::string_view source,
                                               const std::vector<models::CylinderFeature>& family = {});
models::JointPrediction prismatic_from_cylinder(const models::AssemblyPart& parent_part,
                                                const models::AssemblyPart& child_part,
                                                const models::CylinderFeature& cyl, const models::Vec3& interface,
                                                double confidence, std::string_view source);
// Distance (m) from `point` to the cylinder's infinite axis line (to its
// axis origin when the direction is zero).
double perp_distance_to_axis(const models::Vec3& point, const models::CylinderFeature& cyl);
// |perp_distance_to_axis - radius|: 0 on the (infinitely long) surface.
double on_surface_residual(const models::Vec3& point, const models::CylinderFeature& cyl);

}  // namespace detail
}  // namespace vantorel::joints
