/*
 * Runs inputs that declare their own joints through one shared sequence: preflight, load, optional
 * repair, actuation default and grounding, then the common finish. The convert functions differ in
 * the Door they fill in, which carries the loader, the naming rule and the record fields, and
 * run_door does the rest. Loaders are wrapped in closures that receive the Stages table when
 * called, so a Door can be built before anything is read. read_declared reuses the same file
 * readers without the output side.
 */
#include "vantorel/pipeline/declared_doors.h"

#include <functional>
#include <stdexcept>

#include "vantorel/ingest/loader.h"
#include "vantorel/ingest/sw_package_files.h"
#include "vantorel/joints/actuation.h"
#include "vantorel/pipeline/door_skeleton.h"
#include "vantorel/pipeline/input_license.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/orient/record.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using models::ConversionResult;

// What one door brings to the shared skeleton.
struct Door {
  // Called once by run_door, after preflight. The closure must own what it captures, since it
  // outlives the function that built it.
  std::function<DeclaredAssembly(const Stages&)> load;
  std::string empty_message;
  // The name the robot takes when the options give none, from the load.
  std::function<std::string(const DeclaredAssembly&)> default_name;
  TailRecord record;  // source input and upload source; the names are the skeleton's
  // False leaves joint intents as loaded, whatever options.default_actuated says.
  bool actuation_default = true;
  std::optional<fs::path> licence_from = std::nullopt;  // the input that may declare its licence
};

// The door is taken by value because its record is moved into the finish. Everything after the
// load works on the loaded assembly in place, so repair, actuation and grounding see each other's
// changes in that order.
ConversionResult run_door(Door door, const fs::path& out_dir, const PipelineOptions& asked, const Stages& stages,
                          const OutputPolicy& policy) {
  // Requests this build cannot serve are refused before any loading.
  enter_step(stages, "preflight");
  check_requests(asked, stages);

  enter_step(stages, "loading");
  DeclaredAssembly loaded = door.load(stages);
  // Licence adoption works on this copy, so the caller's options stay as given. From here on the
  // copy must be used, not `asked`, or an adopted licence would be lost.
  PipelineOptions options = asked;
  if (door.licence_from) adopt_input_license(options, *door.licence_from, loaded.warnings);
  // This must come before the default name is computed: the Onshape door names the robot after
  // parts.front(), which is undefined on an empty vector.
  if (loaded.parts.empty()) throw std::runtime_error(door.empty_message);
  const DoorNames names = door_names(options, door.default_name(loaded));
  // The target check and the hold on the output folder come before repair and grounding, so a
  // refused output costs no mesh work. `held` is declared after `staging`, which it is built from,
  // so it is destroyed first, and both last until finish_door has returned.
  OutputStaging staging(out_dir);
  staging.check_targets(names.robot_name);
  const HeldDoorOutput held(staging, out_dir, names.robot_name, options.write_review, policy);

  Parts& parts = loaded.parts;
  Joints& joints = loaded.joints;
  // The stage is looked up inside the branch, so a Stages table without repair still serves a run
  // that does not ask for it. Grounding below follows the same pattern.
  if (options.normalize) {
    enter_step(stages, "mesh repair");
    require_stage(stages.repair_assembly, "mesh repair")(parts);
  }
  if (door.actuation_default && options.default_actuated) joints::default_actuated(joints);
  // Declared kinematics keep the frame they were declared in; only the
  // ground offset is recorded.
  InputRecord record;
  if (options.ground) {
    enter_step(stages, "grounding");
    // Parts, joints and ports go in together because they share one frame; shifting the parts
    // alone would pull the joints and port frames away from them. The returned offset is what the
    // record keeps.
    const auto offset = require_stage(stages.ground_assembly, "grounding")(parts, joints, &loaded.ports);
    record.orientation = orient::orientation_record(false, {}, std::nullopt, true, offset);
  }
  return finish_door(names, std::move(door.record), parts, joints, loaded.ports, loaded.warnings, staging, options,
                     stages, held, policy, record);
}

// A door whose input is a file or folder: named after its stem.
Door file_door(const fs::path& input, DeclaredFile file) {
  // For "pkgs/arm/" has_filename() is false, so parent_path() gives "pkgs/arm" and the upload
  // source becomes "arm". The source input keeps the text exactly as given. `input` is captured by
  // value because the closure is called after this function has returned.
  Door door{.load = std::move(file.load),
            .empty_message = std::move(file.empty_message),
            .default_name = [input](const DeclaredAssembly&) {
              // A folder given with a trailing separator is named after itself.
              return ingest::file_stem(input.has_filename() ? input : input.parent_path());
            },
            .record = TailRecord{.source_input = input.string(),
                                 .upload_source = input.has_filename() ? input.filename() : input.parent_path().filename()},
            .licence_from = input.has_filename() ? input : input.parent_path()};
  return door;
}

