#include "vantorel/cli/validate_eval_command.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "vantorel/benchmark/robot_scene.h"
#include "vantorel/benchmark/validate_eval/validate_eval.h"
#include "vantorel/cli/argparse.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
using benchmark::ValidateEvalRobot;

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

std::vector<ValidateEvalRobot> robots_to_run(const Args& args) {
  std::vector<ValidateEvalRobot> robots;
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
  std::vector<ValidateEvalRobot> kept;
  for (ValidateEvalRobot& r : robots) {
    const fs::path relative = fs::absolute(r.urdf).lexically_relative(fs::absolute(r.mesh_root));
    const std::string folder = relative.empty() ? std::string() : relative.begin()->string();
    r.key = folder + "/" + r.urdf.stem().string();
    const bool wanted = keep.empty() || std::find(keep.begin(), keep.end(), r.urdf.stem().string()) != keep.end() ||
                        std::find(keep.begin(), keep.end(), folder) != keep.end();
    if (wanted) kept.push_back(std::move(r));
  }
  return kept;
}

}  // namespace

int validate_eval_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(parser_spec(), argv, out, err, status);
  if (!parsed) return status;
  const benchmark::ValidateEvalRequest request{
      .robots = robots_to_run(*parsed),
      .work = parsed->optional_text("work") ? fs::path(*parsed->optional_text("work")) : fresh_work_dir(),
      .beam = static_cast<int>(parsed->integer("beam")),
      .sim_search = !parsed->flag("no_sim_search"),
      .sim_repair = parsed->flag("sim_repair")};
  err << "work folder: " << request.work.string() << "\n";
  const std::vector<Json> rows = benchmark::evaluate_exports(request, err);
  out << benchmark::validate_eval_markdown(rows) << std::flush;
  if (const auto json = parsed->optional_text("json")) {
    std::ofstream file(*json);
    file << benchmark::validate_eval_json(rows);
    if (!file) throw std::runtime_error("cannot write " + *json);
  }
  return 0;
}

}  // namespace vantorel::cli
