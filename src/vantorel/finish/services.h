#pragma once
// The neighbouring stages the finish of a conversion calls, behind one seam so
// the finish runs before they are wired in. Every slot's default is that
// stage's own "unavailable" or switched-off answer, never a made-up result;
// an empty slot whose stage the finish must load counts as a stage that failed
// to load (guarded steps drop it, unguarded ones end the finish with it).
// Tests inject recording or throwing fakes.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <future>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/library/sensors.h"
#include "vantorel/assemble/services.h"
#include "vantorel/errors.h"
#include "vantorel/export/ros2/robot_box.h"
#include "vantorel/export/ros2/package.h"
#include "vantorel/export/sim/link_plan.h"
#include "vantorel/models.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/orient/orient.h"
#include "vantorel/orient/joint_axis.h"
#include "vantorel/orient/stance.h"
#include "vantorel/util/json.h"
#include "vantorel/validate/repair.h"
#include "vantorel/validate/roundtrip.h"
#include "vantorel/validate/sim_report.h"

namespace vantorel::finish {

// The run's options are the pipeline's, the robot's stance and frame the
// orientation stage's, both below this stage.
using pipeline::PipelineOptions;
using orient::choose_up_axis;
using orient::find_stance;
using orient::OrientDecision;
using orient::OrientInput;
using orient::root_link_name;
using orient::Stance;
using orient::Support;

using models::AssemblyPart;
using models::JointPrediction;
using Path = std::filesystem::path;

// The collision generator's settings for one part's mesh files.
struct CollisionMeshSettings {
  int max_pieces = 32;
  double threshold = 0.05;
  bool size_gated = true;
  std::optional<double> assembly_diag = std::nullopt;
  bool detailed = false;
  // The part's file stem, unique within the conversion.
  std::optional<std::string> file_stem = std::nullopt;
};

// A catalogue or user-mounted sensor on a link ("lidar", "camera", "imu").
using SensorHit = library::SensorHit;

// The physics screen's and the repair's records (vantorel::validate).
using validate::RepairAction;
using validate::RepairReport;
using validate::SimJointResult;
using validate::SimReport;

// Rewrites the URDF from a joint list and returns the new URDF's path.
using validate::ReexportFn;

// The round-trip check's outcome (vantorel::validate).
using validate::RoundTripReport;
using validate::PreparedWork;
// What a package's URDF copy is handed to once it is written (vantorel::exporters).
using exporters::UrdfWrittenFn;

// How the robot stands in the world, for every format (vantorel::exporters).
using exporters::RobotSetup;

using Parts = std::vector<AssemblyPart>;
using Joints = std::vector<JointPrediction>;

struct FinishServices;

// How the robot stands in the world, decided once per finish and written
// into every format: welded to the world or free, and where its root link's
// frame sits (on the root part: the plate's centre on its mounting face for
// an anchored robot, the middle of a free base), with the evidence.
struct BaseDecision {
  bool anchored = false;
  models::Vec3 root_origin = models::Vec3::Zero();
  std::string evidence;
};

struct FinishServices {
  // Robot assembly's own neighbours (mass properties, display decimation,
  // robot classification, joint dynamics). Its robot_class slot also serves
  // the MoveIt decision and the static-base verdict.
  assemble::Services assembly = assemble::default_services();
  // Measures ahead, on the side, what assembly.mass_properties will ask of
  // each part, so the first assembly finds it measured; it reads the parts'
  // meshes and masses alone, which nothing changes until then, and the
  // finish waits on it before that assembly. The future is ready once the
  // work has ended and never throws. Empty: nothing is measured ahead. A
  // caller that replaces assembly.mass_properties replaces this too, or
  // empties it.
  std::function<std::shared_future<void>(const Parts&)> measure_parts_ahead;

  // The base decision (finish::decide_base) from the parts, the joints,
  // the options, the up axis, the support the orientation found (if any)
  // and these services (their classification).
  // Empty: `static_base` when set, else free, the root's frame at the world
  // origin. It may run on a thread of its own beside the display copies and
  // the collision files (it reads the parts' names and own geometry alone).
  std::function<BaseDecision(const Parts&, const Joints&, const PipelineOptions&, const models::Vec3& up,
                             const std::optional<orient::Support>& support, const FinishServices&)>
      decide_base;

