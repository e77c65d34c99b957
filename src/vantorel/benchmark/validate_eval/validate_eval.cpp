/*
 * Picks robot descriptions and measures how well each survives conversion. For one robot,
 * `evaluate` builds the rest-pose scene, saves it as a GLB, converts it through a wrapped set of
 * pipeline stages, then runs the hypothesis search on the parts that wrapper copied out and on the
 * conversion's joints. The search gets wrapped services too, which count and time its builds and
 * screens without changing their results. All figures land in one JSON row per robot, and an
 * exception during this work becomes the row's "error". Keys from `select_robots` name both the
 * row and its work folder, so selection has to come before evaluation.
 */
#include "vantorel/benchmark/validate_eval/validate_eval.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>

#include "vantorel/benchmark/robot_scene.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/search/hypothesis.h"

namespace vantorel::benchmark {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The steady clock never runs backwards, so a change of the system time cannot distort a measured
// span.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Everything but the name and `sim_repair` is fixed here, so the rows of one run are all converted
// under the same settings.
pipeline::PipelineOptions conversion_options(const std::string& name, bool sim_repair) {
  pipeline::PipelineOptions o;
  o.robot_name = name;
  o.export_sdf = o.export_world = o.export_usd = o.export_mjcf = o.export_drake = true;
  o.verify_roundtrip = true;
  o.sim_repair = sim_repair;
  o.write_zip = false;
  o.log_dataset = false;
  o.collect_uploads = false;
  return o;
}

// The parts as the finish left them, their collision files named where the
// conversion put them in the end (the finish wrote them into its staging
// folder).
struct Captured {
  std::vector<models::AssemblyPart> parts;
  fs::path staging;
};

// Returns the default stages with `finalize` wrapped. The lambda holds `finish` by value because
// that local is gone once this returns, but it holds `captured` by reference, so the caller's
// object must outlive the last use of the stages.
pipeline::Stages capturing(Captured& captured) {
  pipeline::Stages stages = pipeline::default_stages();
  const auto finish = stages.finalize;
  stages.finalize = [finish, &captured](const std::string& name, pipeline::Parts& parts, pipeline::Joints& joints,
                                        const fs::path& dir, const pipeline::PipelineOptions& options,
                                        const pipeline::Joints& loops, const std::vector<models::PortFrame>& ports,
                                        const pipeline::InputRecord& record) {
    // The real finish takes `parts` by non-const reference and may change them, so the copy below
    // has to wait until it has returned.
    models::ConversionResult result = finish(name, parts, joints, dir, options, loops, ports, record);
    captured.parts = parts;
    captured.staging = dir;
    return result;
  };
  return stages;
}

void move_collision_paths(std::vector<models::AssemblyPart>& parts, const fs::path& from, const fs::path& to) {
  for (auto& part : parts) {
    // The rewrite works on path text alone and does not touch the disk: with `from` "tmp/s" and
    // `to` "out", "tmp/s/meshes/a.stl" becomes "out/meshes/a.stl". The files must lie under `from`
    // for the result to stay under `to`.
    for (fs::path& file : part.mesh.collision_paths) file = to / file.lexically_relative(from);
  }
}

// Names the child parts of the joints the search marked as demoted, in the order of the result's
// joints.
std::vector<std::string> demoted(const search::HypothesisResult& best) {
  std::vector<std::string> out;
  for (const auto& j : best.joints) {
    if (j.source == search::DEMOTED_SOURCE) out.push_back(j.child);
  }
  return out;
}

// One run of the search; with the physics term, its evaluations and the time
// of their builds and screens.
Json run_search(const std::vector<models::AssemblyPart>& parts, const std::vector<models::JointPrediction>& joints,
                bool use_sim, int beam) {
  int evaluations = 0, builds = 0;
  double build_s = 0.0, screen_s = 0.0;
  search::PlausibilityServices services = search::default_plausibility_services();
  // Copies of the original services, taken before the members are replaced. A wrapper calling
  // through `services` instead would call itself without end.
  const auto build = services.build_urdf;
  const auto screen = services.screen;
  const auto available = services.engine_available;
  // The comma expression counts the query and then returns the real answer, so "evaluations" is
  // the number of times the search asked for the engine, whatever the answer was.
  services.engine_available = [&] { return ++evaluations, available(); };
  services.build_urdf = [&](std::vector<models::AssemblyPart>& p, const std::vector<models::JointPrediction>& js,
                            const fs::path& mesh_dir, const assemble::Services& assembly) {
    const auto start = Clock::now();
    // Time and count are added after the build returns, so a build that throws adds to neither.
    std::string text = build(p, js, mesh_dir, assembly);
    build_s += seconds_since(start);
    ++builds;
    return text;
  };
  services.screen = [&](const fs::path& urdf) {
    const auto start = Clock::now();
    validate::SimReport report = screen(urdf);
    screen_s += seconds_since(start);
    return report;
  };
  const auto start = Clock::now();
  const search::HypothesisResult best =
      search::search_best(parts, joints, {.use_sim = use_sim, .beam = beam}, services);
  Json row = Json::object();
  // Wall time of the whole search, with any builds and screens it ran included.
  row["seconds"] = seconds_since(start);
  row["score"] = best.score;
  row["n_movable"] = best.n_movable;
  row["sim_pass"] = best.sim_pass ? Json(*best.sim_pass) : Json(nullptr);
  row["demoted"] = demoted(best);
  // These keys exist only for a physics run; the markdown report takes the presence of
  // "evaluations" as the sign to print the physics figures.
  if (use_sim) {
    row["evaluations"] = evaluations;
    row["builds"] = builds;
    // Zero builds give 0.0 instead of a division by zero. Otherwise 0.5 s over 2 builds gives 250
    // ms. The screen time below is divided by the builds as well, not by a count of screens.
    row["build_ms_per_build"] = builds ? 1000.0 * build_s / builds : 0.0;
    row["screen_ms_per_build"] = builds ? 1000.0 * screen_s / builds : 0.0;
  }
  return row;
}

Json evaluate(const ValidateEvalRobot& robot, const ValidateEvalRequest& request, std::ostream& progress) {
  Json row = Json::object();
  row["robot"] = robot.key;
  const fs::path dir = request.work / robot.key;
  // The key holds a "/", so this makes nested folders. It stands before the `try`: a folder that
  // cannot be created ends the run instead of becoming an error row.
  fs::create_directories(dir);
  try {
    const RobotScene scene = build_robot_scene(robot.urdf, robot.mesh_root);
    const fs::path glb = dir / (robot.urdf.stem().string() + ".glb");
    save_scene_glb(scene, glb);
    // Filled during `convert` through the wrapped finalize stage, so it has to exist before the
    // stages and live past the call.
    Captured captured;
    const pipeline::Stages stages = capturing(captured);
    const auto start = Clock::now();
    const fs::path out = dir / "out";
    const models::ConversionResult result =
        pipeline::convert(glb, out, conversion_options(robot.urdf.stem().string(), request.sim_repair), stages);
    row["convert_seconds"] = seconds_since(start);
    row["links"] = result.num_links;
    row["joints"] = result.num_joints;
    row["roundtrip"] = result.roundtrip.value_or(Json(nullptr));
    // Null means no simulation report was made; an empty string means there is a report that
    // carries no "error" entry.
    row["sim_report"] = result.sim_report ? Json(result.sim_report->value("error", "")) : Json(nullptr);
    row["sim_repair"] = result.sim_repair.value_or(Json(nullptr));
    Json warnings = Json::array();
    // Other validation warnings are dropped; the match is on these two words in the text, case
    // included.
    for (const std::string& w : result.validation_warnings) {
      if (w.find("simulation") != std::string::npos || w.find("round-trip") != std::string::npos) warnings.push_back(w);
    }
    row["warnings"] = std::move(warnings);
    // The captured paths still name the staging folder, while the files now lie under `out`, so
    // this must come after the conversion and before the searches that read the parts.
    move_collision_paths(captured.parts, captured.staging, out);
    // Counts the joints that can move and whose confidence is strictly below the threshold; one
    // exactly at the threshold is not a candidate.
    const int candidates =
        static_cast<int>(std::count_if(result.joints.begin(), result.joints.end(), [](const auto& j) {
          return search::is_movable(j.kind) && j.confidence < search::UNCERTAIN_BELOW;
        }));
    row["movable"] = search::n_movable(result.joints);
    row["candidates"] = candidates;
    // `run_search` takes parts and joints as const, so the physics run below starts from the same
    // input as this one.
    row["search"] = run_search(captured.parts, result.joints, false, request.beam);
    if (request.sim_search) row["search_sim"] = run_search(captured.parts, result.joints, true, request.beam);
  } catch (const std::exception& e) {
    // Values stored before the exception stay in the row next to "error", so a reader must test
    // for "error" before relying on any other key.
    row["error"] = e.what();
  }
  progress << robot.key << ": " << (row.contains("error") ? "failed" : "done") << "\n";
  return row;
}

}  // namespace

