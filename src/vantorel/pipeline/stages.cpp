/*
 * Fills the table of functions through which the pipeline reaches its loaders, joint stage,
 * orientation, finish, logs and review. Most entries are thin adapters that reshape arguments or
 * results between the table's signatures and the modules behind them. The table is built once, on
 * the first call of default_stages, and then shared as a constant; callers who need other
 * behaviour pass a Stages of their own. The small helpers at the end deal with entries that may be
 * empty: a step listener or request check that is not set is skipped.
 */
#include "vantorel/pipeline/stages.h"

#include <limits>
#include <stdexcept>

#include "vantorel/errors.h"

#include "vantorel/corpus/training/uploads.h"
#include "vantorel/export/ros2/diff_drive.h"
#include "vantorel/dataset/logger.h"
#include "vantorel/ingest/contract.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/ingest/sw_graph.h"
#include "vantorel/joints/calibration.h"
#include "vantorel/ingest/normalize.h"
#include "vantorel/ingest/segment/scene_file.h"
#include "vantorel/library/material_match.h"
#include "vantorel/library/materials.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/pipeline/declared_doors.h"
#include "vantorel/pipeline/derive.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/orient/orient.h"
#include "vantorel/orient/ground.h"
#include "vantorel/util/paths.h"
#include "vantorel/validate/base_drive.h"
#include "vantorel/pipeline/review_stage.h"