  // --- Collision geometry. Empty generator slots mean the collision stage is
  // not wired in: the collision step then behaves as with collision off. The
  // decimation slots, when empty, leave the meshes as they are.
  std::function<void(Parts&, int max_faces)> simplify_part_meshes;
  std::function<void(Parts&, int max_faces)> build_display_meshes;
  // The two collision slots are called for many parts at once, from the
  // shared pool's threads: they must be safe to call concurrently.
  std::function<std::vector<models::PrimitiveCollision>(const models::PartMesh&, std::optional<double> assembly_diag,
                                                        bool fast)>
      generate_collision_primitives;
  std::function<std::vector<Path>(const models::PartMesh&, const Path& mesh_dir, const CollisionMeshSettings&)>
      generate_collision_meshes;
  // Makes ahead, writing nothing, what generate_collision_meshes would then
  // write for the part with the same settings, for parts whose files the
  // clearance may soon make again; setting the flag stops it once they are
  // found not needed. The future is ready once that work has ended, never
  // throws, and is waited on before the finish returns. Empty: nothing is
  // made ahead. A caller that replaces generate_collision_meshes replaces
  // this too, or empties it.
  std::function<std::shared_future<void>(const models::PartMesh&, const CollisionMeshSettings&,
                                         std::shared_ptr<const std::atomic<bool>> stop)>
      prepare_collision_meshes;

  // --- Catalogue sensors: the standard-part catalogue's sensor entries.
  std::function<std::vector<SensorHit>(const Parts&)> identify_sensors = [](const Parts& parts) {
    return library::identify_sensors(parts);
  };
  // --- Mobility (Grubler-Kutzbach) report as its dictionary; empty: no report.
  std::function<Json(const Parts&, const Joints&, const std::optional<Joints>& loop_joints)> compute_mobility;

  // --- User-mounted sensors (review tools). Empty slots with sensors to
  // mount end the assembly: the tools could not be loaded.
  std::function<SensorHit(const std::string& link, const std::string& type, const std::optional<std::string>& name,
                          const std::optional<Json>& spec)>
      make_sensor;
  std::function<std::string(const std::string& urdf_text, const std::vector<SensorHit>& sensors)> inject_sensor_blocks;

  // --- Simulation screen and repair. Default: no physics engine, so no
  // screen ever has failures and the repair is never called.
  std::function<SimReport(const Path& urdf, const std::set<std::string>& estimate_limits_for)> simulate_urdf =
      [](const Path&, const std::set<std::string>&) {
        return SimReport{.engine = std::string(validate::ENGINE_MISSING)};
      };
  // (joints changed in place, report, last screen). Empty: a repair asked for
  // on a screen with failures ends the finish.
  std::function<std::pair<RepairReport, SimReport>(Joints&, const Path& urdf, const SimReport&, const ReexportFn&,
                                                   bool aggressive, const Parts&)>
      repair_with_sim;

  // --- Multi-format exporters. Empty: the exporter is not available, and
  // asking for its format fails with that error.
  std::function<std::vector<Json>(const Joints&)> build_planning_groups = [](const Joints&) {
    return std::vector<Json>{};
  };
  // The whole-robot box both packages frame their cameras on; the exports
  // hand the two packages one memo of it (exporters::RobotBoxMemo), so the
  // robot is measured once. Empty: no box.
  exporters::RobotBoxFn robot_box;
  // Appends its "[WARNING] ..." lines (references it could not package,
  // failed copies, a licence not given) to `warnings`. `license` is what
  // package.xml names (options.license); `robot_box` measures the camera's
  // box; `urdf_written`, when set, is called with the packaged URDF copy's
  // path and text once that copy is written, before the rest of the package.
  std::function<Path(const Path& out_dir, const std::string& robot, const Path& urdf, const Path& mesh_dir,
                     const Joints&, const Parts&, bool gazebo_control, const std::optional<std::string>& license,
                     std::vector<std::string>& warnings, const exporters::RobotBoxFn& robot_box,
                     const UrdfWrittenFn& urdf_written)>
      export_ros2_package;
  std::function<std::optional<Path>(const std::string& robot, const Joints&, const Path& out_dir,
                                    const std::optional<std::string>& urdf_text, const Path& urdf,
                                    const std::optional<std::string>& license,
                                    const exporters::RobotBoxFn& robot_box)>
      export_moveit_config;
  // The SDF model may write a part's merged visual mesh and record it on the
  // part (`visual_path`), so it takes the parts to change.
  // Each format is told how the robot stands (`setup`: welded or free, the
  // root frame, the excluded contacts), decided once for all of them.
  std::function<Path(const std::string& robot, Parts&, const Joints&, const Path& mesh_dir, const Path& out,
                     const Joints& loop_joints, const RobotSetup& setup)>
      export_sdf;
  std::function<Path(const Path& model_sdf, const Path& out)> export_world;
  std::function<bool()> usd_available = [] { return false; };
  std::function<Path(const std::string& robot, const Parts&, const Joints&, const Path& out, const Joints& loops,
                     const RobotSetup& setup)>
      export_usd;
  std::function<bool()> mjcf_available = [] { return false; };
  // Appends its "[WARNING] ..." lines to `warnings`; writes the scene file
  // with a floor beside the MJCF.
  std::function<Path(const Path& urdf, const Path& out, const Joints& loops, std::vector<std::string>& warnings,
                     const RobotSetup& setup)>
      export_mjcf;
  std::function<Path(const Path& urdf, const Path& out, const std::string& robot,
                     const std::optional<std::string>& base_link, bool weld_base)>
      export_drake;
  // The root link of a joint tree (none when every parent is also a child).
  std::function<std::optional<std::string>(const Joints&)> root_link_name = [](const Joints& joints) {
    return orient::root_link_name(joints);
  };

