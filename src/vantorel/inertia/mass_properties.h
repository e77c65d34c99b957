#pragma once
// Mass, centre of mass and inertia tensor of one part from its own triangle
// mesh, down a ladder of methods from the exact to the roughest:
//   "mirtich"            the exact polyhedral integral on the unrepaired mesh,
//                        when it is a closed surface (watertight, or shells
//                        that touch along an edge: mesh::is_closed_surface);
//   "mirtich_repaired"   the integral on a repaired copy (small holes filled,
//                        winding made consistent) that is a plausible solid;
//   "mirtich_voxelized"  a solid-filled voxel grid of the real shape
//                        (voxel_properties.h);
//   "hull_fallback"      the integral on the convex hull of the whole part.
// The method strings are stored in reports and read back; keep them.
//
// All quantities are in the frame of the part's vertices (the assembly world
// frame): metres, kilograms, kg m^2.

#include <string>
#include <string_view>

#include <Eigen/Core>

#include "vantorel/engine/engine.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::inertia {

inline constexpr std::string_view kMethodMirtich = "mirtich";
inline constexpr std::string_view kMethodRepaired = "mirtich_repaired";
inline constexpr std::string_view kMethodVoxelized = "mirtich_voxelized";
inline constexpr std::string_view kMethodHull = "hull_fallback";

// Density (kg/m^3) of a part that carries neither a mass nor a density.
inline constexpr double DEFAULT_DENSITY = 2700.0;
// Smallest enclosed volume of a repaired copy, as a fraction of the volume of
// its axis-aligned bounding box.
inline constexpr double MIN_VOLUME_FRACTION_OF_BBOX = 0.0001;
// Floor of the volume (m^3) in the density rule, so a part of no volume still
// weighs something.
inline constexpr double kMinMassVolume = 1e-09;

struct MassProperties {
  double mass = 0.0;                  // kg
  models::Vec3 com = models::Vec3::Zero();  // centre of mass, frame of the part's vertices
  engine::InertiaTensor inertia = {};  // about `com`, axes parallel to that frame
  // Absolute enclosed volume of the mesh that was integrated, or the voxel
  // volume for "mirtich_voxelized"; never floored.
  double volume = 0.0;
  // Whether the part's own, unrepaired mesh is watertight (a repair does not
  // change it).
  bool watertight = false;
  std::string method = {};
  bool operator==(const MassProperties&) const = default;
};

// JSON form: {"mass", "com": [x, y, z], "inertia": {"ixx", "iyy", "izz",
// "ixy", "ixz", "iyz"}, "volume", "watertight", "method"} in that order.
// from_json throws nlohmann::json::exception on a malformed document and
// engine::RobotPhysicsError on a tensor that cannot exist.
void to_json(Json& j, const MassProperties& v);
void from_json(const Json& j, MassProperties& v);

// The part's mass properties from its `vertices` and `faces` (absent faces
// count as none), with the method that produced them. Nothing of the part is
// written. Throws std::invalid_argument for an explicit mass or a density
// that is not a positive finite number, and mesh::MeshError when even the
// convex hull of the part cannot be built (fewer than four points, flat).
MassProperties compute_mass_properties(const models::PartMesh& part);

// The part's mass in kg: its explicit `mass` when it carries one, else its
// `density` (DEFAULT_DENSITY when absent) times max(volume_m3, 1e-09). Throws
// std::invalid_argument, naming the part and the value, for an explicit mass
// or density that is zero, negative or not finite.
double resolve_mass(const models::PartMesh& part, double volume_m3);

// Whether `m` encloses a volume of at least MIN_VOLUME_FRACTION_OF_BBOX of
// its bounding box (inside-out meshes count with their positive volume).
// Never throws: a mesh whose measures cannot be taken is not plausible.
bool is_plausible_solid(const mesh::TriMesh& m);

// The backend's exact polyhedral integral: the tensor of the uniform solid of
// total mass `mass_kg` bounded by the triangles, about its centre of mass.
// Throws whatever the backend throws (an open surface, no volume, ...).
engine::InertiaTensor mirtich(const mesh::TriMesh& m, double mass_kg);

// An InertiaTensor from the diagonal and the upper triangle of `m`, signs
// unchanged: `m` is the tensor itself (xy entry = -sum m x y).
engine::InertiaTensor matrix_to_tensor(const Eigen::Matrix3d& m);

}  // namespace vantorel::inertia

// The module at large (its place in the map, its rules and what it leans on):
//
// Per-part mass, centre of mass and inertia down the method ladder "mirtich", "mirtich_repaired",
// "mirtich_voxelized", "hull_fallback" (`mass_properties`), the voxel rung (`voxel_properties`)
// over a solid-filled grid (`voxelize`); may use `util`, `models`, `mesh` and `engine`
// (`vantorel::inertia`)
