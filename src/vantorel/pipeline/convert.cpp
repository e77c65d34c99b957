#include "vantorel/pipeline/convert.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <new>
#include <set>
#include <stdexcept>
#include <system_error>
#include <typeinfo>
#include <variant>

#include "vantorel/errors.h"
#include "vantorel/export/ros2/diff_drive.h"
#include "vantorel/export/ros2/controllers.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/joints/actuation.h"
#include "vantorel/joints/wheel_detection.h"
#include "vantorel/ingest/normalize.h"
#include "vantorel/ingest/step/mates.h"
#include "vantorel/mesh/declared_unit.h"
#include "vantorel/mesh/measure_cache.h"
#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/assemble/visual_meshes.h"
#include "vantorel/finish/assumptions.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/pipeline/derive.h"
#include "vantorel/pipeline/input_license.h"
#include "vantorel/orient/record.h"
#include "vantorel/orient/vehicle/forward.h"
#include "vantorel/pipeline/learned_answers.h"
#include "vantorel/pipeline/preflight.h"
#include "vantorel/finish/staging.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/util/file_lock.h"
#include "vantorel/util/files.h"
#include "vantorel/util/made_folders.h"
#include "vantorel/util/freed_memory.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/validate/base_drive.h"
#include "vantorel/validate/physics_worker.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/sha256.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using models::ConversionResult;

// Loading with the loader's failures translated into the error family. A
// load that ran out of memory says so: the file is not known to be at fault.
Parts load_parts(const fs::path& input_path, const Stages& stages, std::vector<Json>& dropped,
                 std::vector<std::string>& notes) {
  const std::string file_name = input_path.filename().string();
  const auto& load = require_stage(stages.load_assembly, "loading");
  try {
    return load(input_path, true, &dropped, &notes);
  } catch (const errors::VantorelError&) {
    throw;
  } catch (const std::exception& e) {
    if (ran_out_of_memory(e)) throw_out_of_memory(file_name, e);
    if (reader_was_stopped(e)) throw_reader_stopped(file_name, e);
    if (reader_not_callers_child(e)) throw_reader_not_callers_child(file_name, e);
    if (dynamic_cast<const ingest::IngestError*>(&e)) {
      std::throw_with_nested(errors::IngestFailedError("Could not read '" + file_name + "': " + e.what()));
    }
    std::throw_with_nested(errors::IngestFailedError(
        "Failed to parse '" + file_name + "' (" + loader_error_type_name(e) + ": " + e.what() +
        "). The file may be corrupt, non-manifold, or an unsupported variant."));
  }
}

}  // namespace

namespace {

// The wheels whose axes a forward command must turn forward: the paired
// drive wheels, and every wheel detection made (a caster's wheel, a steered
// one); the drive wheels alone lay the frame.
std::pair<std::set<std::string>, std::set<std::string>> wheels_of(const Joints& joints,
                                                                  const std::vector<DrivePair>& pairs) {
  std::set<std::string> drive;
  for (const DrivePair& pair : pairs) drive.insert({pair.left_joint, pair.right_joint});
  std::set<std::string> all = drive;
  for (const auto& joint : joints) {
    if (joint.kind == models::JointKind::CONTINUOUS && joint.source.starts_with(joints::WHEEL_SOURCE)) {
      all.insert(joint.child);
    }
  }
  return {drive, all};
}

// A wheeled base Z-up turned a quarter about it to roll along x: the parts,
// the joints and the loops, with the turn composed into the decision.
void face_forward(Parts& parts, Joints& joints, Joints& loops, const std::set<std::string>& drive,
                  OrientDecision& decision, const Stages& stages) {
  const std::optional<orient::Rotation> turn = orient::forward_turn(joints, drive);
  if (!turn) return;
  const auto& rotate = require_stage(stages.apply_rotation, "orientation");
  rotate(parts, joints, *turn);
  if (!loops.empty()) {
    Parts no_parts;
    rotate(no_parts, loops, *turn);
  }
  decision.rotation = *turn * decision.rotation.value_or(orient::Rotation::Identity());
  decision.evidence += std::string(decision.evidence.empty() ? "" : "; ") + "turned about Z to roll along X";
}

}  // namespace

