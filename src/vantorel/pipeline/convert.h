#pragma once
// The conversion entry point: one CAD or mesh file in, one finished robot
// package out. A fixed sequence of stages, each gated by one option; the
// stages themselves are reached through a `Stages` table (stages.h).

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/finish/assumptions.h"
#include "vantorel/pipeline/earlier_output.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/pipeline/stages.h"
#include "vantorel/finish/staging.h"
#include "vantorel/util/file_lock.h"

namespace vantorel::pipeline {

// The finish's record of where a run's densities came from.
using finish::DensitySources;

// Converts `input_path` into a robot package in `out_dir`. `options` is never
// changed; per-run adjustments are made on copies.
//
// The robot name is safe_name(options.robot_name) when that is non-empty,
// else safe_name of the input's stem; every output file is named after it
// inside `out_dir`, the meshes inside "meshes/<robot>". The record id is
// options.record_id when non-empty, else the robot name.
//
// Everything that can be checked is checked before anything is written: the
// input (preflight), the robot name's length, what the options ask for
// (stages.unavailable_requests), the output folder and the links in it
// (OutputStaging). Everything is then written into a staging folder beside
// `out_dir` and moved into place at the end (staging.h): a conversion that
// fails, is interrupted or killed leaves `out_dir` as it was, and creates no
// folder. The dataset log and the upload corpus receive their lines only with
// the rest, and only while options.log_dataset is on; they name the input by
// its file name, never its path.
//
// Throws:
// - the preflight's InputNotFoundError / EmptyInputError /
//   InputTooLargeError / UnsupportedInputError, and InputTooLargeError over
//   options.max_parts;
// - OutputRefusedError for a robot name too long for a file name, an output
//   folder that cannot be written, a symbolic link where an output goes;
// - NotAvailableError "<stage> (<option>) is not available in this build"
//   for a stage the options ask for that this build lacks;
// - IngestFailedError "Ran out of memory reading '<file>': <text>; the file
//   is not known to be at fault: free memory or raise the memory limit, and
//   try again." for a load that ran out of memory (std::bad_alloc, or
//   mesh::ReaderOutOfMemory behind the loader's error), else
//   "Could not read '<file>': <text>" for the loader's
//   IngestError, "Failed to parse '<file>' (<type>: <text>). The file may be
//   corrupt, non-manifold, or an unsupported variant." for any other
//   std::exception of the loader (type from loader_error_type_name), the
//   loader's error nested as the cause; VantorelError passes unchanged;
// - EmptyInputError "'<file>' yielded no usable parts." for an empty load;
// - ConversionFailedError "'<file>': <step> failed[ for part '<part>']:
//   <text>" for any other error after loading (nested as its cause); the
//   error family passes unchanged.
// The input scene, drive configuration and upload corpus steps never fail the
// conversion.
//
// What earlier runs wrote into `out_dir` (their run records say) and this
// run does not write again is removed with the move, so the folder holds
// this conversion alone (earlier_output.h); with policy.keep_user_files an
// edited earlier output or a file no run wrote where an output goes is
// refused (OutputRefusedError) before the input is read and again before
// the move.
models::ConversionResult convert(const std::filesystem::path& input_path, const std::filesystem::path& out_dir,
                                 const PipelineOptions& options = {}, const Stages& stages = default_stages(),
                                 const OutputPolicy& policy = {});

// The output folder held by one conversion at a time (made when missing,
// and removed again on release while it holds nothing), from before it
// reads what earlier runs left there until its output is in place: two
// runs into one folder at once would each read it without the other's
// output and move their files in side by side. The lock is on the folder
// itself, so a run killed at any step leaves nothing of it there; an apply
// into the folder takes it too. `on_wait` is called once, before waiting,
// when another holds it.
class HeldOutputFolder {
 public:
  HeldOutputFolder(const std::filesystem::path& folder, const std::function<void()>& on_wait);
  ~HeldOutputFolder();
  HeldOutputFolder(const HeldOutputFolder&) = delete;
  HeldOutputFolder& operator=(const HeldOutputFolder&) = delete;

