#pragma once
// The stages a conversion calls, as one table of functions. `convert` and
// `apply_review` reach every collaborator through a `Stages` value, so a test
// can replace any stage with a fake and a stage that is not part of this
// build fails clearly.
//
// `default_stages()` holds the real stages that exist in this build. A member
// left empty is a stage this build does not have: when `convert` needs it, it
// throws errors::NotAvailableError "<stage> is not available in this build", except in
// the three steps that are specified to fail silently (input scene, drive
// configuration, upload corpus), where a missing stage is skipped like any
// other failure of those steps. Every stage whose work an option switches
// off is not called at all while the option is off.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "vantorel/ingest/single_mesh.h"
#include "vantorel/joints/wheel_detection.h"
#include "vantorel/joints/calibration.h"
#include "vantorel/joints/merged_bodies.h"
#include "vantorel/models.h"
#include "vantorel/finish/input_record.h"
#include "vantorel/finish/staging.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/orient/orient.h"
#include "vantorel/parts/fasteners.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/json.h"

namespace vantorel::pipeline {

// The records the stages hand on, by the names the doors use: orientation's
// (orient/) and the finish's (finish/).
using finish::InputRecord;
using finish::OutputStaging;
using orient::OrientDecision;
using orient::OrientInput;

using Parts = std::vector<models::AssemblyPart>;
using Joints = std::vector<models::JointPrediction>;

// A detected differential-drive wheel pair.
using DrivePair = joints::DrivePair;

// Per-source calibration of the review gate (the joint stage's record).
using Calibration = joints::Calibration;

// What the joint stage hands back besides parts and joints.
struct JointStageOutputs {
  Joints loops;                         // loop-closing joints cut from the tree (is_loop set)
  // Pairs of links that touch without a joint: not to be collided (link names, each pair in name order).
  std::vector<std::pair<std::string, std::string>> excluded_contacts;
  std::vector<DrivePair> drive_pairs;   // detected wheel pairs
  std::vector<Json> vlm_report;         // first element: the vision-language report
  std::vector<Json> schema_report;      // archetype report, then {"topology_repair": ...}
  std::vector<std::string> warnings;    // joints the stage dropped (a part joined to itself, a missing part)
  std::vector<std::filesystem::path> learned_models;  // the model files joint inference read
  std::optional<std::filesystem::path> output_dir;  // in: where the stored calibration is looked for
  std::vector<std::pair<std::string, std::string>> renamed;  // (input name, link name) of every renamed part
  joints::MergedBodies merged;  // every body merged into a link, with why
  joints::NameSet keep_apart;   // in: bodies no consolidation merges (split out by a person)
};

// What a front door whose joints the input declares loads: the parts, the
// declared joints, port frames (a SolidWorks package's mesh-less links) and
// "[WARNING] " lines for what the loader had to leave out.
struct DeclaredAssembly {
  Parts parts;
  Joints joints;
  std::vector<models::PortFrame> ports = {};
  std::vector<std::string> warnings = {};
};

// Which Onshape assembly to load: the Onshape loader's named arguments, each
// left out taking the loader's default.
struct OnshapeSelection {
  std::optional<std::string> url = std::nullopt;  // a document address
  std::optional<std::string> document_id = std::nullopt;
  std::optional<std::string> element_id = std::nullopt;
  std::optional<std::string> wmv_id = std::nullopt;
  std::string wmv = "w";  // "w" workspace, "v" version, "m" microversion
  std::string configuration = "default";
  bool use_onshape_mass = true;
};

struct Stages {
  // Loading: load_assembly(path, segment, dropped, notes).
  std::function<Parts(const std::filesystem::path&, bool, std::vector<Json>*, std::vector<std::string>*)>
      load_assembly;
  // Unit scale and repair of mesh inputs, in place; the report is not kept.
  std::function<void(Parts&)> normalize_assembly;
  // Repair alone, without unit scaling (inputs that arrive in metres), in place.
  std::function<void(Parts&)> repair_assembly;
  // The declared-kinematics loaders: an Onshape assembly with the joints its
  // mates declare (declared_doors.h onshape_loader), an `assembly.json` contract, a built
  // SolidWorks exporter package or its URDF, the last two under the run's
  // ceilings. Their own errors pass through.
  std::function<DeclaredAssembly(const OnshapeSelection&)> load_onshape_assembly;
  std::function<DeclaredAssembly(const std::filesystem::path&, const ingest::DeclaredReadOptions&)> load_contract;
  std::function<DeclaredAssembly(const std::filesystem::path&, const ingest::DeclaredReadOptions&)> load_sw_package;
  // Densities from the name catalogue (names read without the robot's own
  // words) / from one material name, in place, only on parts without a
  // density or mass; each returns the number of parts updated, the second
  // nullopt for a material the table does not know.
  std::function<int(Parts&, const parts::OwnWords&)> apply_material_density;
  std::function<std::optional<int>(Parts&, const std::string&)> apply_material;
  // Writes the parts as one multi-node scene file at the path.
  std::function<void(const Parts&, const std::filesystem::path&)> write_parts_as_scene;
  // Joint derivation: (input path, parts, options, outputs) -> (parts, joints).
  std::function<std::pair<Parts, Joints>(const std::filesystem::path&, Parts, const PipelineOptions&,
                                         JointStageOutputs&)>
      prepare_parts_and_joints;
  // Orientation: turns parts and joints Z-up in place, weighing what the
  // input file declares; the rotation applied (nullopt when none was) and the
  // evidence that decided it.
  std::function<OrientDecision(Parts&, Joints&, const OrientInput&)> orient_assembly;
  // With the input frame kept: re-hangs the tree from the robot's base;
  // the phrase for the report, empty when nothing changed. Optional.
  std::function<std::string(Parts&, Joints&, const OrientInput&)> hang_from_base;
  // Rotates parts and joints in place by the matrix (parts may be empty).
  std::function<void(Parts&, Joints&, const Eigen::Matrix3d&)> apply_rotation;
  // Grounding: the offset subtracted from every position, or nullopt when
  // nothing moved. Ports may be null.
  std::function<std::optional<Eigen::Vector3d>(Parts&, Joints&, std::vector<models::PortFrame>*)> ground_assembly;
  // The shared finish: (robot name, parts, joints, out dir, options, loop
  // joints, ports, what was done to the input) -> result. Parts and joints
  // may be changed in place.
  std::function<models::ConversionResult(const std::string&, Parts&, Joints&, const std::filesystem::path&,
                                         const PipelineOptions&, const Joints&,
                                         const std::vector<models::PortFrame>&, const InputRecord&)>
      finalize;
  // Writes `<robot>_diff_drive.yaml` into the directory, its base frame the
  // root link of `<robot>.urdf` there; returns its path.
  std::function<std::filesystem::path(const std::filesystem::path&, const std::string&,
                                      const std::vector<DrivePair>&)>
      write_diff_drive_config;
  // Drives the written base (its URDF) in MuJoCo by the drive configuration
  // file it was given: the report (validate::check_base_drive's, as JSON),
  // none when the file names no drive (validate::read_drive_command).
  std::function<std::optional<Json>(const std::filesystem::path& urdf, const std::filesystem::path& config)>
      check_base_drive;
  // Appends the conversion's line to the dataset log at the path.
  std::function<void(const std::string& record_id, const Parts&, const Joints&, const models::ConversionResult&,
                     const std::filesystem::path& log_path)>
      log_conversion;
  // Appends an applied review's corrections to the log at the path: (record
  // id, robot name, source input, corrections, path).
  std::function<void(const std::string&, const std::string&, const std::string&, const std::vector<Json>&,
                     const std::filesystem::path&)>
      log_corrections;
  // Adds the joints to the upload corpus at the path; returns rows written.
  std::function<int(const std::string& source_input, const std::string& robot_name, const Parts&, const Joints&,
                    const std::filesystem::path& corpus_path)>
      record_upload;
  // The review gate's built-in prior.
  std::function<Calibration()> prior_calibration;
  // Builds the review document and saves it at the path: (robot name, record
  // id, source input, joints, sim report, calibration, what the conversion
  // knows of the joints beyond them, parts, path, the bodies merged into
  // links).
  std::function<void(const std::string&, const std::string&, const std::string&, const Joints&,
                     const std::optional<Json>&, const std::optional<Calibration>&, const review::GateContext&,
                     const Parts&, const std::filesystem::path&, const joints::MergedBodies&)>
      write_review;
  // Told the name of each step as the conversion enters it ("loading",
  // "joint derivation", "finish", ...); empty: nobody listens. Front ends time
  // the steps with it.
  std::function<void(std::string_view step)> on_step;
  // What the options explicitly ask for that this build cannot do, one text
  // per request (see unavailable_requests in finalize.h); empty: nothing is
  // checked before the work.
  std::function<std::vector<std::string>(const PipelineOptions&)> unavailable_requests;
};

// The stages of this build (see the file comment for the empty ones).
const Stages& default_stages();

// Throws errors::NotAvailableError "<name> is not available in this build".
[[noreturn]] void throw_unavailable(const char* name);

// Tells stages.on_step, when someone listens, that the conversion enters `step`.
void enter_step(const Stages& stages, std::string_view step);

// What the options explicitly ask for must be there: throws
// errors::NotAvailableError listing every request stages.unavailable_requests
// finds this build cannot serve (nothing is checked when that stage is empty).
void check_requests(const PipelineOptions& options, const Stages& stages);

// `stage` itself, or the error of throw_unavailable when it is empty.
template <typename F>
const F& require_stage(const F& stage, const char* name) {
  if (!stage) throw_unavailable(name);
  return stage;
}

}  // namespace vantorel::pipeline