namespace vantorel::pipeline {
namespace {

// Sets no on_step, so enter_step has a listener only where a caller provides one. Errors thrown by
// the functions behind the entries pass through the adapters, which catch nothing.
Stages make_default_stages() {
  Stages stages;
  stages.load_assembly = [](const std::filesystem::path& path, bool segment, std::vector<Json>* dropped,
                            std::vector<std::string>* notes) {
    // The conversion holds the parts to its own ceiling (PipelineOptions.max_parts)
    // as soon as they are loaded.
    return ingest::load_assembly(path, segment, dropped, std::numeric_limits<std::int64_t>::max(), notes);
  };
  stages.normalize_assembly = [](Parts& parts) { ingest::normalize_assembly(parts); };
  // Same routine as normalize_assembly but with scaling switched off, so the two entries must not
  // be swapped: one may change the size of the parts, the other is told not to.
  stages.repair_assembly = [](Parts& parts) { ingest::normalize_assembly(parts, /*scale=*/false); };
  // Unlike the lambdas around it, this call runs while the table is being built, and the loader it
  // returns is what gets stored.
  stages.load_onshape_assembly = onshape_loader(ingest::onshape::default_client_factory());
  // Only parts and joints are taken from a contract; the ports and warnings of the
  // DeclaredAssembly keep their defaults, whereas the package loader below fills them too.
  stages.load_contract = [](const std::filesystem::path& path, const ingest::DeclaredReadOptions& limits) {
    ingest::Contract contract = ingest::load_contract(path, limits);
    return DeclaredAssembly{.parts = std::move(contract.parts), .joints = std::move(contract.joints)};
  };
  stages.load_sw_package = [](const std::filesystem::path& path, const ingest::DeclaredReadOptions& limits) {
    ingest::SwPackage package = ingest::load_sw_package(path, limits);
    return DeclaredAssembly{.parts = std::move(package.parts),
                            .joints = std::move(package.joints),
                            .ports = std::move(package.ports),
                            .warnings = std::move(package.warnings)};
  };
  stages.apply_material_density = [](Parts& parts, const parts::OwnWords& own_words) {
    return library::apply_material_density(parts, std::nullopt, own_words);
  };
  stages.apply_material = [](Parts& parts, const std::string& material) -> std::optional<int> {
    // Looked up before any part is touched: a material without a known density gives nullopt and
    // leaves the parts as they were, which a caller can tell apart from any number apply_material
    // returns.
    if (!library::material_density(material)) return std::nullopt;
    return library::apply_material(parts, material);
  };
  stages.write_parts_as_scene = [](const Parts& parts, const std::filesystem::path& path) {
    ingest::segment::write_parts_as_scene(parts, path);
  };
  // Having this entry is what makes the conversion's gate use a calibration at all;
  // gate_calibration returns none for a table without it. review_calibration lays the shipped and
  // then the learned values over what it returns.
  stages.prior_calibration = [] { return joints::prior_calibration(); };
  stages.prepare_parts_and_joints = [](const std::filesystem::path& input_path, Parts parts,
                                      const PipelineOptions& options, JointStageOutputs& out) {
    // The addresses let the joint stage work directly on the fields of `out`, which must therefore
    // outlive the call. output_dir goes the other way: its value is read here, so the caller sets
    // it beforehand. Designated initializers have to follow the order in which the members are
    // declared, so a new field goes in at its declared place.
    return prepare_parts_and_joints(input_path, std::move(parts), options,
                                    {.loops = &out.loops,
                                     .excluded_contacts = &out.excluded_contacts,
                                     .drive_pairs = &out.drive_pairs,
                                     .vlm_report = &out.vlm_report,
                                     .schema_report = &out.schema_report,
                                     .warnings = &out.warnings,
                                     .learned_models = &out.learned_models,
                                     .output_dir = out.output_dir,
                                     .renamed = &out.renamed,
                                     .merged = &out.merged,
                                     .keep_apart = &out.keep_apart});
  };
  stages.orient_assembly = [](Parts& parts, Joints& joints, const OrientInput& input) {
    return decide_orientation(parts, joints, input);
  };
  stages.hang_from_base = [](Parts& parts, Joints& joints, const OrientInput& input) {
    return hang_from_base(parts, joints, input);
  };
  // Parts and joints are handed over together so that one matrix turns both; rotating just one
  // would pull the joint frames away from the geometry.
  stages.apply_rotation = [](Parts& parts, Joints& joints, const Eigen::Matrix3d& rotation) {
    orient::apply_rotation(parts, joints, rotation);
  };
  stages.ground_assembly = [](Parts& parts, Joints& joints, std::vector<models::PortFrame>* ports) {
    return orient::ground_assembly(parts, joints, ports);
  };
  stages.finalize = [](const std::string& robot_name, Parts& parts, Joints& joints, const std::filesystem::path& out_dir,
                       const PipelineOptions& options, const Joints& loops,
                       const std::vector<models::PortFrame>& ports, const InputRecord& record) {
    // An empty port list is passed on as nullopt, so the finish sees "no ports" and not a list
    // that happens to be empty. The optional type is written out because nullopt and a vector have
    // no common type for the conditional.
    return finalize(robot_name, parts, joints, out_dir, options, loops,
                    ports.empty() ? std::nullopt : std::optional<std::vector<models::PortFrame>>(ports),
                    finish::default_finish_services(), record);
  };
  // Must run after finalize has written `<out_dir>/<robot_name>.urdf`, since the base frame is
  // read from that file and not taken from the joints in memory.
  stages.write_diff_drive_config = [](const std::filesystem::path& out_dir, const std::string& robot_name,
                                      const std::vector<DrivePair>& pairs) {
    // The controller's base frame is the root link of the URDF the finish
    // wrote beside it; converted roots are rarely called "base_link".
    const std::string base_frame = exporters::root_link_of_file(util::contained_path(out_dir, robot_name + ".urdf"));
    return exporters::write_diff_drive_config(out_dir, robot_name, pairs, base_frame);
  };
  stages.check_base_drive = [](const std::filesystem::path& urdf,
                                const std::filesystem::path& config) -> std::optional<Json> {
    // The drive command comes from the written config; when none can be read there is nothing to
    // check, and nullopt says so before the URDF is looked at.
    const std::optional<validate::BaseDriveCommand> command = validate::read_drive_command(config);
    if (!command) return std::nullopt;
    return validate::to_json(validate::check_base_drive(urdf, *command));
  };
  stages.unavailable_requests = [](const PipelineOptions& options) {
    // Asks the same default services that the finalize entry uses, so the answer given beforehand
    // matches what the finish can do.
    return finish::unavailable_requests(options, finish::default_finish_services());
  };
  // run_shared_tail lets errors from this entry pass through and fail the conversion, while those
  // of record_upload below are swallowed by collect_uploads.
  stages.log_conversion = [](const std::string& record_id, const Parts& parts, const Joints& joints,
                            const models::ConversionResult& result, const std::filesystem::path& log_path) {
    dataset::log_conversion(record_id, parts, joints, result, log_path);
  };
  stages.log_corrections = [](const std::string& record_id, const std::string& robot_name,
                              const std::string& source_input, const std::vector<Json>& corrections,
                              const std::filesystem::path& log_path) {
    dataset::log_corrections(record_id, robot_name, source_input, corrections, log_path);
  };
  // Stored without an adapter because the signature already fits. A call through the table has to
  // give every argument, as default arguments do not carry over to a stored function.
  stages.write_review = write_review_document;
  stages.record_upload = [](const std::string& source_input, const std::string& robot_name, const Parts& parts,
                            const Joints& joints, const std::filesystem::path& corpus_path) {
    return corpus::training::record_upload(source_input, robot_name, parts, joints, corpus_path);
  };
  return stages;
}

}  // namespace

// `name` begins the sentence, so callers pass a noun phrase: "the dataset log" gives "the dataset
// log is not available in this build". It must not be null, since a std::string is built from it.
void throw_unavailable(const char* name) {
  throw errors::NotAvailableError(std::string(name) + " is not available in this build");
}

void enter_step(const Stages& stages, std::string_view step) {
  // The listener is optional, and calling an empty std::function would throw
  // std::bad_function_call.
  if (stages.on_step) stages.on_step(step);
}

// Collects every unavailable request into one error, so the user learns of all of them at once. A
// table without the check accepts any options here, and a missing stage then shows only when it is
// needed.
void check_requests(const PipelineOptions& options, const Stages& stages) {
  if (!stages.unavailable_requests) return;
  const std::vector<std::string> missing = stages.unavailable_requests(options);
  if (!missing.empty()) throw errors::NotAvailableError(finish::unavailable_message(missing));
}

const Stages& default_stages() {
  // A function-local static is initialised once even when several threads arrive together, and the
  // reference stays valid until the program's static objects are destroyed. To replace a single
  // stage, copy the table and change the copy.
  static const Stages stages = make_default_stages();
  return stages;
}

}  // namespace vantorel::pipeline