std::optional<Json> orient_and_ground(const fs::path& input_path, Parts& parts, Joints& joints, Joints& loops,
                                      const PipelineOptions& options, const Stages& stages,
                                      const std::vector<DrivePair>& drive_pairs) {
  const OrientInput input{orient::declared_up_axis(input_path)};
  OrientDecision decision;
  const auto [drive_wheels, wheels] = wheels_of(joints, drive_pairs);
  if (options.orient_up) {
    enter_step(stages, "orientation");
    decision = require_stage(stages.orient_assembly, "orientation")(parts, joints, input);
    if (decision.rotation && !loops.empty()) {
      Parts no_parts;
      require_stage(stages.apply_rotation, "orientation")(no_parts, loops, *decision.rotation);
    }
    if (!drive_wheels.empty()) face_forward(parts, joints, loops, drive_wheels, decision, stages);
  } else if (stages.hang_from_base) {
    // The frame stays the user's; the tree still hangs from the robot's base.
    decision.evidence = stages.hang_from_base(parts, joints, input);
  }
  orient::roll_wheels_forward(joints, wheels);
  std::optional<models::Vec3> offset;
  if (options.ground) {
    enter_step(stages, "grounding");
    offset = require_stage(stages.ground_assembly, "grounding")(parts, joints, nullptr);
    if (offset) {
      for (auto& loop : loops) loop.origin_xyz -= *offset;
    }
  }
  if (!options.orient_up && !options.ground) return std::nullopt;
  return orient::orientation_record(options.orient_up, decision, input.declared_up, options.ground, offset);
}

