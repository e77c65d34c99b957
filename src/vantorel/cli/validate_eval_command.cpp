/*
 * Runs the export evaluation from the command line: the options become one request, and the rows
 * that come back are printed as Markdown, with a JSON copy if asked for. The beam width and the
 * choice of robots are checked before the request is built, so a refused run makes no temporary
 * folder and converts nothing. Once the options are parsed, out receives the report alone; errors
 * and the work folder's path go to err.
 */
#include "vantorel/cli/validate_eval_command.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

#include "vantorel/benchmark/validate_eval/validate_eval.h"
#include "vantorel/cli/argparse.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

// Built anew on each call, once for parsing and again for the usage text of the beam error, so
// both describe the same options. The beam default is read from the request type, but the help
// text spells it out as 4: a change of one needs the other.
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
       int_option({"--beam"}, benchmark::ValidateEvalRequest{}.beam, "Beam width of the search (default 4).")
           // Checked with its own bound (at least 1) and message.
           .as_signed(),
       switch_option({"--no-sim-search"}, "Leave out the search with the physics term."),
       switch_option({"--sim-repair"}, "Convert with the simulation repair on."),
       text_option({"--json"}, Value{}, "Also write the report as JSON here.")}};
}

// Keeps an option that was not given (nullopt) apart from a list, so the selection can still tell
// whether --root or --urdf was used.
std::optional<std::vector<fs::path>> paths(const std::optional<std::vector<std::string>>& texts) {
  if (!texts) return std::nullopt;
  return std::vector<fs::path>(texts->begin(), texts->end());
}

}  // namespace

// Returns 2 for a beam out of range, 1 when no robot fits or every conversion failed, and 0
// otherwise; a JSON file that cannot be written throws instead.
int validate_eval_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(parser_spec(), argv, out, err, status);
  // An empty result means the run ends here, with the status the parser set.
  if (!parsed) return status;
  // The search refuses a narrower beam for every robot in turn, which the
  // report would give as each conversion's failure.
  // The search takes an int: a wider beam would wrap round to another.
  const auto beam = parsed->integer("beam");
  // Must come before the cast to int below: with a 32-bit int, 4294967300 would arrive there as 4
  // and pass for a valid width.
  if (beam < 1 || beam > std::numeric_limits<int>::max()) {
    err << format_usage(parser_spec()) << "vantorel-validate-eval: error: argument --beam: the beam width must be "
        << (beam < 1 ? "at least 1" : "at most " + std::to_string(std::numeric_limits<int>::max())) << ", got "
        << beam << "\n"
        << std::flush;
    return 2;
  }
  const std::optional<std::string> mesh_root = parsed->optional_text("mesh_root");
  const std::vector<std::string> keep = parsed->optional_list("robots").value_or(std::vector<std::string>{});
  std::vector<benchmark::ValidateEvalRobot> robots =
      benchmark::select_robots({.roots = paths(parsed->optional_list("root")),
                                .urdfs = paths(parsed->optional_list("urdf")),
                                .mesh_root = mesh_root ? std::optional<fs::path>(*mesh_root) : std::nullopt,
                                .keep = keep});
  // Empty tables would read as a run that found nothing wrong, and a
  // report without a robot asked for by a misspelt name as one that has it.
  std::vector<std::string> unmatched;
  for (const std::string& word : keep) {
    const auto named = [&word](const benchmark::ValidateEvalRobot& r) {
      const std::size_t slash = r.key.rfind('/');
      // Splits at the last slash, and a word must equal one side whole: for the key "arm/arm_v2"
      // both "arm" and "arm_v2" match, "arm_v" does not. Without a slash, rfind gives npos, npos +
      // 1 wraps to 0, and both sides are the whole key.
      return r.key.substr(slash + 1) == word || r.key.substr(0, slash) == word;
    };
    if (std::none_of(robots.begin(), robots.end(), named)) unmatched.push_back(word);
  }
  // One unmatched word stops the run even if other words found robots. If --robots was given and
  // nothing was found, every word is unmatched, so the message about the folders appears only
  // without --robots.
  if (robots.empty() || !unmatched.empty()) {
    err << "vantorel-validate-eval: "
        << (unmatched.empty() ? std::string("no robot to evaluate: the folders given hold no robot description")
                              : "--robots " + util::py_repr(Json(unmatched)) + " name no robot description found")
        << "\n"
        << std::flush;
    return 1;
  }
  const benchmark::ValidateEvalRequest request{
      .robots = std::move(robots),
      .work = parsed->optional_text("work") ? fs::path(*parsed->optional_text("work"))
                                            : util::make_temp_folder("vantorel-validate-eval-"),
      .beam = static_cast<int>(beam),
      .sim_search = !parsed->flag("no_sim_search"),
      .sim_repair = parsed->flag("sim_repair")};
  // Nothing here deletes the folder, and a temporary one has a generated name, so this line tells
  // the user where the scenes are.
  err << "work folder: " << request.work.string() << "\n";
  const std::vector<Json> rows = benchmark::evaluate_exports(request, err);
  // Printed before the JSON is written, so a failure there does not cost the report.
  out << benchmark::validate_eval_markdown(rows) << std::flush;
  if (const auto json = parsed->optional_text("json")) {
    std::ofstream file(*json);
    file << benchmark::validate_eval_json(rows);
    if (!file) throw std::runtime_error("cannot write " + *json);
  }
  // A failed conversion is a row of the report, but a report of nothing but
  // failures evaluated no export at all.
  const auto failed = [](const Json& row) { return row.contains("error"); };
  // With two of three rows failed the status is still 0; with three of three it is 1. An empty
  // list counts as all failed too.
  if (std::all_of(rows.begin(), rows.end(), failed)) {
    err << "vantorel-validate-eval: every conversion failed (" << rows.size() << " of " << rows.size()
        << "): no export was evaluated\n"
        << std::flush;
    return 1;
  }
  return 0;
}

}  // namespace vantorel::cli