  // --- Closing records. Empty slots fail inside their guarded step, which
  // drops the failure: the field stays unset.
  std::function<RoundTripReport(const models::ConversionResult&, const Path& out_dir)> verify_result;
  // verify_result begun, for the check of guessed joints: everything it
  // reads (the result and the files) is read before it returns, for the
  // finish goes on to change both. `early` waits for the first runs (the
  // URDF's drive alone), none when they did not run; `whole` for
  // verify_result's report. The next pass may begin on the demotion `early`
  // asks for; it stands only when `whole` asks for the same. Empty:
  // verify_result alone, and each pass waits for its verdict. A caller that
  // replaces verify_result replaces this too, or empties it.
  struct VerifyAhead {
    std::function<std::optional<RoundTripReport>()> early;
    std::function<RoundTripReport()> whole;
  };
  std::function<VerifyAhead(const models::ConversionResult&, const Path& out_dir)> start_verify;
  // The same round trip without running the written models in MuJoCo: the
  // closing takes it for the formats written after the behaviour check of
  // guessed joints, whose MuJoCo checks it keeps. Empty: verify_result.
  std::function<RoundTripReport(const models::ConversionResult&, const Path& out_dir)> verify_formats;
  // Called when a MuJoCo check of the URDF as written follows the pass's
  // simulation screen: once the pass has assembled the robot, for a compile
  // of the robot as written now beside the screen, whose hull tables the
  // check then takes (PreparedWork::compile); and once the screen's last
  // run reads the URDF the pass then writes unless the screen repairs it,
  // for the whole check beside that run (PreparedWork::check; with its
  // driven test alone, PreparedWork::check_and_drive, for a check begun with
  // start_verify). The future
  // is ready once that work has ended and never throws; the finish waits on
  // it before it returns. Empty: the check runs alone.
  std::function<std::shared_future<void>(const Path& urdf, PreparedWork work)> prepare_motion_check;
  std::function<Json(const Parts&, const Joints&)> build_simspec;
  std::function<Json(const Joints&)> tag_roles;
  std::function<std::vector<std::string>(const std::string&)> tokenize;
  std::function<std::pair<std::string, double>(const std::vector<std::string>& tokens, const Json& dof)> classify_robot;
  std::function<std::optional<Json>(const Parts&, const Joints&)> warm_start;
  std::function<std::optional<Json>(const std::string& template_id, const Joints&)> check_template;
};

// The seam as it stands until the neighbouring stages are wired in; the
// collision slots call the collision stage (vantorel::collision).
const FinishServices& default_finish_services();

// Thrown when a slot the finish must call is empty: a member of the error
// family, so the user learns it is this build that lacks the stage.
struct StageUnavailable : errors::NotAvailableError {
  using errors::NotAvailableError::NotAvailableError;
};

// Calls `fn` or throws StageUnavailable naming `what`.
template <typename Fn>
const Fn& require(const Fn& fn, const char* what) {
  if (!fn) throw StageUnavailable(std::string(what) + " is not available in this build");
  return fn;
}

}  // namespace vantorel::finish