namespace {

// Every rename as a record, and the map written beside the description:
// frames and controller configurations written for the input's names are
// mended with it. A file that cannot be written is a warning, not a failure.
std::vector<Json> record_renames(const std::vector<std::pair<std::string, std::string>>& renamed,
                                 const fs::path& out_dir, const std::string& robot_name,
                                 std::vector<std::string>& warnings) {
  std::vector<Json> records;
  records.reserve(renamed.size());
  for (const auto& [from, to] : renamed) records.push_back(Json{{"from", from}, {"to", to}});
  try {
    const Json doc{{"schema", "vantorel.names/1"}, {"robot_name", robot_name}, {"renamed", records}};
    util::write_text_file(util::contained_path(out_dir, robot_name + ".names.json"),
                          util::json_dumps(doc, {.indent = 2}) + "\n");
  } catch (const std::exception& e) {
    warnings.push_back(std::string("[WARNING] rename map not written: ") + e.what());
  }
  return records;
}

// The drive configuration the written base was given: its diff-drive file,
// else the Ackermann controllers of its ROS 2 package; none without either.
std::optional<fs::path> drive_config_of(const ConversionResult& result, const fs::path& out_dir,
                                        const std::string& robot_name) {
  std::error_code error;
  const fs::path diff_drive = util::contained_path(out_dir, robot_name + "_diff_drive.yaml");
  if (fs::is_regular_file(diff_drive, error)) return diff_drive;
  if (result.ros2_package_path && exporters::package_steers_by_ackermann(*result.ros2_package_path)) {
    return *result.ros2_package_path / "config" / "controllers.yaml";
  }
  return std::nullopt;
}

// With --verify, the base driven in MuJoCo by the configuration it was
// given: its report joins the round trip ("drive"), whose verdict it fails
// when the base does not drive. A check that fails to run fails the
// verdict with its error, never the conversion.
void verify_drive(ConversionResult& result, const fs::path& out_dir, const std::string& robot_name,
                  const PipelineOptions& options, const Stages& stages) {
  if (!options.verify_roundtrip || !stages.check_base_drive) return;
  const std::optional<fs::path> config = drive_config_of(result, out_dir, robot_name);
  if (!config) return;
  std::optional<Json> report;
  try {
    report = stages.check_base_drive(result.urdf_path, *config);
  } catch (const std::exception& error) {
    report = validate::to_json(validate::BaseDriveReport{.error = error.what()});
  }
  if (!report || !report->is_object()) return;
  // Named as the user finds them, beside the URDF.
  const std::string config_text = util::pure_path_text(config->lexically_relative(out_dir));
  (*report)["path"] = util::pure_path_text(result.urdf_path.filename());
  (*report)["config"] = config_text;
  Json roundtrip = result.roundtrip && result.roundtrip->is_object() ? *result.roundtrip : Json{{"ok", true}};
  if (!report->value("ok", false)) {
    roundtrip["ok"] = false;
    std::string faults;
    for (const Json& problem : report->value("problems", Json::array())) {
      faults += (faults.empty() ? "" : "; ") + (problem.is_string() ? problem.get<std::string>() : problem.dump());
    }
    result.validation_warnings.push_back("[WARNING] the base does not drive by " + config_text + ": " + faults);
  }
  roundtrip["drive"] = std::move(*report);
  result.roundtrip = std::move(roundtrip);
}

std::string dropped_name(const Json& entry) {
  const Json& name = entry.is_object() && entry.contains("name") ? entry["name"] : entry;
  return name.is_string() ? name.get<std::string>() : name.dump();
}

// Why the loader left an entry out: its "cause" ("cycle", "segmentation"),
// empty for a solid tessellation lost.
std::string drop_cause(const Json& entry) {
  return entry.is_object() && entry.contains("cause") && entry["cause"].is_string() ? entry["cause"].get<std::string>()
                                                                                    : std::string();
}

// The names of the dropped entries of one cause, in loader order, with their
// count.
std::pair<std::size_t, std::string> dropped_names(const std::vector<Json>& dropped, const std::string& cause) {
  std::size_t count = 0;
  std::string names;
  for (const Json& entry : dropped) {
    if (drop_cause(entry) != cause) continue;
    names += (names.empty() ? "" : ", ") + dropped_name(entry);
    ++count;
  }
  return {count, names};
}

// The dropped entries of one cause with why each was left out: "a (why), b
// (why)".
std::string dropped_with_reasons(const std::vector<Json>& dropped, const std::string& cause) {
  std::string listed;
  for (const Json& entry : dropped) {
    if (drop_cause(entry) != cause) continue;
    const Json reason = entry.is_object() ? entry.value("reason", Json()) : Json();
    listed += (listed.empty() ? "" : ", ") + dropped_name(entry) +
              (reason.is_string() ? " (" + reason.get<std::string>() + ")" : std::string());
  }
  return listed;
}

// The texts of the lines below and of the loader's split note, as
// is_input_split_line knows them.
constexpr std::string_view kTessellationDrop = " part(s) dropped during tessellation: ";
constexpr std::string_view kCycleDrop = " assembly use(s) left out because the assembly contains itself (a cycle): ";
constexpr std::string_view kSplitDrop = " small body(ies) left out by the fused-shell split: ";
constexpr std::string_view kDebrisDrop = " part(s) left out as loose triangles or debris, never a link: ";
constexpr std::string_view kOneMesh = "' is one mesh: ";
constexpr std::string_view kEmptyDrop = " part(s) left out, with no geometry to keep: ";
constexpr std::string_view kStrayDrop = " part(s) left out, far from the rest of the assembly: ";
constexpr std::string_view kFloorDrop = " part(s) left out as a floor or ceiling: ";

// Resource notes first, then the finish's warnings, then dropped solids and
// what loading said of how it read the input.
void add_warnings(ConversionResult& result, const std::vector<std::string>& resource_warnings,
                  const std::vector<Json>& dropped, const std::vector<std::string>& load_notes) {
  auto& warnings = result.validation_warnings;
  warnings.insert(warnings.begin(), resource_warnings.begin(), resource_warnings.end());
  add_input_warnings(result, dropped, load_notes);
}

// The model files behind the learned joint answers, so a result can be
// traced to the files that decided it: only models that answered a joint
// of the final tree are named; loaded models that answered none are said
// to have decided nothing.
void note_learned_models(ConversionResult& result, const std::vector<fs::path>& files) {
  if (files.empty()) return;
  const std::vector<fs::path> answered = answering_files(files, result.joints);
  if (answered.empty()) {
    result.validation_warnings.push_back(
        "[INFO] learned joint models were on, but no joint of the final tree came from one");
    return;
  }
  std::string names;
  for (const fs::path& file : answered) {
    std::error_code ec;
    const fs::path shown = fs::absolute(file, ec);
    names += (names.empty() ? "" : ", ") + (ec ? file : shown).string();
  }
  result.validation_warnings.push_back("[INFO] learned joint models served: " + names);
}

// The pairs of `detected` that no wheel held passive stands in,
// the others said in a line of `result`: nothing drives such a wheel.
std::vector<DrivePair> driven_pairs(ConversionResult& result, const std::vector<DrivePair>& detected) {
  const auto passive = [&](const std::string& wheel) {
    return std::ranges::any_of(result.joints, [&](const models::JointPrediction& joint) {
      return joint.child == wheel && joints::held_passive(joint);
    });
  };
  std::vector<DrivePair> driven;
  std::string left_out;
  for (const DrivePair& pair : detected) {
    if (passive(pair.left_joint) || passive(pair.right_joint)) {
      left_out += (left_out.empty() ? "" : ", ") + pair.left_joint + " and " + pair.right_joint;
    } else {
      driven.push_back(pair);
    }
  }
  if (left_out.empty()) return driven;
  if (driven.empty()) {
    // One driven wheel of a pair steers nothing: the base is no differential
    // drive, and the ROS 2 package holds no diff-drive controller either.
    result.validation_warnings.push_back(
        "[INFO] no diff-drive configuration written: a wheel of every pair detected is marked passive in the "
        "review (" + left_out + "), and a pair with one driven wheel is no differential drive");
  } else {
    result.validation_warnings.push_back(
        "[INFO] diff-drive configuration: " + std::to_string(detected.size() - driven.size()) +
        " wheel pair(s) left out, a wheel of each marked passive in the review (" + left_out + ")");
  }
  return driven;
}

}  // namespace