// The run's ceilings, as the declared readers take them.
ingest::DeclaredReadOptions read_options(const PipelineOptions& options) {
  return {.max_parts = options.max_parts,
          .max_file_mb = options.max_file_mb,
          .skip_unreadable_meshes = options.skip_unreadable_meshes};
}

}  // namespace

DeclaredFile contract_file(const fs::path& source, const PipelineOptions& options) {
  // The limits are copied out of the options when the closure is built, so it holds no reference
  // to the options and later changes to them have no effect on the load.
  return {[source, limits = read_options(options)](const Stages& s) {
            return require_stage(s.load_contract, "the assembly contract")(source, limits);
          },
          "Contract produced no parts"};
}

DeclaredFile sw_package_file(const fs::path& pkg_dir, const PipelineOptions& options) {
  return {[pkg_dir, limits = read_options(options)](const Stages& s) {
            return require_stage(s.load_sw_package, "SolidWorks package ingestion")(pkg_dir, limits);
          },
          std::string(ingest::SWEXPORTER_NAME) + " package produced no parts"};
}

std::optional<DeclaredFile> declared_file(const fs::path& source, const PipelineOptions& options) {
  std::error_code ec;
  const std::string suffix = ingest::file_suffix(source);
  // The folder test comes before the suffix tests, so a folder named "arm.json" is read as a
  // package. With the error_code overloads, a path that cannot be queried gives false instead of
  // throwing, and the result is then nullopt.
  if (fs::is_directory(source, ec)) return sw_package_file(source, options);
  if (!fs::is_regular_file(source, ec)) return std::nullopt;
  if (suffix == ".json") return contract_file(source, options);
  if (suffix == ".urdf") return sw_package_file(source, options);
  return std::nullopt;
}

std::optional<DeclaredAssembly> read_declared(const fs::path& source, const PipelineOptions& options,
                                              const Stages& stages) {
  const std::optional<DeclaredFile> declared = declared_file(source, options);
  if (!declared) return std::nullopt;
  // The load warnings stay inside the returned assembly for the caller to report. Parts are
  // checked before repair, so an empty load gives the door's own message and not a repair error.
  DeclaredAssembly loaded = declared->load(stages);
  if (loaded.parts.empty()) throw std::runtime_error(declared->empty_message);
  if (options.normalize) require_stage(stages.repair_assembly, "mesh repair")(loaded.parts);
  return loaded;
}

ConversionResult convert_contract(const fs::path& source, const fs::path& out_dir, const PipelineOptions& options,
                                  const Stages& stages, const OutputPolicy& policy) {
  return run_door(file_door(source, contract_file(source, options)), out_dir, options, stages, policy);
}

ConversionResult convert_sw_graph(const fs::path& pkg_dir, const fs::path& out_dir, const PipelineOptions& options,
                                  const Stages& stages) {
  // The empty braces pass a default OutputPolicy, as this entry point takes none from its caller;
  // the Onshape door does the same.
  return run_door(file_door(pkg_dir, sw_package_file(pkg_dir, options)), out_dir, options, stages, {});
}

ConversionResult convert_onshape(const std::string& source, const fs::path& out_dir, const PipelineOptions& options,
                                 OnshapeSelection selection, const Stages& stages) {
  // An explicit document id decides alone; otherwise the address given.
  if (!source.empty() && !selection.document_id) selection.url = source;
  // licence_from stays unset, so run_door skips licence adoption for this door.
  Door door{.load = [selection](const Stages& s) {
              return require_stage(s.load_onshape_assembly, "Onshape ingestion")(selection);
            },
            .empty_message = "Onshape assembly produced no parts",
            .default_name = [](const DeclaredAssembly& loaded) { return loaded.parts.front().mesh.name; },
            .record = TailRecord{.source_input = source, .upload_source = source},
            .actuation_default = false};
  return run_door(std::move(door), out_dir, options, stages, {});
}

std::function<DeclaredAssembly(const OnshapeSelection&)> onshape_loader(ingest::onshape::ClientFactory make_client) {
  // The factory is kept inside the closure and passed on without being moved from, so the returned
  // loader can be called more than once.
  return [make_client = std::move(make_client)](const OnshapeSelection& selection) {
    ingest::onshape::LoadedAssembly loaded = ingest::onshape::load_onshape_assembly(
        {.url = selection.url,
         .document_id = selection.document_id,
         .element_id = selection.element_id,
         .wmv_id = selection.wmv_id,
         .wmv = selection.wmv,
         .configuration = selection.configuration,
         .use_onshape_mass = selection.use_onshape_mass},
        make_client);
    // ports is not set here and keeps its default; run_door still hands it to grounding and the
    // finish like any other door's.
    return DeclaredAssembly{.parts = std::move(loaded.parts),
                            .joints = std::move(loaded.joints),
                            .warnings = std::move(loaded.warnings)};
  };
}

}  // namespace vantorel::pipeline
