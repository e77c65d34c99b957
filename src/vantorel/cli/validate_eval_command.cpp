#include "vantorel/cli/validate_eval_command.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "vantorel/benchmark/robot_scene.h"
#include "vantorel/cli/argparse.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/search/hypothesis.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

ParserSpec parser_spec() {
  return {
      "vantorel-validate-eval",
      "Convert each robot description's rest pose with every simulator export and the round trip, then run the "
      "kinematic-hypothesis search on the conversion without and with its physics term.",
      {append_option({"--root"},
                     "Folder of robot description folders (repeatable; default ../shared/data/robots "
                     "when no --urdf is given)."),
       append_option({"--urdf"}, "One robot description (repeatable); its meshes must lie inside --mesh-root."),
       text_option({"--mesh-root"}, Value{},
                   "The folder every --urdf's meshes lie in (default: the folder above "
                   "the description's own folder)."),
       append_option({"--robots"}, "Keep only this URDF stem or robot folder (repeatable)."),
       text_option({"--work"}, Value{}, "Folder for the scenes and the conversions (default: a new temporary one)."),
       int_option({"--beam"}, 4, "Beam width of the search (default 4)."),
       switch_option({"--no-sim-search"}, "Leave out the search with the physics term."),
       switch_option({"--sim-repair"}, "Convert with the simulation repair on."),
       text_option({"--json"}, Value{}, "Also write the report as JSON here.")}};
}

fs::path fresh_work_dir() {
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0;; ++attempt) {
    const fs::path dir =
        base / ("vantorel-validate-eval-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
    if (fs::create_directories(dir)) return dir;
  }
}

struct Robot {
  fs::path urdf;
  fs::path mesh_root;
  std::string key;  // "<folder>/<stem>"
};

std::vector<Robot> robots_to_run(const Args& args) {
  std::vector<Robot> robots;
  const auto roots = args.optional_list("root");
  const auto files = args.optional_list("urdf");
  std::vector<std::string> root_list = roots.value_or(std::vector<std::string>{});
  if (!roots && !files) root_list.push_back("../shared/data/robots");
  for (const std::string& root : root_list) {
    for (const fs::path& urdf : benchmark::find_robot_urdfs(root)) robots.push_back({urdf, root, ""});
  }
  for (const std::string& file : files.value_or(std::vector<std::string>{})) {
    const fs::path urdf = fs::absolute(file);
    const auto mesh_root = args.optional_text("mesh_root");
    robots.push_back({urdf, mesh_root ? fs::path(*mesh_root) : urdf.parent_path().parent_path(), ""});
  }
  const std::vector<std::string> keep = args.optional_list("robots").value_or(std::vector<std::string>{});
  std::vector<Robot> kept;
  for (Robot& r : robots) {
    const fs::path relative = fs::absolute(r.urdf).lexically_relative(fs::absolute(r.mesh_root));
    const std::string folder = relative.empty() ? std::string() : relative.begin()->string();
    r.key = folder + "/" + r.urdf.stem().string();
    const bool wanted = keep.empty() || std::find(keep.begin(), keep.end(), r.urdf.stem().string()) != keep.end() ||
                        std::find(keep.begin(), keep.end(), folder) != keep.end();
    if (wanted) kept.push_back(std::move(r));
  }
  return kept;
}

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

pipeline::Stages capturing(Captured& captured) {
  pipeline::Stages stages = pipeline::default_stages();
  const auto finish = stages.finalize;
  stages.finalize = [finish, &captured](const std::string& name, pipeline::Parts& parts, pipeline::Joints& joints,
                                        const fs::path& dir, const pipeline::PipelineOptions& options,
                                        const pipeline::Joints& loops, const std::vector<models::PortFrame>& ports,
                                        const pipeline::InputRecord& record) {
    models::ConversionResult result = finish(name, parts, joints, dir, options, loops, ports, record);
    captured.parts = parts;
    captured.staging = dir;
    return result;
  };
  return stages;
}

