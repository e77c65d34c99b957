/*
 * Turns the command line into benchmark::EvalOptions, runs the evaluation on them and prints the
 * report it returns. Every argument is checked before the work folder is made, and the interrupt
 * guard is set up between making that folder and starting the run. Refused arguments end with
 * status 2, a run that scored no robot with 1, and any other finished run with 0. An interrupted
 * run does not return at all: it waits for the guard to end the process.
 */
#include "vantorel/cli/convert_eval_command.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "vantorel/benchmark/convert_eval.h"
#include "vantorel/cli/argparse.h"
#include "vantorel/cli/interrupt.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/subprocess.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

// Built afresh on each call: once to parse, and again wherever an error found after parsing has to
// print the usage. The options given Value{} have no default here, so they are read through
// optional_text and may be absent.
ParserSpec parser_spec() {
  return {"vantorel-convert-eval",
          "Convert each robot description's rest pose with the real converter and score the URDF it writes.",
          {append_option({"--root"}, "Folder of robot description folders (repeatable; default ../shared/data/robots)."),
           append_option({"--robots"}, "Keep only this URDF stem or robot folder (repeatable)."),
           text_option({"--pose"}, std::string("upright"),
                       "How the scene is handed in: upright (as described), random (a random turn), yup "
                       "(exported Y-up as CAD exporters write glTF).")
               .with_choices({"upright", "random", "yup"}),
           text_option({"--mode"}, std::string("links"),
                       "How each robot's scene is made: links (one part per link, its visuals as one mesh), bodies "
                       "(one part per body, named by the mesh files' own names, as a CAD export gives it), or both "
                       "(each robot scored both ways, the figures side by side).")
               .with_choices({"links", "bodies", "both"}),
           int_option({"--seed"}, 0, "Seed of the random turn (default 0).").as_signed(),
           append_option({"--env"}, "NAME=VALUE set for the converter, e.g. VANTOREL_USE_ML=auto (repeatable)."),
           text_option({"--program"}, Value{}, "The converter (default: orvanel-urdf beside this program, else on PATH)."),
           text_option({"--work"}, Value{},
                       "Folder for the scenes and the conversions, kept afterwards (default: a new temporary one, "
                       "each robot's part of it removed once scored, failed ones kept)."),
           int_option({"--jobs"}, 1, "Conversions run at once (default 1)."),
           real_option({"--timeout"}, 1800.0, "Seconds one conversion may take (default 1800).").as_size(),
           text_option({"--json"}, Value{}, "Also write the report as JSON here.")}};
}

}  // namespace

