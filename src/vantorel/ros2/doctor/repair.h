#pragma once
// The doctor's repairs of a parsed URDF, in place. What has one correct or
// one conservative answer is applied: mesh references made self-contained,
// a missing robot name, a collision hull for a link that has only a visual
// mesh, the inertial of a link the audit found wanting recomputed from its
// mesh, default joint dynamics, safe limit fixes and a ros2_control block
// with its Gazebo plugin. What would change the kinematics (duplicate or
// dangling references, roots, orphans, mimic references, zero axes) is only
// proposed, never applied. Every change is one RepairAction of the log.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/corpus/mesh_resolver.h"
#include "vantorel/engine/engine.h"
#include "vantorel/joint_dynamics/gravity_holding.h"
#include "vantorel/models.h"
#include "vantorel/ros2/doctor/mesh_folder.h"
#include "vantorel/ros2/doctor/report.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::doctor {

inline constexpr double DEFAULT_DAMPING = 0.1;
inline constexpr double DEFAULT_FRICTION = 0.0;
inline constexpr double DEFAULT_EFFORT = 10.0;
inline constexpr double DEFAULT_VELOCITY = 1.0;

// Declared mass over the bounding-box volume of a link's mesh, kg/m^3,
// outside which the mesh's scale is taken to be wrong; without a declared
// mass, a mesh wider than MAX_UNSCALED_EXTENT metres is.
inline constexpr double MIN_PLAUSIBLE_BOX_DENSITY = 1.0;
inline constexpr double MAX_PLAUSIBLE_BOX_DENSITY = 50000.0;
inline constexpr double MAX_UNSCALED_EXTENT = 10.0;

// Mesh references: every <mesh filename> below `root` that `lookup` finds
// (MeshLookup::find_input) and that is a mesh file is copied into `folder`
// and pointed at its copy; the others stay as written, each logged as a
// "copy_mesh" entry not applied (target: the link that holds it).
std::vector<RepairAction> rewrite_mesh_paths(xml::Element& root, const MeshLookup& lookup, MeshFolder& folder);

// Limits of a revolute or prismatic joint that has a <limit>: inverted
// bounds swapped, non-positive or malformed effort and velocity seeded
// (entries in the order swap, effort, velocity). Nothing for other joints.
// The seeded effort is DEFAULT_EFFORT, or EFFORT_SEED_MARGIN times the
// joint's gravity `load` (joint_loads) when that is more, and the detail
// says which.
std::vector<RepairAction> repair_limit(xml::Element& joint, std::optional<double> load = std::nullopt);

// A seeded effort holds the weight a joint carries with the margin the
// joint-dynamics estimate uses.
inline constexpr double EFFORT_SEED_MARGIN = joint_dynamics::EFFORT_MARGIN;

// The gravity load (N m about a revolute axis, N along a prismatic one) of
// each <joint> child of `root`, in their order, at zero position with
// gravity along the root frame's -z; absent for other joints and unusable
// axes. Inertials without a positive finite mass weigh nothing.
std::vector<std::optional<double>> joint_loads(const xml::Element& root);

// A movable joint without <dynamics> gets damping 0.1 and friction 0.0.
std::optional<RepairAction> repair_dynamics(xml::Element& joint);

// The mesh a link's inertia is computed from: the first collision mesh,
// else the first visual mesh, when its filename is not empty.
std::optional<std::string> find_mesh_uri(const xml::Element& link);

// Recomputes the link's inertial from its mesh (scale, declared unit and
// geometry origin applied, a declared positive mass within the ceiling
// kept). The mesh weighed is a closed one, visual first (a closed mesh's
// volume is the part's), else the author's collision mesh, else the visual;
// never the hull this run wrote for the link. A mass from the hull of an
// open mesh, or one that replaces a declared mass past the ceiling, says so
// in the detail. Not applied, with the reason, when no mesh resolves, loads
// and yields mass properties, or when its size does not fit its declared
// mass. Nothing for a link without geometry.
std::optional<RepairAction> repair_inertia(xml::Element& link, const MeshLookup& meshes);

// Replaces the children of the link's first <inertial> (appended when
// missing) by origin (rpy "0 0 0"), mass and inertia, numbers as "%.6g"
// (all digits where the rounded tensor would no longer be physical).
void write_inertial(xml::Element& link, double mass, const models::Vec3& com, const engine::InertiaTensor& tensor);

// A link with a visual mesh and no collision at all gets the convex hull of
// that mesh (scale and origin applied, so the hull is in the link frame) as
// a new file of `folder` and a <collision> naming it.
std::optional<RepairAction> repair_collision(xml::Element& link, const MeshLookup& meshes, MeshFolder& folder);

// Appends a <ros2_control> system listing `joint_names` with position and
// velocity commands and position, velocity and effort states, and the
// Gazebo plugin block for `sim` ("gz"; "classic" and anything else: Gazebo
// Classic) reading "$(find <robot>_<suffix>)/config/controllers.yaml".
// `unnamed` movable joints could not be listed; the detail says so.
RepairAction inject_ros2_control(xml::Element& root, const std::vector<std::string>& joint_names, std::string_view sim,
                                 std::string_view robot_name, std::string_view controllers_pkg_suffix = "description",
                                 std::size_t unnamed = 0);

struct RepairSettings {
  // Where generated and copied meshes go: the fixed file's <robot>_doctor_meshes.
  std::filesystem::path mesh_dir;
  // Where "package://<pkg>/..." meshes are looked for first, as the xacro
  // step looks for packages.
  xacro::PackageResolver packages = {};
  std::string distro = "humble";  // accepted; no repair depends on it
  std::string sim = "gz";
  std::string robot_name = "robot";
  std::string controllers_pkg_suffix = "description";
};

// Every repair in its fixed order: mesh references (with an entry for each
// one left as written), robot name, per link
// collision then inertia, per joint dynamics then limits, ros2_control, and
// last one proposal per kinematic finding in findings order.
std::vector<RepairAction> repair_urdf(xml::Element& root, const std::vector<Finding>& findings,
                                      const corpus::MeshResolver& mesh_resolver, const RepairSettings& settings);

}  // namespace vantorel::ros2::doctor