void write_drive_config(ConversionResult& result, const std::vector<DrivePair>& all_detected, const fs::path& out_dir,
                        const std::string& robot_name, const Stages& stages) {
  if (all_detected.empty()) return;
  const std::vector<DrivePair> detected = driven_pairs(result, all_detected);
  if (detected.empty()) return;
  std::vector<DrivePair> pairs = detected;
  try {
    pairs = exporters::pairs_as_written(util::read_text_file(result.urdf_path), detected);
  } catch (const std::exception&) {
    // An unreadable URDF leaves the pairs as detected.
  }
  if (result.ros2_package_path && exporters::package_steers_by_ackermann(*result.ros2_package_path)) {
    result.validation_warnings.push_back(
        "[INFO] no diff-drive configuration written: the ROS 2 package drives the base through its Ackermann "
        "steering controller (config/controllers.yaml)");
    return;
  }
  if (pairs.empty()) {
    result.validation_warnings.push_back(
        "[WARNING] no diff-drive configuration written: the written URDF holds a wheel of every pair detected still");
    return;
  }
  if (pairs.size() < detected.size()) {
    std::set<std::string> kept;
    for (const DrivePair& pair : pairs) kept.insert({pair.left_joint, pair.right_joint});
    std::string left_out;
    for (const DrivePair& pair : detected) {
      if (kept.contains(pair.left_joint) && kept.contains(pair.right_joint)) continue;
      left_out += (left_out.empty() ? "" : ", ") + pair.left_joint + " and " + pair.right_joint;
    }
    result.validation_warnings.push_back("[INFO] diff-drive configuration: " +
                                         std::to_string(detected.size() - pairs.size()) +
                                         " wheel pair(s) left out, the written URDF holding a wheel of each still (" +
                                         left_out + ")");
  }
  try {
    require_stage(stages.write_diff_drive_config, "the drive configuration")(out_dir, robot_name, pairs);
    std::vector<Json> described;
    described.reserve(pairs.size());
    for (const DrivePair& pair : pairs) {
      described.push_back(Json{{"left", pair.left_joint},
                               {"right", pair.right_joint},
                               {"separation", pair.separation},
                               {"radius", pair.radius}});
    }
    result.drive_pairs = std::move(described);
  } catch (const std::exception&) {
    // A missing or failing writer must not cost the user the robot.
  }
}

void add_joint_stage_lines(ConversionResult& result, const JointStageOutputs& outputs) {
  auto& warnings = result.validation_warnings;
  if (!outputs.loops.empty()) {
    std::string cuts;
    for (const auto& loop : outputs.loops) cuts += (cuts.empty() ? "" : ", ") + loop.parent + "<->" + loop.child;
    // Which written formats keep them is known only once they are written:
    // the loops line says it, so this one gives no advice it may contradict.
    warnings.push_back("[WARNING] closed-loop mechanism: " + std::to_string(outputs.loops.size()) +
                       " loop-closing joint(s) cut for the URDF tree (" + cuts + ").");
  }
  for (const auto& note : outputs.warnings) warnings.push_back("[WARNING] " + note);
  // What was merged into each link, and why: a line per link.
  for (const std::string& line : joints::merge_lines(outputs.merged)) warnings.push_back("[INFO] " + line);
  note_learned_models(result, outputs.learned_models);
}

void add_input_warnings(ConversionResult& result, const std::vector<Json>& dropped,
                        const std::vector<std::string>& load_notes) {
  auto& warnings = result.validation_warnings;
  if (!dropped.empty()) result.dropped_parts = dropped;
  const auto said = [&](std::size_t count, std::string_view what, const std::string& names) {
    warnings.push_back("[WARNING] " + std::to_string(count) + std::string(what) + names);
  };
  // A part of the input that is no link of the robot is said first.
  std::vector<std::string> left_out;
  if (const auto [count, names] = dropped_names(dropped, "empty"); count != 0) {
    left_out.push_back("[WARNING] " + std::to_string(count) + std::string(kEmptyDrop) +
                       dropped_with_reasons(dropped, "empty"));
  }
  if (const auto [count, names] = dropped_names(dropped, "stray"); count != 0) {
    left_out.push_back("[WARNING] " + std::to_string(count) + std::string(kStrayDrop) +
                       dropped_with_reasons(dropped, "stray"));
  }
  if (const auto [count, names] = dropped_names(dropped, "floor"); count != 0) {
    left_out.push_back("[WARNING] " + std::to_string(count) + std::string(kFloorDrop) +
                       dropped_with_reasons(dropped, "floor"));
  }
  warnings.insert(warnings.begin(), left_out.begin(), left_out.end());
  if (const auto [count, names] = dropped_names(dropped, ""); count != 0) said(count, kTessellationDrop, names);
  if (const auto [count, names] = dropped_names(dropped, "cycle"); count != 0) said(count, kCycleDrop, names);
  if (const auto [count, names] = dropped_names(dropped, "segmentation"); count != 0) {
    said(count, kSplitDrop, dropped_with_reasons(dropped, "segmentation"));
  }
  if (const auto [count, names] = dropped_names(dropped, "debris"); count != 0) {
    said(count, kDebrisDrop, dropped_with_reasons(dropped, "debris"));
  }
  for (const auto& note : load_notes) warnings.push_back("[WARNING] " + note);
}