 private:
  std::filesystem::path folder_;
  // Made for this run: an interrupt removes it while it holds nothing.
  std::vector<std::filesystem::path> noted_;
  bool made_ = false;
  std::optional<util::FileLock> lock_;
};

// What earlier runs left in `out_dir`, read with the folder held; with
// policy.keep_user_files, refused first (refuse_losses) where a conversion
// of `robot_name` writes whatever else it is asked for (first_outputs).
EarlierOutput earlier_output_for(const std::filesystem::path& out_dir, const std::string& robot_name, bool review,
                                 const OutputPolicy& policy);

// The entries OutputStaging::commit removes with the move: every one
// `earlier` names. With policy.keep_user_files what `staging` holds is
// refused again first, as anything changed since the run began would be
// lost; without, the robot's own descriptions no record names go too.
std::vector<std::string> owned_at_move(const EarlierOutput& earlier, const OutputStaging& staging,
                                       const std::string& robot_name, const OutputPolicy& policy);

// An input a front door makes itself rather than takes from the user (the
// segmentation doors' scene of confirmed or cut parts).
struct ProducedInput {
  std::string file_name;  // its name in the output folder, e.g. "<robot>.painted.glb"
  // Writes the input at the path given (inside the conversion's staging
  // folder); its errors fail the conversion before anything is moved.
  std::function<void(const std::filesystem::path&)> write;
  // What the door's own loading left out, reported with the loader's.
  std::vector<Json> dropped = {};
};

// `convert` of an input the caller produces: after every check of `convert`
// but the input's own, `input.write` writes it into the staging folder, the
// preflight checks it there, and the conversion runs on it. It lands in
// `out_dir` with the package (or not at all, when the conversion fails), and
// the review document and the logs name it there. The robot name is
// options.robot_name, else the stem of `input.file_name`.
models::ConversionResult convert_produced_input(const ProducedInput& input, const std::filesystem::path& out_dir,
                                                const PipelineOptions& options = {},
                                                const Stages& stages = default_stages());

// Loaded parts made ready for joint derivation, as every conversion and the
// re-application of a review do it: normalised (meshes only: brought to
// metres by the unit `input_path` declares, mesh/declared_unit.h, else by
// their size, then repaired), given densities by name and by
// options.material, and written out at `scene_path` when
// options.write_original is on (a failure there is ignored). Where each
// density came from goes into `sources` when given; which unit was used and
// where it was read, and a material the table does not know (the user asked
// for a density and did not get it), are said in `notes` when given.
void prepare_loaded_parts(Parts& parts, const std::filesystem::path& input_path, const PipelineOptions& options,
                          const std::filesystem::path& scene_path, const Stages& stages,
                          DensitySources* sources = nullptr, std::vector<std::string>* notes = nullptr);

// Starts the reader worker for a file it will read, and the physics workers
// the finish runs at once when options.validate_sim asks for the screen
// (validate::physics_workers_at_once), so that their start-up
// overlaps the run's own work. Returns at once; never throws (a worker that
// cannot start is reported by its first request).
void warm_workers(const std::filesystem::path& input_path, const PipelineOptions& options);

// The longest name the conversion gives a file of its own after the robot
// name (".provenance.json", "_diff_drive.yaml"), with room for the
// temporary names files are written under before they are renamed.
inline constexpr std::size_t kRobotNameRoom = 32;

// Refuses (errors::OutputRefusedError) a robot name too long for the file
// names the package gives its outputs; `from_option` says the user chose it
// (else it came from the input's file name), which the message tells.
void check_robot_name(const std::string& robot_name, bool from_option);

// The result's paths as they are once `staging` is moved into place: each
// path inside the staging folder below the output folder as the caller
// named it, the round trip report's among them.
void move_paths(models::ConversionResult& result, const OutputStaging& staging);

// Orientation Z-up (or, with it off, the tree re-hung from the base in the
// input frame) and grounding, as the options ask, through the stages; the
// loop-closing joints follow the tree. A wheeled base (`drive_pairs`, the
// wheel pairs derivation found) oriented Z-up is also turned to roll along x
// (orient::forward_turn), and its wheels' axes take the sense that rolls it
// forward (orient::roll_wheels_forward: the paired wheels and every other
// wheel detection made). Returns the record of both for the finish (absent
// when neither runs).
std::optional<Json> orient_and_ground(const std::filesystem::path& input_path, Parts& parts, Joints& joints,
                                      Joints& loops, const PipelineOptions& options, const Stages& stages,
                                      const std::vector<DrivePair>& drive_pairs = {});

// Whether `line` is one of the warnings by which a conversion says how it
// took the input apart and what of it the robot lacks: a mesh split into
// links ("'<file>' is one mesh: ..."), parts dropped during tessellation,
// uses left out of an assembly that contains itself, bodies the fused-shell
// split left out, parts left out as debris, far from the rest or as a floor
// under the robot, groups of parts touching nowhere joined into one tree
// (group_join_note). The console shows them all, the joins folded into
// one line that counts them.
bool is_input_split_line(std::string_view line);

// What loading said of the input, as a conversion reports it: `dropped`
// becomes result.dropped_parts; a line for the parts left out with no
// geometry and for those far from the rest goes before every other line of
// the result, then the lines of the parts dropped during tessellation, of
// the uses left out for a cycle, of the bodies the fused-shell split left
// out and of the debris go after the result's lines, then each of
// `load_notes` as a "[WARNING] " line. A re-export of a review reads the
// same input and owes its user the same lines.
void add_input_warnings(models::ConversionResult& result, const std::vector<Json>& dropped,
                        const std::vector<std::string>& load_notes);

// The drive configuration "<robot_name>_diff_drive.yaml" in `out_dir` and
// its pairs on the result, for the wheel pairs the joint stage detected,
// each pair as the written URDF places it (its sides in the base's frame,
// its separation and radius those of the written wheels:
// exporters::pairs_as_written; a pair with a wheel the URDF holds still is
// left out, said in a line); any failure leaves the result as the finish
// left it. A base the ROS 2 package steers as a car gets none: a diff-drive
// controller beside it would drive the same wheels another way. A pair with
// a wheel held passive (joints::held_passive, among the result's
// joints) is left out too, said in a line, as the ROS 2 package leaves that
// wheel and its mate out of its diff-drive controller; with no pair left
// none is written, the line saying why. A re-export of a review writes it
// as a conversion does, for the joints as corrected.
void write_drive_config(models::ConversionResult& result, const std::vector<DrivePair>& detected,
                        const std::filesystem::path& out_dir, const std::string& robot_name, const Stages& stages);

// What the joint stage said of its tree, after the result's lines, as a
// conversion reports it: the loop-closing joints it cut ("[WARNING]
// closed-loop mechanism: ..."), each of outputs.warnings as a "[WARNING] "
// line, a "[INFO] " line per link it merged bodies into
// (joints::merge_lines), and the learned model files that answered a joint
// of result.joints ("[INFO] learned joint models served: ..."), or that none
// did when it read some. A re-export of a review rebuilds its links through
// the same stage and owes its user the same lines.
void add_joint_stage_lines(models::ConversionResult& result, const JointStageOutputs& outputs);

// The lines of what a conversion assumed (finish::assumption_lines over the
// final parts, result.joints and the description at result.urdf_path),
// after the result's lines. `sources` were noted under the input's names;
// `renamed` (input name, link name) brings them to the names the parts carry
// now.
void add_assumptions(models::ConversionResult& result, const Parts& parts, DensitySources sources,
                     const std::vector<std::pair<std::string, std::string>>& renamed, const PipelineOptions& options);

// The Python class name a loader error reports as in "Failed to parse": the
// project's own error classes by name ("MeshError"), then the standard
// library's errors as Python names them (std::invalid_argument "ValueError",
// std::out_of_range "IndexError", std::bad_alloc "MemoryError",
// std::filesystem::filesystem_error and std::system_error "OSError", ...),
// a mesh file that could not be opened "PermissionError" or
// "FileNotFoundError" by the open's error,
// else "RuntimeError" for runtime and logic errors and "Exception".
std::string loader_error_type_name(const std::exception& error);

// Whether `error`, or a failure nested behind it, is memory running out: an
// allocation of this process, or a reader worker's.
bool ran_out_of_memory(const std::exception& error);

// Throws the failure of a load of `file_name` that ran out of memory
// (`cause`, the error being handled; it is nested in the one thrown): an
// IngestFailedError "Ran out of memory reading '<file name>': <cause>; the
// file is not known to be at fault: free memory or raise the memory limit,
// and try again." Every door that loads an input says it so.
[[noreturn]] void throw_out_of_memory(const std::string& file_name, const std::exception& cause);

// Whether `error`, or a failure nested behind it, is a reader worker
// stopped from outside while it read (mesh::ReaderStopped).
bool reader_was_stopped(const std::exception& error);

// Throws the failure of a load of `file_name` whose reader was stopped
// (`cause` nested in it): an IngestFailedError "Reading '<file name>' was
// stopped: <cause>; the file is not known to be at fault: try again."
[[noreturn]] void throw_reader_stopped(const std::string& file_name, const std::exception& cause);

// Whether `error`, or a failure nested behind it, is a reader worker that
// ended at start-up as no child of this process (mesh::ReaderNotCallersChild).
bool reader_not_callers_child(const std::exception& error);

// Throws the failure of a load of `file_name` whose reader worker was not
// this process's own child (`cause` nested in it): an IngestFailedError
// "Could not start the reader for '<file name>': <cause>; the file is not
// known to be at fault: start the reader worker itself, or through a wrapper
// that replaces itself with it (exec)."
[[noreturn]] void throw_reader_not_callers_child(const std::string& file_name, const std::exception& cause);

}  // namespace vantorel::pipeline

