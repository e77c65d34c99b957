// The finish's driver: the fixed order of its steps and the small steps
// between collision and simulation (first assembly, sensors, mobility).

#include "vantorel/pipeline/finalize.h"

#include "vantorel/collision/collision.h"
#include "vantorel/collision/simplify.h"
#include "vantorel/joints/mobility.h"
#include "vantorel/pipeline/finalize_run.h"
#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/schema/classify.h"
#include "vantorel/schema/roles.h"

namespace vantorel::pipeline {

// The table is built by the lambda on the first call and kept in a function-local static, so
// initialisation is thread-safe and the returned reference stays valid until the program ends.
// Services not assigned here keep whatever FinishServices gives them by default.
const FinishServices& default_finish_services() {
  static const FinishServices services = [] {
    FinishServices s;
    s.simplify_part_meshes = [](Parts& parts, int max_faces) { collision::simplify_part_meshes(parts, max_faces); };
    s.build_display_meshes = [](Parts& parts, int max_faces) { collision::build_display_meshes(parts, max_faces); };
    s.generate_collision_primitives = [](const models::PartMesh& part, std::optional<double> assembly_diag,
                                         bool fast) {
      return collision::generate_collision_primitives(part, assembly_diag, fast);
    };
    s.generate_collision_meshes = [](const models::PartMesh& part, const Path& mesh_dir,
                                     const CollisionMeshSettings& c) {
      collision::CollisionOptions options;
      options.max_pieces = c.max_pieces;
      options.threshold = c.threshold;
      options.size_gated = c.size_gated;
      options.assembly_diag = c.assembly_diag;
      options.detailed = c.detailed;
      return collision::generate_collision_meshes(part, mesh_dir, options).paths;
    };
    s.compute_mobility = [](const Parts& parts, const Joints& joints, const std::optional<Joints>& loops) {
      // An absent set of loops becomes a null pointer here. The report is turned into plain Json
      // at once, so the finish never handles the joints module's own report type.
      return joints::compute_mobility(parts, joints, loops ? &*loops : nullptr).to_dict();
    };
    s.tag_roles = [](const Joints& joints) { return schema::tag_roles(joints); };
    s.tokenize = [](const std::string& name) { return joints::tokenize(name); };
    s.classify_robot = [](const std::vector<std::string>& tokens, const Json& dof) {
      return schema::classify_tokens(tokens, dof);
    };
    return s;
  }();
  return services;
}

namespace detail {

// Assembles and exports again with the given joints and replaces the whole result. A fresh result
// knows nothing of the earlier steps, so their collision warnings, sensors and mobility report are
// put back from the run. References into the previous result do not survive the call.
Path FinishRun::reexport(const std::vector<models::JointPrediction>& js) {
  auto [fresh, path] = assemble_and_export(robot_name, parts, js, out_dir, mesh_dir, assembly, services);
  // Collision warnings go in front of those from assembly: one collision warning and two assembly
  // warnings give three, with the collision one first.
  fresh.validation_warnings.insert(fresh.validation_warnings.begin(), collision_warnings.begin(),
                                   collision_warnings.end());
  fresh.sensors = sensors;
  fresh.mobility_report = mobility_report;
  // Reached only after a successful export: when assemble_and_export throws, the previous result
  // and urdf_path are still in place.
  result = std::move(fresh);
  urdf_path = path;
  return urdf_path;
}

void FinishRun::first_assembly() { reexport(joints); }

namespace {

void identify_sensors(FinishRun& run) {
  run.sensors.clear();
  // Sensors are optional to the finish: on a std::exception the partly filled list is dropped, so
  // the result carries no sensors rather than half of them.
  try {
    for (const auto& hit : run.services.identify_sensors(run.parts)) {
      Json s = Json::object();
      s["link"] = hit.link;
      s["type"] = hit.sensor_type;
      s["name"] = hit.name;
      run.sensors.push_back(std::move(s));
    }
  } catch (const std::exception&) {
    run.sensors.clear();
  }
  // Stored twice on purpose: this result needs the list now, and reexport copies it from the run
  // into later results.
  run.result->sensors = run.sensors;
}

void mobility_report(FinishRun& run) {
  if (!run.options.compute_mobility) return;
  try {
    // The require call sits inside the try, so an exception from it ends the same way as a failed
    // computation: no report, and the finish goes on.
    run.mobility_report =
        require(run.services.compute_mobility, "the mobility report")(run.parts, run.joints, run.loop_joints);
  } catch (const std::exception&) {
    run.mobility_report = std::nullopt;
  }
  run.result->mobility_report = run.mobility_report;
}

}  // namespace
}  // namespace detail

models::ConversionResult finalize(const std::string& robot_name, std::vector<models::AssemblyPart>& parts,
                                  std::vector<models::JointPrediction>& joints, const Path& out_dir,
                                  const PipelineOptions& options,
                                  const std::optional<std::vector<models::JointPrediction>>& loop_joints,
                                  const std::optional<std::vector<models::PortFrame>>& ports,
                                  const FinishServices& services, const InputRecord& record) {
  // An unset visual_simplify counts as on, while an explicit false is kept. With out_dir "out" the
  // meshes go to "out/meshes".
  detail::FinishRun run{.robot_name = robot_name,
                        .parts = parts,
                        .joints = joints,
                        .out_dir = out_dir,
                        .mesh_dir = out_dir / "meshes",
                        .options = options,
                        .loop_joints = loop_joints,
                        .assembly = {.ports = ports,
                                     .user_sensors = options.user_sensors,
                                     .visual_simplify = options.visual_simplify.value_or(true),
                                     .robot_class = options.robot_class,
                                     .static_base = options.static_base},
                        .services = services};
  // An empty output directory is the working directory, which exists.
  if (!run.out_dir.empty()) std::filesystem::create_directories(run.out_dir);
  // Mesh preparation comes first because the collision stage reads the same parts, and the first
  // assembly comes after collision because reexport copies the warnings gathered there.
  detail::prepare_meshes(run);
  detail::collision_stage(run);
  run.first_assembly();
  // This step and the mobility report write through run.result, which first_assembly has to fill
  // beforehand.
  detail::identify_sensors(run);
  detail::mobility_report(run);
  detail::simulation_stage(run);
  detail::export_stage(run);
  // Set after the export stage because reexport builds a new result and does not restore these two
  // fields; set earlier, they would be lost at the next reexport.
  run.result->orientation = record.orientation;
  run.result->renamed = record.renamed;
  detail::closing_stage(run);
  // The explicit move is needed, since the object inside the optional is no local variable and
  // would otherwise be copied.
  return std::move(*run.result);
}

}  // namespace vantorel::pipeline
