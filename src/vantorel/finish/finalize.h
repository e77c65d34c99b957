#pragma once
// The shared finish of every conversion: collision geometry, assembly,
// validation and the URDF, catalogue sensors, mobility, the simulation screen
// with limit estimation and repair, the optional exports, the closing checks
// and records, the provenance manifest and the package ZIP, in one fixed
// order. Every front door, and the re-application of a corrected review, ends
// here, so a corrected robot is re-exported through exactly the same steps.
// A robot with hinges guessed for want of evidence has its written URDF and
// MJCF checked in MuJoCo before the other exports are written (with the
// simulation screen on): the guesses beside a joint that locks or shakes are
// first checked again with the contacts their weld would spare cut apart
// along that joint's motion (and excluded in the MJCF); those that still
// misbehave, and those that do with no such contact to blame, are written
// fixed, and the steps from the collision clearance on run again from the
// collision files as they were, with at most two welds. A guess whose turn
// runs into the cut from its parent is left to that check's drive, not
// written fixed for the cut (but where the check could not run MuJoCo);
// the other exports
// are written once, for the joints as they end, and the closing records
// keep the last check's MuJoCo runs.
//
// Steps are guarded or unguarded. A guarded step catches any error and goes
// on: collision (per part, with `partial_on_collision_error`), MJCF, Drake and
// the round trip leave a "[WARNING] " line; sensors, mobility, simulation
// spec, class and roles, warm start, template check and provenance drop the
// failure (but a provenance or simulation-spec file that cannot be written
// leaves a warning). Everything else ends the finish with its error; files
// already written stay.
//
// Warnings stand in `validation_warnings` as: the collision warnings, the
// assembly's validation, mass-property and model lines, then the MJCF, Drake,
// round-trip and record-writing warnings.

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/finish/services.h"
#include "vantorel/finish/input_record.h"
#include "vantorel/pipeline/shared/options.h"