// The module at large (its place in the map, its rules and what it leans on):
//
// The conversion entry points (`vantorel::pipeline`): `PipelineOptions` and the constants the
// stages share (`options`, every field listed once in `VANTOREL_PIPELINE_OPTIONS`); `convert`
// (`convert`), which reaches every stage through the `Stages` table (`stages`: the real stages of
// this build, empty members for stages the build lacks); the preflight, resource ceilings and
// `safe_name` (`preflight`); the shared tail every door runs after its finish, `run_shared_tail`
// (dataset log, review document with `review_path_for` and its calibration, upload corpus, and
// last the run's own record "<robot>.run.json" of its options and every output it wrote with the
// digest of each file; `shared_tail`, `run_record`); what earlier runs left in the output folder,
// which a conversion removes unless it writes it again, and the refusal of an edited or
// hand-written file (`earlier_output`); the learned model files a joint's source names, so a report
// names only models that answered (`learned_answers`); whether a written robot is a success, the
// one verdict the command line's headlines and the service's record of an edit give
// (`result_verdict`); the licence an input declares for the
// package manifests when the caller names none (`input_license`, through `dataset` licences); the segmentation front doors `convert_confirmed_segmentation`,
// `convert_boundary_painted`, `convert_monolith_auto` (`segmentation_doors`), which convert their
// scene of parts through `convert_produced_input` (`convert`: the scene is staged and lands with
// the package), and the cut planes' slider form (`cut_planes`: `resolve_planes`, `enrich_planes`);
// the declared-kinematics doors `convert_contract`, `convert_sw_graph`, `convert_onshape` on one
// skeleton, their loaders the `Stages` slots `load_contract`, `load_sw_package`,
// `load_onshape_assembly` (the Onshape one filled by `onshape_loader` over a client factory)
// (`declared_doors`); the names and the finish-tail-move every such door shares (`door_skeleton`);
// the two-pose door `convert_multipose` with `scale_poses_as_first` (`multipose_door`);
// orientation and grounding (`orient/`): the driver `decide_orientation`/`orient_assembly` with
// `rotation_to_z` and `apply_rotation`, and `hang_from_base` for a run that keeps the input frame
// (`orient`), the robot's stance read from its geometry and joint tree, which keeps an input that
// stands already, re-hangs the tree from the base it stands on and weighs the format's declared up
// axis (`stance`: `find_stance`, over the body and limbs of `tree_shape`), over the contact floor, hull faces and flat
// faces of the support geometry (`support`), the declared up axis of the input format and
// the record of the turn and ground offset with its sentence for the report (`record`),
// what the conversion did to its input handed to the finish (`input_record.h`), its up-axis
// sources as one seam `OrientSources`: joint-derived up axis and root link (`joint_axis`),
// long axis, sign rule and canonical snaps (`long_axis`), vehicle up axis
// (`vehicle/up`) with wheel radii and the canonical-up preference (`vehicle/wheel_radii`),
// the axle fallback (`vehicle/axle_fallback`); the vehicle test (`vehicle/looks_like_vehicle`) and
// `ground_assembly` (`ground`); may use `util`, `models`, `mesh`, the wheel measures of
// `parts/wheels` and the unit vectors of `parts/axis_fit`.