// Read from the staged description, so the lines describe exactly what was
// written. The name clean-up may have renamed parts since their sources were
// noted.
void add_assumptions(ConversionResult& result, const Parts& parts, DensitySources sources,
                     const std::vector<std::pair<std::string, std::string>>& renamed, const PipelineOptions& options) {
  for (const auto& [before, after] : renamed) {
    if (auto node = sources.extract(before)) {
      node.key() = after;
      sources.insert(std::move(node));
    }
  }
  for (auto& text : finish::assumption_lines(parts, result.joints, sources, options.material.value_or(""), result.urdf_path)) {
    result.validation_warnings.push_back(std::move(text));
  }
}

void prepare_loaded_parts(Parts& parts, const fs::path& input_path, const PipelineOptions& options,
                          const fs::path& scene_path, const Stages& stages, DensitySources* sources,
                          std::vector<std::string>* notes) {
  // Every unit is told with where it came from, and so is a robot of no
  // plausible size. A unit the file declares wins over its size: the size
  // test is for formats that declare none.
  const bool cad_input = is_cad_suffix(input_path);
  const std::optional<mesh::DeclaredUnit> declared = cad_input ? std::nullopt : mesh::declared_unit(input_path);
  const double file_diagonal = ingest::combined_diagonal(parts);
  if (options.normalize && !cad_input) {
    if (declared) {
      ingest::scale_parts(parts, declared->metres);
      require_stage(stages.repair_assembly, "mesh repair")(parts);
    } else {
      require_stage(stages.normalize_assembly, "normalisation")(parts);
    }
  }
  if (notes && cad_input && file_diagonal > 0.0 && std::isfinite(file_diagonal)) {
    // The CAD kernel reads the unit the exchange file declares into metres
    // itself: there is no size test to tell of, only where the unit was read.
    const std::string suffix = util::lower_suffix(input_path);
    notes->push_back(std::string("[INFO] units: the input is in the length unit its ") +
                     (suffix == ".iges" || suffix == ".igs" ? "IGES" : "STEP") +
                     " file declares, read into metres by the CAD kernel: " + util::format_general(file_diagonal, 3) +
                     " m across");
  }
  if (notes && cad_input) {
    // The kernel's metres are no unit of the file: a robot of no plausible
    // size is told by the numbers its file writes, in the unit it declares,
    // which is read only then (the whole text is scanned for it).
    if (ingest::size_warning(file_diagonal, file_diagonal)) {
      const std::optional<double> unit = ingest::step::declared_length_metres(input_path);
      const double numbers = unit && *unit > 0.0 ? file_diagonal / *unit : file_diagonal;
      if (std::optional<std::string> warning = ingest::size_warning(numbers, file_diagonal)) {
        notes->push_back(std::move(*warning));
      }
    }
  } else if (notes) {
    const std::optional<mesh::DeclaredUnit> used = options.normalize ? declared : std::nullopt;
    for (std::string& note : ingest::size_notes(file_diagonal, ingest::combined_diagonal(parts), used)) {
      notes->push_back(std::move(note));
    }
  }
  DensitySources found;
  finish::note_density_sources(parts, "input", found);
  if (options.auto_material_density) {
    require_stage(stages.apply_material_density, "the density catalogue")(parts, own_words_of(input_path, options));
    finish::note_density_sources(parts, "catalogue", found);
  }
  if (options.material && !options.material->empty()) {
    const bool known = require_stage(stages.apply_material, "the material table")(parts, *options.material).has_value();
    if (!known && notes) {
      notes->push_back("[WARNING] material '" + *options.material +
                       "' is not in the material table; parts without a density of their own keep the default "
                       "density");
    }
    finish::note_density_sources(parts, "material", found);
  }
  if (options.write_original) {
    try {
      require_stage(stages.write_parts_as_scene, "the input scene")(parts, scene_path);
    } catch (const std::exception&) {
      // The input scene is a convenience copy; the conversion goes on.
    }
  }
  if (sources) *sources = std::move(found);
}