void move_collision_paths(std::vector<models::AssemblyPart>& parts, const fs::path& from, const fs::path& to) {
  for (auto& part : parts) {
    for (fs::path& file : part.mesh.collision_paths) file = to / file.lexically_relative(from);
  }
}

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
  const auto build = services.build_urdf;
  const auto screen = services.screen;
  const auto available = services.engine_available;
  services.engine_available = [&] { return ++evaluations, available(); };
  services.build_urdf = [&](std::vector<models::AssemblyPart>& p, const std::vector<models::JointPrediction>& js,
                            const fs::path& mesh_dir, const assemble::Services& assembly) {
    const auto start = Clock::now();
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
  row["seconds"] = seconds_since(start);
  row["score"] = best.score;
  row["n_movable"] = best.n_movable;
  row["sim_pass"] = best.sim_pass ? Json(*best.sim_pass) : Json(nullptr);
  row["demoted"] = demoted(best);
  if (use_sim) {
    row["evaluations"] = evaluations;
    row["builds"] = builds;
    row["build_ms_per_build"] = builds ? 1000.0 * build_s / builds : 0.0;
    row["screen_ms_per_build"] = builds ? 1000.0 * screen_s / builds : 0.0;
  }
  return row;
}

Json evaluate(const Robot& robot, const fs::path& work, const Args& args, std::ostream& err) {
  Json row = Json::object();
  row["robot"] = robot.key;
  const fs::path dir = work / robot.key;
  fs::create_directories(dir);
  try {
    const benchmark::RobotScene scene = benchmark::build_robot_scene(robot.urdf, robot.mesh_root);
    const fs::path glb = dir / (robot.urdf.stem().string() + ".glb");
    benchmark::save_scene_glb(scene, glb);
    Captured captured;
    const pipeline::Stages stages = capturing(captured);
    const auto start = Clock::now();
    const fs::path out = dir / "out";
    const models::ConversionResult result =
        pipeline::convert(glb, out, conversion_options(robot.urdf.stem().string(), args.flag("sim_repair")), stages);
    row["convert_seconds"] = seconds_since(start);
    row["links"] = result.num_links;
    row["joints"] = result.num_joints;
    row["roundtrip"] = result.roundtrip.value_or(Json(nullptr));
    row["sim_report"] = result.sim_report ? Json(result.sim_report->value("error", "")) : Json(nullptr);
    row["sim_repair"] = result.sim_repair.value_or(Json(nullptr));
    Json warnings = Json::array();
    for (const std::string& w : result.validation_warnings) {
      if (w.find("simulation") != std::string::npos || w.find("round-trip") != std::string::npos) warnings.push_back(w);
    }
    row["warnings"] = std::move(warnings);
    move_collision_paths(captured.parts, captured.staging, out);
    const int candidates =
        static_cast<int>(std::count_if(result.joints.begin(), result.joints.end(), [](const auto& j) {
          return search::is_movable(j.kind) && j.confidence < search::UNCERTAIN_BELOW;
        }));
    row["movable"] = search::n_movable(result.joints);
    row["candidates"] = candidates;
    const int beam = static_cast<int>(args.integer("beam"));
    row["search"] = run_search(captured.parts, result.joints, false, beam);
    if (!args.flag("no_sim_search")) row["search_sim"] = run_search(captured.parts, result.joints, true, beam);
  } catch (const std::exception& e) {
    row["error"] = e.what();
  }
  err << robot.key << ": " << (row.contains("error") ? "failed" : "done") << "\n";
  return row;
}

std::string format_cell(const Json& roundtrip, const std::string& format) {
  if (!roundtrip.is_object()) return "-";
  for (const Json& c : roundtrip["others"]) {
    if (c["format"] != format) continue;
    if (!c["available"].get<bool>()) return "skipped";
    return c["ok"].get<bool>() ? "ok" : "FAILED";
  }
  return "-";
}

std::string list_text(const Json& list) {
  std::string out;
  for (const Json& item : list) out += (out.empty() ? "" : ", ") + item.get<std::string>();
  return out.empty() ? "-" : out;
}

