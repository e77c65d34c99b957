#pragma once
// The MJCF model of a written URDF: MuJoCo's own URDF compiler (in the
// physics worker) compiles a copy of the URDF and saves the compiled model
// as MJCF; frames and poses are MuJoCo's own, never a converter of ours.
// Then the saved document is improved here, on our XML tree:
//   - the numbers MuJoCo saved with six digits get the URDF's own back
//     where they come from it (mjcf_precision.h);
//   - the fidelity pass excludes contacts between every body and its parent
//     (between bodies on the world too when the world body has geoms),
//     gives joints a default armature 0.01 and damping 0.1 unless a root
//     <default> already has a <joint>, and sets the integrator
//     ("implicitfast"; "implicit" for MuJoCo before 2.3.3, which lacks it)
//     and the 2 ms time step where <option> does not set them;
//   - the loop step closes each cut loop joint with a <connect> equality
//     between its parent and child bodies, anchored at the joint's origin
//     relative to the parent body at the home configuration.
// Both steps are fail-soft, not silent: a failure, and loop joints left
// open, are reported as warnings and the file keeps what the earlier steps
// made. The file is written in one piece at the end.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/export/sim/link_plan.h"
#include "vantorel/models.h"
#include "vantorel/validate/physics_model.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::exporters {

// The head of the warning a failed MJCF export leaves: "[WARNING] MJCF
// export failed: <why>".
inline constexpr std::string_view MJCF_EXPORT_FAILED = "MJCF export failed";

// True when MuJoCo can be used: the physics worker is present.
bool mjcf_available();

// `urdf` with its last suffix replaced by ".mjcf.xml" (appended when it has
// none): robot.urdf -> robot.mjcf.xml, base.fixed.urdf -> base.fixed.mjcf.xml.
std::filesystem::path default_mjcf_path(const std::filesystem::path& urdf);

// Writes the MJCF of the URDF at `urdf_path` to `out_path` (default_mjcf_path
// when absent; its folder created) and returns that path. The URDF's
// collision meshes are looked for inside its folder and must share one
// folder, which the MJCF names relative to itself (validate/model_input.h). Warnings of the fidelity pass and the loop step
// ("[WARNING] MJCF ...") are appended to `warnings` when given. Throws
// std::runtime_error "MJCF export needs the optional 'mujoco' package (...).
// URDF export is unaffected." without the physics worker, and MuJoCo's or
// the worker's error (validate::PhysicsError, validate::ModelInputError)
// when the URDF does not compile; then no file is written.
//
// `setup` says how the robot stands: a free robot's root body gets a
// <freejoint> ("j_<root>") and its place in the world (`root_origin`, the
// URDF's root frame); a welded one stands as the URDF's world link puts it.
// Its excluded pairs become <exclude> elements. Every hinge and slide but
// those of `setup.passive_joints` gets one <motor> ("<joint>_motor", gear 1)
// whose control and force range are the URDF's effort limit (kDefaultEffort
// without one).
std::filesystem::path export_mjcf(const std::filesystem::path& urdf_path,
                                  const std::optional<std::filesystem::path>& out_path = std::nullopt,
                                  const std::vector<models::JointPrediction>& loop_joints = {},
                                  std::vector<std::string>* warnings = nullptr, const RobotSetup& setup = {});

// The effort (N m or N) of a motor whose joint states none.
inline constexpr double kDefaultEffort = 10.0;

// `mjcf` with its last two suffixes replaced by ".scene.xml"
// (robot.mjcf.xml -> robot.scene.xml).
std::filesystem::path scene_path(const std::filesystem::path& mjcf);

// Writes the scene beside the MJCF: a MuJoCo model that includes it (by its
// file name) and adds a checkered floor at z = 0 and a light, so the robot
// can be opened and run as it stands. Returns the scene's path.
std::filesystem::path write_mjcf_scene(const std::filesystem::path& mjcf);

namespace detail {

// The fidelity pass on the root of the saved document, given the compiled
// model's bodies (by body id) and MuJoCo's version number.
void improve_fidelity(xml::Element& root, const std::vector<validate::BodyRow>& bodies, int mujoco_version);

// The robot's place in the world (free joint and root position, or none)
// and its excluded contacts, given the compiled model's bodies.
void apply_setup(xml::Element& root, const std::vector<validate::BodyRow>& bodies, const RobotSetup& setup);

// One <motor> per hinge and slide <joint> of the document not named in
// `passive`, in document order, ranged by `efforts` (joint name -> effort);
// returns how many.
int add_motors(xml::Element& root, const std::map<std::string, double>& efforts,
               const std::set<std::string>& passive = {});

// Appends a <connect body1 body2 anchor> to the root's <equality> (appended
// when absent) per loop joint whose parent and child are bodies; returns how
// many were added. The <equality> stays out of the tree when none was.
int add_loop_equalities(xml::Element& root, const std::vector<validate::BodyRow>& bodies,
                        const std::vector<models::JointPrediction>& loop_joints);

// The document as written: re-indented by two spaces, no declaration, no
// line feed after the root's end tag.
std::string mjcf_text(xml::Element& root);

}  // namespace detail
}  // namespace vantorel::exporters