namespace vantorel::finish {

// The finish. `parts` (world frame, m) have their meshes changed in place by
// mesh preparation and collision; `joints` is the tree, one per non-root part,
// and the simulation stage changes it in place (estimated limits, repairs), so
// the caller's later records see the final joints. `loop_joints` (cut from the
// tree) go to the mobility report and the simulator exports; `ports` to every
// assembly. Writes everything into `out_dir` (created with its parents), named
// after `robot_name`; meshes in "meshes/". `record` (how the input was turned,
// set down and renamed) goes to the result and the provenance manifest.
// Returns the result of the latest assembly with every stage's fields filled
// in.
models::ConversionResult finalize(const std::string& robot_name, std::vector<models::AssemblyPart>& parts,
                                  std::vector<models::JointPrediction>& joints, const Path& out_dir,
                                  const PipelineOptions& options,
                                  const std::optional<std::vector<models::JointPrediction>>& loop_joints = std::nullopt,
                                  const std::optional<std::vector<models::PortFrame>>& ports = std::nullopt,
                                  const FinishServices& services = default_finish_services(),
                                  const InputRecord& record = {});

// The finish of a joint list the caller does not keep.
inline models::ConversionResult finalize(
    const std::string& robot_name, std::vector<models::AssemblyPart>& parts,
    std::vector<models::JointPrediction>&& joints, const Path& out_dir, const PipelineOptions& options,
    const std::optional<std::vector<models::JointPrediction>>& loop_joints = std::nullopt,
    const std::optional<std::vector<models::PortFrame>>& ports = std::nullopt,
    const FinishServices& services = default_finish_services()) {
  return finalize(robot_name, parts, joints, out_dir, options, loop_joints, ports, services);
}

// What every assembly of one finish passes through unchanged.
struct AssemblyArgs {
  std::optional<std::vector<models::PortFrame>> ports = std::nullopt;
  std::vector<Json> user_sensors = {};
  bool visual_simplify = true;
  std::optional<std::string> robot_class = std::nullopt;
  std::optional<bool> static_base = std::nullopt;
  // The up axis the gravity-holding dynamics hold the joints against.
  models::Vec3 up = models::Vec3::UnitZ();
  // Where the root link's frame sits (world, m); none: the world origin.
  std::optional<models::Vec3> root_origin = std::nullopt;
};

// The decision, in this order: `static_base` when set; the class the user
// named, alone, when it is an arm (anchored) or a legged class (free); free
// for a multirotor (a rotor joint or the shared classification's "drone")
// or a wheeled vehicle (a wheel joint, or the shared classification's
// "wheeled" with a continuous joint to roll on, about a line nearer across
// `up` than along it: a turret turning all the way is no wheel); how the robot
// stands (find_stance): on its base, on a floor or hung from a ceiling,
// anchored; on the ends of its limbs, free; else anchored exactly when the
// shared classification answers "arm". `up` is the assembly's up axis.
// `support` is what the orientation found the robot resting on, when its
// stance decided up: the decision then reads that stance rather than
// looking again, so the report's frame and base lines tell one story.
// Errors of the classification count as no answer.
BaseDecision decide_base(const std::vector<models::AssemblyPart>& parts,
                         const std::vector<models::JointPrediction>& joints, const PipelineOptions& options,
                         const FinishServices& services, const models::Vec3& up = models::Vec3::UnitZ(),
                         const std::optional<orient::Support>& support = std::nullopt);

// Assembles the robot, builds and validates the model, writes the visual
// meshes into `mesh_dir` and "<robot_name>.urdf" (system banner, user sensors
// spliced) into `out_dir`, and returns the fresh result with the URDF's path.
// Validation findings and inertia grades become warning lines, never errors;
// errors of the assembly, the backend or the writes propagate (an earlier
// URDF stays untouched when the error comes before its write).
std::pair<models::ConversionResult, Path> assemble_and_export(const std::string& robot_name,
                                                              std::vector<models::AssemblyPart>& parts,
                                                              const std::vector<models::JointPrediction>& joints,
                                                              const Path& out_dir, const Path& mesh_dir,
                                                              const AssemblyArgs& args, const FinishServices& services);

// Replaces the first XML comment of `xml`, when it names the backend
// (engine::BACKEND, any case), by the system's five-line banner with the
// robot name and the local date and time; any other text is returned as is.
std::string rebrand_urdf(const std::string& xml, const std::string& robot_name);

// Splices the Gazebo blocks of the user-mounted sensors into `urdf_text`.
// Records that cannot be read or made are skipped silently; with records to
// mount and no sensor tools wired in, throws StageUnavailable.
// A sensor whose link the description lacks (a re-cut took it away) is left
// out: its block would name a link no simulator finds.
std::string inject_user_sensors(const std::string& urdf_text, const std::vector<Json>& user_sensors,
                                const FinishServices& services);

// The same sensors in the SDF model at `sdf_path`: each one's <sensor>
// element, as its Gazebo block holds it, appended to the <link> of its name
// that does not hold a sensor of that name yet; the file rewritten only when
// something was added. Throws as inject_user_sensors.
void inject_user_sensors_into_sdf(const Path& sdf_path, const std::vector<Json>& user_sensors,
                                  const FinishServices& services);

// The lines of the inertia grades, in the order hull fallback, voxelized,
// overfull (each only when it has rows).
std::vector<std::string> inertia_lines(const std::vector<Json>& rows);

// The axis-aligned bounding box of a part as its fallback collision shape;
// none without vertices or with a non-finite or non-positive extent.
std::optional<models::PrimitiveCollision> bbox_primitive(const models::PartMesh& mesh);

// The diagonal of the world box of every vertex of every part (m); 0 when no
// part has vertices, NaN when a coordinate is NaN.
double assembly_diagonal(const std::vector<models::AssemblyPart>& parts);

// Applies the simulation's sweep findings to `joints` in place: bounded
// sweeps set the limits of estimated joints, narrow corpus-prior ranges
// (`clamp`) or put widened ranges back (`original`). A bounded sweep of no
// width (a collision at the first step both ways: the links overlap at rest)
// is no estimate; a "[WARNING] " line says so in `warnings` when given.
// Returns the children whose limits changed, in joint order. Limits a
// person set (user_set_limits) are never changed.
std::vector<std::string> apply_sim_limit_estimates(
    std::vector<models::JointPrediction>& joints, const SimReport& report,
    const std::vector<std::pair<std::string, std::optional<std::pair<double, double>>>>& original,
    const std::vector<std::pair<std::string, std::pair<double, double>>>& clamp,
    std::vector<std::string>* warnings = nullptr);

// Widens the revolute joints whose child is in `sweep` to at least (-pi, pi),
// each side only outward (no limits count as (-pi, pi)), so the sweep can
// find their real range. Returns each changed joint's child with its limits
// before (none when it had none), in joint order; prismatic joints and
// ranges already reaching a half turn each way are left alone.
std::vector<std::pair<std::string, std::optional<std::pair<double, double>>>> widen_for_sweep(
    std::vector<models::JointPrediction>& joints, const std::set<std::string>& sweep);

// True when the self-collision sweep leaves the joint's limits for what they
// are rather than searching a range: set, with a provenance (limits_source,
// else source) the review takes for real travel (a human, the library, a
// mate, a multi-pose solve, the vision opinion, a sweep or a unit's
// calibration: review::has_authoritative_limits), or from the corpus motion
// prior, a placeholder the review asks a person to set, which the sweep
// only narrows.
bool has_authoritative_limits(const models::JointPrediction& joint);

// True when the joint's limits were stated for this robot: set, with a
// provenance (limits_source, else source) from a person ("human") or a
// unit's calibration ("calibration:").
bool stated_limits(const models::JointPrediction& joint);

// True when the joint's limits are a person's: set, with a provenance
// (limits_source, else source) beginning "human". No later stage narrows,
// widens or replaces them.
bool user_set_limits(const models::JointPrediction& joint);

// The report's lines on user limits a bounded sweep would have narrowed:
// "[WARNING] simulation limit sweep: joint '<joint>' (child '<child>') user
// limit kept [lo, hi]; the sweep found contact at <q> ..." for each joint of
// `joints` with user_set_limits whose sweep in `report` stopped inside them.
std::vector<std::string> kept_user_limit_lines(const std::vector<models::JointPrediction>& joints,
                                               const SimReport& report);

// Whether the robot's base is welded to the world: `static_base` when set,
// else whether the shared classification says "arm" (false when it fails).
bool is_static_base(const std::vector<models::AssemblyPart>& parts, const std::vector<models::JointPrediction>& joints,
                    const PipelineOptions& options, const FinishServices& services);

// "<robot><suffix>" inside `out_dir`, through the one path-containment helper.
Path output_file(const Path& out_dir, const std::string& robot_name, std::string_view suffix);

// The robot's own mesh folder, "meshes/<robot>" inside `out_dir`: every mesh
// file of one robot lies there, so robots converted into one folder never
// overwrite one another's meshes.
Path robot_mesh_dir(const Path& out_dir, const std::string& robot_name);

// A failure inside the finish with the step it happened in and, where one is
// to blame, the part; the original error is nested. what() reads "<step>
// failed for part '<part>': <text>", or "<step> failed: <text>".
struct FinishStepError : std::runtime_error {
  FinishStepError(std::string step, std::optional<std::string> part, std::string text);
  std::string step;
  std::optional<std::string> part;
  std::string text;
};

// What the options explicitly ask of the finish that `services` cannot do,
// one text per request naming the stage and the option, e.g. "the SDF
// exporter (export_sdf, --sdf)"; empty when everything asked for is there.
// Options left to the finish's own decision (the automatic MoveIt choice)
// and records written by default ask for nothing.
std::vector<std::string> unavailable_requests(const PipelineOptions& options, const FinishServices& services);

// "<request>, <request> are not available in this build" ("is" for one).
std::string unavailable_message(const std::vector<std::string>& missing);

// Throws StageUnavailable (an errors::NotAvailableError) "<requests> is/are
// not available in this build" when unavailable_requests() is not empty.
void require_requests(const PipelineOptions& options, const FinishServices& services);

// The mesh files the robot's descriptions in `out_dir` name: every
// "meshes/..." reference in the URDF and in each sibling description
// ("<robot>" + ".sdf", ".world.sdf", ".mjcf.xml", ".usd", ".dmd.yaml"), as
// (file, reference) pairs sorted by reference. A reference must be a plain
// relative path below "meshes/" (no "..", ".", empty or absolute component,
// backslash or control character) to a regular file (not a link) below
// "meshes" in `out_dir`: std::runtime_error otherwise, so a package never
// holds a file from elsewhere or misses one its description needs.
std::vector<std::pair<Path, std::string>> referenced_mesh_files(const Path& out_dir, const Path& urdf_path,
                                                                const std::string& robot_name);

// The file names of the robot's descriptions in an output folder (the URDF
// and the sibling descriptions referenced_mesh_files() reads): what a
// conversion owns there, so a sibling it did not write this run is an
// earlier run's and leaves the output (OutputStaging::commit).
std::vector<std::string> description_file_names(const std::string& robot_name);

// Removes the files and folders of `mesh_dir` that `referenced` (what
// referenced_mesh_files() found) does not name or hold (pieces of a failed
// collision attempt, files of an earlier assembly of the same run), so the
// robot's mesh folder holds exactly what it loads, named files in sub-folders
// included; nothing when there is no such folder.
void prune_unreferenced_meshes(const Path& mesh_dir, const std::vector<std::pair<Path, std::string>>& referenced);

// Removes from the description package in `package_dir` each mesh file of
// its meshes/ folder that the package's URDF copy (urdf/<urdf_name>) does
// not name and that `mesh_dir` no longer holds. The package copies the
// robot's whole mesh folder, which still held then what the pruning above
// takes out (the pieces of a collision fit a later fit replaced), so without
// this the package, and the ZIP that packs it, carry files nothing loads.
// Material libraries and images stay: a mesh names them, not the URDF.
// Nothing when the package has no meshes/ folder or no URDF copy.
void prune_package_meshes(const Path& package_dir, const Path& urdf_name, const Path& mesh_dir);

// `urdf` with a MuJoCo compiler element as the first child of <robot>, so
// MuJoCo finds the meshes where the description says they are and never
// collides the visuals (a URDF's visuals overlap one another and the
// collision geometry): "<mujoco><compiler meshdir=\"<meshdir>\"
// discardvisual=\"true\"/></mujoco>".
// urdfdom, KDL and ROS tools ignore the element. Unchanged when the text has
// no <robot> element.
std::string add_mujoco_compiler(const std::string& urdf, const std::string& meshdir);

}  // namespace vantorel::finish

// The module at large (its place in the map, its rules and what it leans on):
//
// The finish of every conversion (`finalize`, `assemble_and_export`): the one base decision
// (`base`: `decide_base`, anchored or free and the root's frame on its part), collision
// stage and its clearance at rest, assembly and URDF with the system banner, sensors, mobility,
// simulation screen and limit estimation, exports, closing records, provenance and the package ZIP
// (libzip, written beside and renamed); every neighbour not built here is a slot of the
// `FinishServices` seam (`services.h`) whose default is that neighbour's unavailable or
// switched-off answer; the collision slots call `collision`.
