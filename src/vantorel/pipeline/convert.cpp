#include "vantorel/pipeline/convert.h"

#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>
#include <typeinfo>
#include <variant>

#include "vantorel/errors.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/pipeline/orient_record.h"
#include "vantorel/pipeline/preflight.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using models::ConversionResult;

void enter_step(const Stages& stages, const char* step) {
  if (stages.on_step) stages.on_step(step);
}

// Loading with the loader's failures translated into the error family.
Parts load_parts(const fs::path& input_path, const Stages& stages, std::vector<Json>& dropped) {
  const std::string file_name = input_path.filename().string();
  const auto& load = require_stage(stages.load_assembly, "loading");
  try {
    return load(input_path, true, &dropped);
  } catch (const errors::VantorelError&) {
    throw;
  } catch (const ingest::IngestError& e) {
    std::throw_with_nested(errors::IngestFailedError("Could not read '" + file_name + "': " + e.what()));
  } catch (const std::exception& e) {
    std::throw_with_nested(errors::IngestFailedError(
        "Failed to parse '" + file_name + "' (" + loader_error_type_name(e) + ": " + e.what() +
        "). The file may be corrupt, non-manifold, or an unsupported variant."));
  }
}

// The loop-closing joints follow the tree through orientation and grounding.
// Returns the record of both (absent when neither runs).
std::optional<Json> orient_and_ground(const fs::path& input_path, Parts& parts, Joints& joints, Joints& loops,
                                      const PipelineOptions& options, const Stages& stages) {
  const OrientInput input{declared_up_axis(input_path)};
  OrientDecision decision;
  if (options.orient_up) {
    enter_step(stages, "orientation");
    decision = require_stage(stages.orient_assembly, "orientation")(parts, joints, input);
    if (decision.rotation && !loops.empty()) {
      Parts no_parts;
      require_stage(stages.apply_rotation, "orientation")(no_parts, loops, *decision.rotation);
    }
  }
  std::optional<models::Vec3> offset;
  if (options.ground) {
    enter_step(stages, "grounding");
    offset = require_stage(stages.ground_assembly, "grounding")(parts, joints, nullptr);
    if (offset) {
      for (auto& loop : loops) loop.origin_xyz -= *offset;
    }
  }
  if (!options.orient_up && !options.ground) return std::nullopt;
  return orientation_record(options.orient_up, decision, input.declared_up, options.ground, offset);
}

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

// The drive configuration and its pairs on the result; any failure leaves the
// result as the finish left it.
void write_drive_config(ConversionResult& result, const std::vector<DrivePair>& pairs, const fs::path& out_dir,
                        const std::string& robot_name, const Stages& stages) {
  if (pairs.empty()) return;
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

std::string dropped_name(const Json& entry) {
  const Json& name = entry.is_object() && entry.contains("name") ? entry["name"] : entry;
  return name.is_string() ? name.get<std::string>() : name.dump();
}

// Resource notes first, then the finish's warnings, then dropped solids, cut
// loops and the joints the joint stage dropped.
void add_warnings(ConversionResult& result, const std::vector<std::string>& resource_warnings,
                  const std::vector<Json>& dropped, const Joints& loops, const std::vector<std::string>& joint_notes) {
  auto& warnings = result.validation_warnings;
  warnings.insert(warnings.begin(), resource_warnings.begin(), resource_warnings.end());
  if (!dropped.empty()) {
    result.dropped_parts = dropped;
    std::string names;
    for (const Json& entry : dropped) names += (names.empty() ? "" : ", ") + dropped_name(entry);
    warnings.push_back("[WARNING] " + std::to_string(dropped.size()) +
                       " part(s) dropped during tessellation: " + names);
  }
  if (!loops.empty()) {
    std::string cuts;
    for (const auto& loop : loops) cuts += (cuts.empty() ? "" : ", ") + loop.parent + "<->" + loop.child;
    warnings.push_back("[WARNING] closed-loop mechanism: " + std::to_string(loops.size()) +
                       " loop-closing joint(s) cut for the URDF tree (" + cuts + "). Export SDF/MJCF to keep them.");
  }
  for (const auto& note : joint_notes) warnings.push_back("[WARNING] " + note);
}

// Loaded parts made ready for joint derivation: normalised, given densities,
// and written out as the input scene.
void prepare_loaded_parts(Parts& parts, bool cad_input, const PipelineOptions& options, const fs::path& scene_path,
                          const Stages& stages) {
  if (options.normalize && !cad_input) require_stage(stages.normalize_assembly, "normalisation")(parts);
  if (options.auto_material_density) {
    require_stage(stages.apply_material_density, "the density catalogue")(parts);
  }
  if (options.material && !options.material->empty()) {
    require_stage(stages.apply_material, "the material table")(parts, *options.material);
  }
  if (options.write_original) {
    try {
      require_stage(stages.write_parts_as_scene, "the input scene")(parts, scene_path);
    } catch (const std::exception&) {
      // The input scene is a convenience copy; the conversion goes on.
    }
  }
}

}  // namespace

