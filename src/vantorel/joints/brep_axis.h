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
// never matches, nor does a primitive's default name ("Cylinder.001",
// "cylinder_4"), which names the shape drawn, not a mechanism. The two-name form is true when either name matches.
bool name_is_linear(std::string_view name);
bool name_is_linear(std::string_view first, std::string_view second);
// The same words with a primitive's default name counted: the gate on a
// rod the shape shows sliding in its barrel. A CAD ram's barrel is as often
// named "Cylinder" as a drawn motor can is, and there the shape decides.
bool name_may_telescope(std::string_view first, std::string_view second);

// ---------------------------------------------------------------------------
// The classifier's building blocks, exposed for tests.
namespace detail {

// Coaxial face family.
// The faces of `features` coaxial with `seed`, in list order; [seed] when
// there are none or `features` is absent. Never empty.
std::vector<models::CylinderFeature> coaxial_family(const models::BRepFeatures* features,
                                                    const models::CylinderFeature& seed);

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
