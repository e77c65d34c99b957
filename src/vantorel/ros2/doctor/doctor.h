#pragma once
// The URDF doctor's one entry: a brought-in robot description (URDF, or
// xacro expanded first) is audited, repaired in place and written as a flat,
// self-contained <robot>.fixed.urdf with its meshes in <robot>_doctor_meshes/
// and a <robot>.doctor_report.json, optionally screened in the physics
// engine. The input is never modified. Expected failures of the input
// (unreadable, expansion, XML) come back in the report's `xacro_error`;
// file-system failures and input that is not UTF-8 are thrown.
//
// Callers: the doctor and import commands, the ROS 2 workflow's model stage
// (`ros2/orchestrator`) and the release gate's inertia repair
// (`ros2/verify/repair`); the change gate's lint calls `audit_urdf` alone.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/dataset/xacro_expand.h"
#include "vantorel/ros2/doctor/report.h"
#include "vantorel/validate/sim_report.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::doctor {

// The finding codes that keep the physics screen from running: a fixed file
// still carries them (they are only proposed, or have no repair), and an
// importer can trip on them; a screen of a model with a NaN in it would pass
// or fail on noise.
inline constexpr std::array<std::string_view, 6> UNSAFE_FOR_SIM_CHECK = {
    "duplicate_link", "no_root", "multiple_roots", "duplicate_joint", NON_FINITE_CODE, ABSURD_CODE};

// A URDF nests a few levels (robot, link, visual, geometry, mesh; a Gazebo
// sensor block some more): a description deeper than this is refused
// ("URDF refused: elements nested deeper than 100 levels: ..."), and the
// fixed file indents no deeper than FIXED_INDENT_LEVELS, so its size follows
// the input's, never the square of its depth.
inline constexpr std::size_t MAX_URDF_DEPTH = 100;
inline constexpr std::size_t FIXED_INDENT_LEVELS = 16;

// The largest description MuJoCo is handed, for the screen and the MJCF
// export (mujoco_size.cpp): links, and links along the deepest chain.
inline constexpr std::size_t MUJOCO_MAX_LINKS = 1000;
inline constexpr std::size_t MUJOCO_MAX_DEPTH = 96;

// Why a description is too big to hand MuJoCo, or nullopt.
std::optional<std::string> mujoco_size_refusal(const xml::Element& root);

// One warning per revolute or prismatic joint of `root` whose <limit>
// holds it still, lower and upper one number (0..0 when both are left out,
// as URDF readers take them): "warning: joint '<name>' (<type>) cannot
// move: its <limit> gives lower = upper (<value>)". Such files load and are
// used, so this is no finding, and no repair invents a range for it. A
// joint `shown` holds is named "'<shown name>' (prepared as '<name>')".
std::vector<std::string> immovable_joint_warnings(const xml::Element& root,
                                                  const std::map<std::string, std::string>& shown = {});

// One warning per link of `root` with <collision> primitives of zero or
// negative size (a sphere's radius, a box's side, a cylinder's
// radius or length), which MuJoCo refuses though URDF readers and Drake
// take them (Drake's point contacts are spheres of radius 0): "warning:
// link '<name>' has <n> <collision> primitive(s) of zero or negative size
// (<shape> <attribute> <value>, the first): MuJoCo refuses the file, so no
// MJCF is made of it and the MuJoCo screen cannot run". No finding: the
// file is sound for the rest.
std::vector<std::string> unsized_collision_warnings(const xml::Element& root);

struct DoctorOptions {
  // Further folders searched for meshes, after the input's folder and its
  // parent; packages below them are found too (package_search_paths).
  std::vector<std::filesystem::path> mesh_search_paths = {};
  std::string distro = "humble";
  std::string sim = "gz";
  bool run_sim_check = true;
  // The injected block reads $(find <robot>_<suffix>)/config/controllers.yaml.
  std::string controllers_pkg_suffix = "description";
  // Packages `$(find pkg)` finds first when the input is xacro.
  dataset::PackageMap packages = {};
  // Joint names of the input to the names a user knows them by (a copy
  // prepared with its joints renamed, by the rename map): the warnings show
  // both, "'elbow' (prepared as 'j_tip')".
  std::map<std::string, std::string> shown_joint_names = {};
};

// The neighbours a run calls; the defaults are this build's expander and
// physics screen.
struct DoctorServices {
  dataset::XacroEngine xacro = dataset::default_xacro_engine();
  std::function<validate::SimReport(const std::filesystem::path&)> simulate;
};
const DoctorServices& default_doctor_services();

// Lower-cased, runs of characters other than a-z, 0-9 and "_" made one "_",
// "_" trimmed and collapsed; "robot" when nothing is left, "robot_" before a
// leading digit. "My Robot-2" -> "my_robot_2", "3DOF arm" -> "robot_3dof_arm".
std::string sanitize_pkg_name(std::string_view name);

// Where a run looks for the packages `$(find pkg)` and "package://pkg/..."
// name, after the caller's map and before AMENT_PREFIX_PATH: the mesh
// folders, then the description's repository (the nearest folder above it
// with a .git, the outermost one with a package.xml, and the folder that
// holds the description's own package, where its sibling packages sit),
// each once, at most eight levels up.
std::vector<std::filesystem::path> package_search_paths(const std::filesystem::path& urdf_path,
                                                        const std::vector<std::filesystem::path>& mesh_dirs);

// The root's `name`, or `fallback` when missing or empty, sanitised.
std::string robot_name(const xml::Element& root, std::string_view fallback);

// The physics screen's dictionary with every non-finite number replaced by
// null and its text beside it under "<key>_text" ("motion": null,
// "motion_text": "nan"), so the report stays strict JSON.
Json finite_sim_check(const Json& screen);

// One run into `out_dir` (created with its parents).
DoctorReport run_doctor(const std::filesystem::path& urdf_path, const std::filesystem::path& out_dir,
                        const DoctorOptions& options = {}, const DoctorServices& services = default_doctor_services());

}  // namespace vantorel::ros2::doctor

// The module at large (its place in the map, its rules and what it leans on):
//
// The URDF doctor (`vantorel::ros2::doctor`): the records `Finding`, `RepairAction` and
// `DoctorReport` with its verdict, summary and JSON file (`report`); the strict number reader and
// number texts (`number`); the read-only audit `audit_urdf` (`audit_structure`: names, references,
// roots, orphans, mimics, axes, limits; `audit_physical`: collision, inertial, mass and tensor,
// and simulation readiness); the repairs in place (`repair`: `repair_urdf` and its order,
// proposals for the kinematic codes; `repair_links`: mesh references copied into
// `<robot>_doctor_meshes/` (`mesh_folder`: `MeshFolder`, `MeshLookup`) and written relative,
// convex-hull collisions and the inertial recomputed, with scale and geometry origin applied, only
// on links the audit questioned; `repair_joints`: limits and dynamics; `ros2_control`: the
// injected block and Gazebo plugin); the run `run_doctor` with its services, the robot name and
// the fixed file and report it writes, the physics screen without bare non-finite numbers
// (`doctor`); may use `util`, `xml`, `ceilings`, `corpus`, `dataset`, `engine`, `inertia`, `mesh`, `models`,
// `export`, `ros2/schema` (the plugin tables) and `validate`.
//
// Its place in the module order: the URDF doctor: audit, repairs and the fixed file, over the
// expansion step of `dataset`, the mesh resolver of `corpus`, `inertia`, `mesh`, the mesh naming
// of `export`, the plugin tables of `ros2/schema` and the physics screen of `validate`.