ConversionResult convert(const fs::path& input_path, const fs::path& out_dir, const PipelineOptions& caller_options,
                         const Stages& stages) {
  PipelineOptions options = caller_options;
  // An empty output directory is the working directory, which exists.
  if (!out_dir.empty()) fs::create_directories(out_dir);

  const std::string robot_name = safe_name(options.robot_name && !options.robot_name->empty()
                                               ? *options.robot_name
                                               : ingest::file_stem(input_path));
  const std::string record_id = options.record_id && !options.record_id->empty() ? *options.record_id : robot_name;

  enter_step(stages, "preflight");
  preflight(input_path, options);
  enter_step(stages, "loading");
  std::vector<Json> dropped;
  Parts parts = load_parts(input_path, stages, dropped);
  if (parts.empty()) {
    throw errors::EmptyInputError("'" + input_path.filename().string() + "' yielded no usable parts.");
  }
  std::vector<std::string> resource_warnings;
  std::tie(options, resource_warnings) = apply_resource_degradation(parts, options);
  const bool cad_input = is_cad_suffix(input_path);
  if (!options.visual_simplify) options.visual_simplify = !cad_input;

  enter_step(stages, "preparing parts");
  prepare_loaded_parts(parts, cad_input, options, util::contained_path(out_dir, robot_name + ".original.glb"),
                       stages);

  enter_step(stages, "joint derivation");
  JointStageOutputs outputs;
  outputs.output_dir = out_dir;
  Joints joints;
  std::tie(parts, joints) =
      require_stage(stages.prepare_parts_and_joints, "joint derivation")(input_path, std::move(parts), options, outputs);
  InputRecord record;
  record.orientation = orient_and_ground(input_path, parts, joints, outputs.loops, options, stages);
  std::vector<std::string> name_warnings;
  record.renamed = record_renames(outputs.renamed, out_dir, robot_name, name_warnings);

  enter_step(stages, "finish");
  ConversionResult result = require_stage(stages.finalize, "the finish")(robot_name, parts, joints, out_dir, options,
                                                                         outputs.loops, {}, record);
  result.validation_warnings.insert(result.validation_warnings.end(), name_warnings.begin(), name_warnings.end());
  result.loop_joints = outputs.loops;
  if (!outputs.vlm_report.empty()) result.vlm_report = outputs.vlm_report.front();
  if (!outputs.schema_report.empty()) result.schema_report = outputs.schema_report.front();
  write_drive_config(result, outputs.drive_pairs, out_dir, robot_name, stages);
  add_warnings(result, resource_warnings, dropped, outputs.loops, outputs.warnings);

  // The dataset log and the review document are records about the package,
  // written after it. A build without them still delivers the package, and
  // says in the result what it did not write instead of failing the run.
  if (options.log_dataset) {
    enter_step(stages, "dataset log");
    if (stages.log_conversion) {
      stages.log_conversion(record_id, parts, joints, result, out_dir / CONVERSIONS_LOG);
    } else {
      result.validation_warnings.push_back(std::string("[INFO] ") + kNoDatasetLog);
    }
  }
  if (options.collect_uploads) collect_uploads(input_path, robot_name, parts, joints, out_dir, stages);
  if (options.write_review) {
    enter_step(stages, "review document");
    if (stages.write_review) {
      const auto calibration = review_calibration(options, stages, out_dir);
      stages.write_review(robot_name, record_id, input_path.string(), joints, result.sim_report, calibration, parts,
                          review_path_for(out_dir, robot_name));
    } else {
      result.validation_warnings.push_back(std::string("[INFO] ") + kNoReview);
    }
  }
  return result;
}

std::string loader_error_type_name(const std::exception& error) {
  // Most derived first: filesystem_error and ios_base::failure are
  // system_errors, the specific logic and runtime errors come before their
  // bases.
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