std::string search_cell(const Json& s) {
  std::string text = util::format_fixed(s["score"].get<double>(), 3) + " in " +
                     util::format_fixed(1000.0 * s["seconds"].get<double>(), 1) + " ms; demoted " +
                     list_text(s["demoted"]);
  if (s.contains("evaluations")) {
    text += "; " + std::to_string(s["evaluations"].get<int>()) + " evaluations, " +
            std::to_string(s["builds"].get<int>()) + " builds: build " +
            util::format_fixed(s["build_ms_per_build"].get<double>(), 0) + " ms + screen " +
            util::format_fixed(s["screen_ms_per_build"].get<double>(), 0) + " ms each";
    if (!s["sim_pass"].is_null()) text += "; pass " + util::format_fixed(s["sim_pass"].get<double>(), 2);
  }
  return text;
}

// "3 flip-axis, 1 demote-fixed in 2 passes, 0 left", or "-".
std::string repair_cell(const Json& repair) {
  if (!repair.is_object()) return "-";
  std::map<std::string, int> counts;
  for (const Json& a : repair["actions"]) ++counts[a["action"].get<std::string>()];
  std::string text;
  for (const auto& [action, n] : counts) text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + action;
  return text + " in " + std::to_string(repair["passes"].get<int>()) + " passes, " +
         std::to_string(repair["remaining_failures"].get<int>()) + " left";
}

void print_report(const std::vector<Json>& rows, std::ostream& out) {
  out << "## Export round trip\n\n| robot | links | joints | convert s | sdf | mjcf | usd | drake | repair | notes |\n"
         "|---|---|---|---|---|---|---|---|---|---|\n";
  for (const Json& r : rows) {
    if (r.contains("error")) {
      out << "| " << r["robot"].get<std::string>() << " | conversion failed: " << r["error"].get<std::string>()
          << " ||||||||\n";
      continue;
    }
    const Json& rt = r["roundtrip"];
    out << "| " << r["robot"].get<std::string>() << " | " << r["links"] << " | " << r["joints"] << " | "
        << util::format_fixed(r["convert_seconds"].get<double>(), 1) << " | " << format_cell(rt, "sdf") << " | "
        << format_cell(rt, "mjcf") << " | " << format_cell(rt, "usd") << " | " << format_cell(rt, "drake") << " | "
        << repair_cell(r["sim_repair"]) << " | ";
    std::string notes = rt.is_object() ? list_text(rt["notes"]) : "no round trip";
    for (const Json& w : r["warnings"]) notes += "<br>" + w.get<std::string>();
    out << notes << " |\n";
  }
  out << "\n## Kinematic-hypothesis search\n\n| robot | movable | candidates | without physics | with physics |\n"
         "|---|---|---|---|---|\n";
  for (const Json& r : rows) {
    if (r.contains("error")) continue;
    out << "| " << r["robot"].get<std::string>() << " | " << r["movable"] << " | " << r["candidates"] << " | "
        << search_cell(r["search"]) << " | " << (r.contains("search_sim") ? search_cell(r["search_sim"]) : "-")
        << " |\n";
  }
}

}  // namespace

int validate_eval_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(parser_spec(), argv, out, err, status);
  if (!parsed) return status;
  const std::vector<Robot> robots = robots_to_run(*parsed);
  const fs::path work = parsed->optional_text("work") ? fs::path(*parsed->optional_text("work")) : fresh_work_dir();
  err << "work folder: " << work.string() << "\n";
  std::vector<Json> rows;
  for (const Robot& robot : robots) rows.push_back(evaluate(robot, work, *parsed, err));
  print_report(rows, out);
  out << std::flush;
  if (const auto json = parsed->optional_text("json")) {
    std::ofstream file(*json);
    file << util::json_dumps(Json(rows), {.indent = 2}) << "\n";
    if (!file) throw std::runtime_error("cannot write " + *json);
  }
  return 0;
}

}  // namespace vantorel::cli