int convert_eval_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  // Everything after "--" goes to the converter unread.
  const auto split = std::find(argv.begin(), argv.end(), std::string("--"));
  // Only the first "--" splits: `--jobs 2 -- --a -- b` leaves {--jobs, 2} here and sends {--a, --,
  // b} to the converter.
  const std::vector<std::string> own(argv.begin(), split);
  std::vector<std::string> convert_flags;
  if (split != argv.end()) convert_flags.assign(split + 1, argv.end());
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(parser_spec(), own, out, err, status);
  if (!parsed) return status;

  benchmark::EvalOptions options;
  // A --root on the command line replaces the default instead of adding to it. The default is
  // relative to the current directory.
  for (const std::string& root : parsed->optional_list("root").value_or(std::vector<std::string>{"../shared/data/robots"})) {
    options.roots.emplace_back(root);
  }
  options.robots = parsed->optional_list("robots").value_or(std::vector<std::string>{});
  // Dereferenced unchecked because with_choices has already limited the text. A choice added to
  // parser_spec must also be known to parse_input_pose, and likewise to parse_scene_mode below.
  options.pose = *benchmark::parse_input_pose(parsed->text("pose"));
  const std::string mode = parsed->text("mode");
  // "both" is no scene mode of its own, so it is expanded here and never reaches parse_scene_mode.
  options.modes = mode == "both" ? std::vector{benchmark::SceneMode::kLinks, benchmark::SceneMode::kBodies}
                                 : std::vector{*benchmark::parse_scene_mode(mode)};
  // A negative seed wraps modulo 2^64, so -1 becomes 18446744073709551615, the same on every run.
  options.seed = static_cast<std::uint64_t>(parsed->integer("seed"));
  for (const std::string& entry : parsed->optional_list("env").value_or(std::vector<std::string>{})) {
    const auto eq = entry.find('=');
    // The first '=' splits, so A=b=c sets A to "b=c" and A= sets it to an empty value. An entry
    // without '=' or with nothing before it is refused.
    if (eq == std::string::npos || eq == 0) {
      err << format_usage(parser_spec()) << "vantorel-convert-eval: error: --env wants NAME=VALUE, not '" << entry
          << "'\n";
      return 2;
    }
    options.env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  options.program = parsed->optional_text("program") ? fs::path(*parsed->optional_text("program")) : benchmark::default_converter();
  options.jobs = static_cast<int>(std::max<std::int64_t>(1, parsed->integer("jobs")));
  options.timeout_s = parsed->real("timeout");
  options.convert_flags = std::move(convert_flags);
  // A root that exists but holds no robots passes this check and ends in status 1 after the run.
  for (const fs::path& root : options.roots) {
    if (!fs::is_directory(root)) {
      err << "vantorel-convert-eval: error: not a folder: " << root.string() << "\n";
      return 2;
    }
  }
  // The report is written after every robot converted: a path it cannot
  // take is refused now, not once the run's hours are spent.
  if (const auto json = parsed->optional_text("json")) {
    try {
      util::check_writable(*json);
    } catch (const fs::filesystem_error& e) {
      err << format_usage(parser_spec()) << "vantorel-convert-eval: error: argument --json: " << e.what() << "\n";
      return 2;
    }
  }
  // Made only once the arguments hold: a refused run leaves no folder.
  options.work_dir = parsed->optional_text("work") ? fs::path(*parsed->optional_text("work"))
                                                    : util::make_temp_folder("vantorel-convert-eval-");
  const bool own_work = !parsed->optional_text("work");
  // A folder the user named keeps its outputs; one made here is cleaned up.
  options.keep_outputs = !own_work;
  err << "work folder: " << options.work_dir.string() << (own_work ? " (removed at the end)" : "") << "\n";
  // Stopped, the run ends its conversions with it (they run in process
  // groups of their own, out of reach of a terminal's Ctrl-C) and removes
  // the work folder it made; a --work folder keeps what was finished.
  const std::string work = options.work_dir.string();
  // Must follow the choice of work_dir and precede the run. The callback holds references to work
  // and own_work, which are declared earlier and so outlive the guard. The empty path given for a
  // --work folder leaves the guard nothing to remove.
  const InterruptGuard interrupts(
      err,
      [&](int signal) {
        return "vantorel-convert-eval: interrupted by " + signal_name(signal) +
               (own_work ? "; the work folder " + work + " was removed"
                         : "; the conversions finished under " + work + " stay");
      },
      own_work ? options.work_dir : fs::path());
  const benchmark::EvalReport report = benchmark::run_convert_eval(options, &err);
  // Once interrupted, the run's figures are no result and the guard's line
  // is the last it says: the guard ends the process meanwhile.
  const bool reported = util::unless_stopping([&] {
    // What a failed conversion left stays for a look; the rest went robot by robot.
    if (own_work && std::none_of(report.robots.begin(), report.robots.end(),
                                 [](const benchmark::RobotEval& r) { return !r.error.empty(); })) {
      // With the error code a failed removal does not throw, so the report is still printed.
      std::error_code ec;
      fs::remove_all(options.work_dir, ec);
    }
    // Flushed first, so the table is out even if writing the JSON throws.
    out << report.to_markdown() << std::flush;
    if (const auto json = parsed->optional_text("json")) {
      std::ofstream file(*json);
      file << util::json_dumps(report.to_json(), {.indent = 2}) << "\n";
      // A failed open leaves the stream failed too, so this one test also covers it.
      if (!file) throw std::runtime_error("cannot write " + *json);
    }
    // The table of a run that scored nothing measured nothing: a caller must
    // not take it for figures.
    const auto failed = static_cast<std::size_t>(std::count_if(
        report.robots.begin(), report.robots.end(), [](const benchmark::RobotEval& r) { return !r.error.empty(); }));
    // One failure among three robots keeps status 0. With no robots at all, 0 == 0 holds and the
    // run counts as unscored.
    if (failed == report.robots.size()) {
      err << "vantorel-convert-eval: no robot was scored: ";
      // Anything in left_out means descriptions were found, so the counts are given instead.
      if (report.robots.empty() && report.left_out.empty()) {
        err << "no robot description under --root" << (options.robots.empty() ? "" : " matched --robots");
      } else {
        err << failed << " failed to convert or score, " << report.left_out.size()
            << " left out (fewer than two links with geometry)";
      }
      err << "\n" << std::flush;
      status = 1;
      // Leaves only the lambda; the status set above is returned at the end of the function.
      return;
    }
  });
  if (!reported) {
    // Returning would let the process exit with an ordinary status before the guard ends it by the
    // signal. pause() comes back after any handled signal, hence the loop.
    for (;;) ::pause();
  }
  return status;
}

}  // namespace vantorel::cli