namespace {

// A failure after the input was read, as the user-facing error that names
// the input file, the step and, where one is to blame, the part.
[[noreturn]] void fail_late(const std::string& file_name, const std::string& step) {
  try {
    throw;
  } catch (const errors::VantorelError&) {
    throw;
  } catch (const finish::FinishStepError& e) {
    std::throw_with_nested(errors::ConversionFailedError(
        "'" + file_name + "': " + e.step + " failed" + (e.part ? " for part '" + *e.part + "'" : std::string()) +
        ": " + e.text));
  } catch (const std::exception& e) {
    std::throw_with_nested(errors::ConversionFailedError("'" + file_name + "': " + step + " failed: " + e.what()));
  }
}

struct RunState {
  std::string step = "loading";
};

// Everything from the loaded parts to the finished package, written into
// the staging folder `work`; `out_dir` is only read (the stored calibration).
ConversionResult run_stages(const fs::path& input_path, const fs::path& recorded_input, Parts parts,
                            std::vector<Json>& dropped, const std::vector<std::string>& load_notes,
                            PipelineOptions options, const std::string& robot_name, const std::string& record_id,
                            const fs::path& work, const fs::path& out_dir, const Stages& stages, RunState& state) {
  // A stage begins without the freed memory of the one before it resident
  // (util/freed_memory.h).
  const auto enter = [&](const char* step) {
    state.step = step;
    util::return_freed_memory();
    enter_step(stages, step);
  };
  // The package manifests name the licence the input declares when the
  // caller names none; the run record keeps it, so a correction keeps it too.
  std::vector<std::string> licence_notes;
  adopt_input_license(options, input_path, licence_notes);
  const PipelineOptions asked = options;
  std::vector<std::string> resource_warnings;
  std::tie(options, resource_warnings) = apply_resource_degradation(parts, options);
  const bool cad_input = is_cad_suffix(input_path);
  if (!options.visual_simplify) options.visual_simplify = !cad_input;

  enter("preparing parts");
  DensitySources sources;
  prepare_loaded_parts(parts, input_path, options, util::contained_path(work, robot_name + ".original.glb"), stages,
                       &sources, &resource_warnings);

  enter("joint derivation");
  JointStageOutputs outputs;
  outputs.output_dir = out_dir;
  Joints joints;
  std::tie(parts, joints) =
      require_stage(stages.prepare_parts_and_joints, "joint derivation")(input_path, std::move(parts), options, outputs);
  state.step = "orientation";
  InputRecord record;
  record.orientation = orient_and_ground(input_path, parts, joints, outputs.loops, options, stages, outputs.drive_pairs);
  record.excluded_contacts = outputs.excluded_contacts;
  std::vector<std::string> name_warnings;
  record.renamed = record_renames(outputs.renamed, work, robot_name, name_warnings);

  enter("finish");
  ConversionResult result = require_stage(stages.finalize, "the finish")(robot_name, parts, joints, work, options,
                                                                         outputs.loops, {}, record);
  result.validation_warnings.insert(result.validation_warnings.end(), name_warnings.begin(), name_warnings.end());
  result.validation_warnings.insert(result.validation_warnings.end(), licence_notes.begin(), licence_notes.end());
  result.loop_joints = outputs.loops;
  if (!outputs.vlm_report.empty()) result.vlm_report = outputs.vlm_report.front();
  if (!outputs.schema_report.empty()) result.schema_report = outputs.schema_report.front();
  write_drive_config(result, outputs.drive_pairs, work, robot_name, stages);
  verify_drive(result, work, robot_name, options, stages);
  add_warnings(result, resource_warnings, dropped, load_notes);
  add_joint_stage_lines(result, outputs);
  add_assumptions(result, parts, std::move(sources), outputs.renamed, options);

  run_shared_tail({.robot_name = robot_name, .record_id = record_id, .source_input = recorded_input.string(),
                   .upload_source = recorded_input.filename(), .asked = asked, .merged = outputs.merged},
                  parts, joints, result, options, work, out_dir, stages, enter);
  return result;
}

}  // namespace

void warm_workers(const fs::path& input_path, const PipelineOptions& options) {
  try {
    // A binary STL is usually read in this process.
    if (ingest::file_suffix(input_path) != ".stl") {
      mesh::prewarm_worker(mesh::reader_worker_path(), mesh::reader_limits());
    }
    // Physics workers for the compiles of the robot's meshes and the screen
    // beside them, which a check of guessed joints then takes up: a worker
    // started only when its run is asked for makes the run wait for its
    // start-up.
    if (options.validate_sim && validate::physics_worker_present()) {
      mesh::prewarm_worker(validate::physics_worker_path(), validate::physics_limits(),
                           validate::physics_workers_at_once());
    }
  } catch (const std::exception&) {
    // A setting the worker cannot start with is reported by its first request.
  }
}

void check_robot_name(const std::string& robot_name, bool from_option) {
  if (robot_name.size() + kRobotNameRoom <= assemble::kMaxFileNameBytes) return;
  throw errors::OutputRefusedError(
      "the robot name is " + std::to_string(robot_name.size()) + " bytes long; output file names allow at most " +
      std::to_string(assemble::kMaxFileNameBytes - kRobotNameRoom) + (from_option ? "" : " (it comes from the input's file name)") +
      ": give a shorter one with --name");
}

namespace {

// Every text of `value` that is a path inside the staging folder, as it will
// be once moved: the round trip names the files it read where it read them.
void move_texts(Json& value, const OutputStaging& staging) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    const fs::path moved = staging.final_path(text);
    if (moved != fs::path(text)) value = moved.string();
    return;
  }
  if (value.is_structured()) {
    for (Json& item : value) move_texts(item, staging);
  }
}

}  // namespace