std::vector<ValidateEvalRobot> select_robots(const RobotSelection& selection) {
  std::vector<ValidateEvalRobot> robots;
  std::vector<fs::path> roots = selection.roots.value_or(std::vector<fs::path>{});
  // The default applies only when neither list was given. A list that is given but empty counts as
  // given and adds no robots.
  if (!selection.roots && !selection.urdfs) roots.emplace_back("../shared/data/robots");
  for (const fs::path& root : roots) {
    for (const fs::path& urdf : find_robot_urdfs(root)) robots.push_back({urdf, root, ""});
  }
  for (const fs::path& file : selection.urdfs.value_or(std::vector<fs::path>{})) {
    // Made absolute first so that going up two levels works for a bare file name too:
    // "/a/pkg/urdf/x.urdf" gets the mesh root "/a/pkg".
    const fs::path urdf = fs::absolute(file);
    robots.push_back({urdf, selection.mesh_root.value_or(urdf.parent_path().parent_path()), ""});
  }
  const std::vector<std::string>& keep = selection.keep;
  std::vector<ValidateEvalRobot> kept;
  for (ValidateEvalRobot& r : robots) {
    // Both paths are made absolute so that the folder under the root is worked out from paths of
    // the same form.
    const std::string folder = robot_folder(fs::absolute(r.urdf), fs::absolute(r.mesh_root));
    r.key = folder + "/" + r.urdf.stem().string();
    // A filter entry has to equal the whole stem or the whole folder; part of a name does not
    // match.
    const bool wanted = keep.empty() || std::find(keep.begin(), keep.end(), r.urdf.stem().string()) != keep.end() ||
                        std::find(keep.begin(), keep.end(), folder) != keep.end();
    if (wanted) kept.push_back(std::move(r));
  }
  return kept;
}

// Robots run one after another, so the timing of one does not overlap that of the next.
std::vector<Json> evaluate_exports(const ValidateEvalRequest& request, std::ostream& progress) {
  std::vector<Json> rows;
  for (const ValidateEvalRobot& robot : request.robots) rows.push_back(evaluate(robot, request, progress));
  return rows;
}

}  // namespace vantorel::benchmark