void move_paths(ConversionResult& result, const OutputStaging& staging) {
  result.urdf_path = staging.final_path(result.urdf_path);
  result.mesh_dir = staging.final_path(result.mesh_dir);
  for (std::optional<fs::path>* path : {&result.sdf_path, &result.usd_path, &result.mjcf_path, &result.drake_path,
                                        &result.ros2_package_path, &result.world_path, &result.moveit_config_path}) {
    if (*path) **path = staging.final_path(**path);
  }
  if (result.roundtrip) move_texts(*result.roundtrip, staging);
}

HeldOutputFolder::HeldOutputFolder(const fs::path& folder, const std::function<void()>& on_wait)
    : folder_(folder), noted_(util::note_missing_folders(folder)) {
  try {
    lock_.emplace(util::FileLock::acquire_folder(folder, made_, on_wait));
  } catch (...) {
    util::forget_made_folders(noted_);
    throw;
  }
  if (!made_) {
    util::forget_made_folders(noted_);
    noted_.clear();
  }
}

HeldOutputFolder::~HeldOutputFolder() {
  // Removed while still held (only while empty: an output moved in keeps
  // it), so a waiter finds it gone and makes its own.
  std::error_code ec;
  if (made_) fs::remove(folder_, ec);
  util::forget_made_folders(noted_);
}

EarlierOutput earlier_output_for(const fs::path& out_dir, const std::string& robot_name, bool review,
                                 const OutputPolicy& policy) {
  EarlierOutput earlier = read_earlier_output(out_dir);
  if (policy.keep_user_files) refuse_losses(earlier, first_outputs(robot_name, review), policy.replace_anyway);
  return earlier;
}

std::vector<std::string> owned_at_move(const EarlierOutput& earlier, const OutputStaging& staging,
                                       const std::string& robot_name, const OutputPolicy& policy) {
  std::vector<std::string> owned = earlier.owned();
  if (policy.keep_user_files) {
    refuse_losses(earlier, staged_entries(staging.dir()), policy.replace_anyway);
  } else {
    for (std::string& name : finish::description_file_names(robot_name)) owned.push_back(std::move(name));
  }
  return owned;
}

namespace {

// The one road of every conversion: `input_path` is the input as the caller
// names it; with `produced`, the input is written into the staging folder
// after every check (and lands beside the output), and `input_path` is
// where it will be.
ConversionResult convert_staged(const fs::path& input_path, const ProducedInput* produced, const fs::path& out_dir,
                                const PipelineOptions& options, const Stages& stages, const OutputPolicy& policy) {
  // Hulls, boxes and mass integrals of a part are asked for by several
  // stages: each is computed once for the whole conversion.
  const mesh::MeasureScope measures;
  // The workers this conversion will ask load their libraries meanwhile,
  // and the digests that key its geometry set themselves up.
  warm_workers(input_path, options);
  const std::future<void> digests = util::set_up_digests_ahead();
  const bool named = options.robot_name && !options.robot_name->empty();
  const std::string robot_name = safe_name(named ? *options.robot_name : ingest::file_stem(input_path));
  const std::string record_id = options.record_id && !options.record_id->empty() ? *options.record_id : robot_name;
  const std::string file_name = input_path.filename().string();

  // Everything that can be checked is checked before anything is written:
  // the input, the names, what the options ask for, the output folder.
  enter_step(stages, "preflight");
  if (!produced) preflight(input_path, options);
  check_robot_name(robot_name, named);
  check_requests(options, stages);
  OutputStaging staging(out_dir);
  // Two runs into one folder at once would each read it without the
  // other's output and move their files in side by side: two robots in a
  // folder that holds one conversion, and no word of it.
  const HeldOutputFolder held(staging.out_dir(), policy.on_wait);
  staging.check_targets(robot_name, input_path);
  const EarlierOutput earlier = earlier_output_for(out_dir, robot_name, options.write_review, policy);

  fs::path read_path = input_path;
  std::vector<Json> dropped;
  if (produced) {
    read_path = util::contained_path(staging.dir(), produced->file_name);
    produced->write(read_path);
    preflight(read_path, options);
    dropped = produced->dropped;
  }
  enter_step(stages, "loading");
  std::vector<std::string> load_notes;
  Parts parts = load_parts(read_path, stages, dropped, load_notes);
  if (parts.empty()) throw errors::EmptyInputError("'" + file_name + "' yielded no usable parts.");

  RunState state;
  ConversionResult result;
  try {
    result = run_stages(read_path, produced ? staging.final_path(read_path) : input_path, std::move(parts), dropped,
                        load_notes, options, robot_name, record_id, staging.dir(), out_dir, stages, state);
    enter_step(stages, "moving the output into place");
    state.step = "moving the output into place";
    staging.commit(owned_at_move(earlier, staging, robot_name, policy));
  } catch (...) {
    fail_late(file_name, state.step);
  }
  move_paths(result, staging);
  if (auto line = replaced_robots_line(earlier, robot_name)) result.validation_warnings.push_back(std::move(*line));
  if (policy.after_move) policy.after_move(result);
  return result;
}

}  // namespace

ConversionResult convert(const fs::path& input_path, const fs::path& out_dir, const PipelineOptions& options,
                         const Stages& stages, const OutputPolicy& policy) {
  return convert_staged(input_path, nullptr, out_dir, options, stages, policy);
}

ConversionResult convert_produced_input(const ProducedInput& input, const fs::path& out_dir,
                                        const PipelineOptions& options, const Stages& stages) {
  return convert_staged(out_dir / input.file_name, &input, out_dir, options, stages, {});
}

bool is_input_split_line(std::string_view line) {
  if (!line.starts_with("[WARNING] ")) return false;
  if (line.substr(10).starts_with(GROUP_JOIN_NOTE_HEAD)) return true;
  if (line.find(kOneMesh) != std::string_view::npos) return true;
  const std::size_t digits = line.find_first_not_of("0123456789", 10);
  if (digits == 10 || digits == std::string_view::npos) return false;
  const std::string_view rest = line.substr(digits);
  return rest.starts_with(kTessellationDrop) || rest.starts_with(kCycleDrop) || rest.starts_with(kSplitDrop) ||
         rest.starts_with(kDebrisDrop) || rest.starts_with(kEmptyDrop) || rest.starts_with(kStrayDrop) ||
         rest.starts_with(kFloorDrop);
}

namespace {

// Whether `error`, or a failure nested behind it, is one of `Causes`.
template <typename... Causes>
bool caused_by(const std::exception& error) {
  if ((dynamic_cast<const Causes*>(&error) || ...)) return true;
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    return caused_by<Causes...>(cause);
  } catch (...) {
  }
  return false;
}

}  // namespace

bool ran_out_of_memory(const std::exception& error) { return caused_by<std::bad_alloc, mesh::ReaderOutOfMemory>(error); }

bool reader_was_stopped(const std::exception& error) { return caused_by<mesh::ReaderStopped>(error); }

bool reader_not_callers_child(const std::exception& error) { return mesh::not_callers_child(error); }

void throw_out_of_memory(const std::string& file_name, const std::exception& cause) {
  std::throw_with_nested(errors::IngestFailedError(
      "Ran out of memory reading '" + file_name + "': " + cause.what() +
      "; the file is not known to be at fault: free memory or raise the memory limit, and try again."));
}

void throw_reader_stopped(const std::string& file_name, const std::exception& cause) {
  std::throw_with_nested(errors::IngestFailedError("Reading '" + file_name + "' was stopped: " + cause.what() +
                                                   "; the file is not known to be at fault: try again."));
}

void throw_reader_not_callers_child(const std::string& file_name, const std::exception& cause) {
  std::throw_with_nested(errors::IngestFailedError(
      "Could not start the reader for '" + file_name + "': " + cause.what() + "; the file is not known to be at fault: " +
      std::string(mesh::NOT_CALLERS_CHILD_REMEDY) + "."));
}

std::string loader_error_type_name(const std::exception& error) {
  // Most derived first: filesystem_error and ios_base::failure are
  // system_errors, the specific logic and runtime errors come before their
  // bases.
  if (const auto* refused = dynamic_cast<const mesh::MeshOpenError*>(&error)) {
    // An open that was refused, named as Python names it.
    const std::error_code& code = refused->code();
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) return "PermissionError";
    if (code == std::errc::no_such_file_or_directory) return "FileNotFoundError";
    return "OSError";
  }
  if (dynamic_cast<const mesh::MeshError*>(&error)) return "MeshError";
  if (dynamic_cast<const nlohmann::json::exception*>(&error)) return "JSONDecodeError";
  if (dynamic_cast<const std::system_error*>(&error)) return "OSError";
  if (dynamic_cast<const std::out_of_range*>(&error)) return "IndexError";
  if (dynamic_cast<const std::invalid_argument*>(&error) || dynamic_cast<const std::domain_error*>(&error) ||
      dynamic_cast<const std::length_error*>(&error) || dynamic_cast<const std::range_error*>(&error)) {
    return "ValueError";
  }
  if (dynamic_cast<const std::overflow_error*>(&error)) return "OverflowError";
  if (dynamic_cast<const std::underflow_error*>(&error)) return "ArithmeticError";
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "MemoryError";
  if (dynamic_cast<const std::bad_cast*>(&error) || dynamic_cast<const std::bad_variant_access*>(&error)) {
    return "TypeError";
  }
  if (dynamic_cast<const std::runtime_error*>(&error) || dynamic_cast<const std::logic_error*>(&error)) {
    return "RuntimeError";
  }
  return "Exception";
}

}  // namespace vantorel::pipeline
