/*
 * Dispatches the first word of the command line to one of five steps and hands it the remaining
 * words. The steps share one shape: parse the words, return the parser's status if there is
 * nothing to run, fill a request record, call the benchmark library, and print what was written.
 * They share no state in memory; later steps find earlier results through the folders and files
 * named on the command line, so folds comes before pool, and pool before publish. Apart from a
 * refused fold count, exceptions pass through to the caller.
 */
#include "vantorel/cli/crossfit_command.h"

#include <filesystem>
#include <stdexcept>

#include "vantorel/benchmark/catalogue.h"
#include "vantorel/benchmark/crossfit.h"
#include "vantorel/benchmark/crossfit_steps.h"
#include "vantorel/benchmark/gate_fit.h"
#include "vantorel/cli/argparse.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

// The step names are spelled out here, in the dispatch chain of crossfit_main and in its closing
// error, so a new step has to be added in all three.
constexpr const char* kUsage = "usage: vantorel-crossfit {folds,score,pool,publish,fit-gate} ...\n";

// Values are looked up by the flag's name without its leading dashes and with inner hyphens as
// underscores, so `--robots-file` is read as "robots_file". The names are plain strings: renaming
// a flag without its lookup still compiles.
std::vector<fs::path> shared_folders(const Args& args) {
  const std::optional<std::vector<std::string>> given = args.optional_list("folders");
  // Only an absent flag falls back to the catalogue; a list that was given is used as it stands,
  // without the catalogue's folders being added.
  if (!given) return benchmark::catalogue_folders();
  return {given->begin(), given->end()};
}

// Shared by folds and score, so that both accept the same flag and shared_folders can read it from
// either.
ArgSpec folders_option() {
  return list_option({"--folders"}, "Shared robot folders (default: the benchmark catalogue's folders).");
}

int folds_step(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  // A default-constructed request supplies the parser's defaults, which keeps them equal to the
  // library's. The help texts below repeat the numbers by hand and must be changed along with
  // them.
  const benchmark::FoldsRequest defaults;
  int status = 0;
  const std::optional<Args> parsed =
      parse_or_report({"vantorel-crossfit folds",
                       "Split the shared robot folders into folds and lay out each fold's training root.",
                       {text_option({"--out"}, Value{}, "Run folder.").as_required(),
                        int_option({"--k"}, defaults.k, "Number of folds (default 5)."),
                        int_option({"--seed"}, static_cast<std::int64_t>(defaults.seed),
                                   "Seed of the fold assignment (default 0).")
                            .as_signed(),
                        folders_option()}},
                      argv, out, err, status);
  // `status` counts only when no arguments came back: leaving out the required `--out`, for
  // example, ends here with 2 and a message naming the flag.
  if (!parsed) return status;
  // Declared outside the try so that the closing line is printed only after the layout succeeded;
  // a refused fold count leaves `out` without a "Wrote" line.
  fs::path folds_file;
  try {
    // The seed is parsed as a signed number and converted modulo 2^64, so -1 would become
    // 18446744073709551615.
    folds_file = benchmark::lay_out_folds({.run_dir = parsed->text("out"),
                                           .k = static_cast<int>(parsed->integer("k")),
                                           .seed = static_cast<std::uint64_t>(parsed->integer("seed")),
                                           .folders = shared_folders(*parsed)},
                                          out, err);
  } catch (const benchmark::FoldCountError& e) {
    // A fold count the folders cannot fill is the caller's to change; any
    // other fault of the layout is thrown on with its own cause.
    err << "vantorel-crossfit folds: error: argument --k: " << e.what() << "\n";
    return 2;
  }
  out << "Wrote " << folds_file.generic_string() << "\n" << std::flush;
  return 0;
}

int score_step(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(
      {"vantorel-crossfit score",
       "Run the benchmark on the listed robots and record each joint's match, inference time and peak memory.",
       {text_option({"--robots-file"}, Value{}, "Catalogue names, one a line.").as_required(),
        text_option({"--config"}, Value{}, "Configuration id recorded in the file.").as_required(),
        text_option({"--out"}, Value{}, "Score file (JSON).").as_required(),
        text_option({"--runner-json"}, Value{}, "Also write the runner's own report here."),
        text_option({"--mode"}, std::string("links"),
                    "How each robot's parts are made: links (one part per link) or bodies (one part per body, "
                    "scored by link).")
            .with_choices({"links", "bodies"}),
        folders_option()}},
      argv, out, err, status);
  if (!parsed) return status;
  // The result is an exit status, not a count of robots: a list naming only unknown robots gives
  // 1, an empty list 0. Dereferencing the parsed mode relies on with_choices above, so a choice
  // added there must also be known to parse_scene_mode.
  const int scored = benchmark::score_robots({.robots_file = parsed->text("robots_file"),
                           .config = parsed->text("config"),
                           .out = parsed->text("out"),
                           .runner_json = parsed->optional_text("runner_json"),
                           .folders = shared_folders(*parsed),
                           .mode = *benchmark::parse_scene_mode(parsed->text("mode"))},
                          out, err);
  // Printed whatever the status, because the score file is written with the skipped robots'
  // reasons even when none was scored.
  out << "Wrote " << parsed->text("out") << "\n" << std::flush;
  return scored;
}

int pool_step(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  const std::optional<Args> parsed =
      parse_or_report({"vantorel-crossfit pool",
                       "Pool every fold's score files and write the cross-fitted table.",
                       {text_option({"--run-dir"}, Value{}, "Run folder of the folds step.").as_required()}},
                      argv, out, err, status);
  if (!parsed) return status;
  // The library gets only `err`; the table comes back in the result and is printed here, ahead of
  // the names of the two files holding it.
  const benchmark::PooledRun run = benchmark::pool_run(parsed->text("run_dir"), err);
  out << run.markdown << "\nWrote " << run.markdown_file.generic_string() << " and "
      << run.json_file.generic_string() << "\n"
      << std::flush;
  return 0;
}

int publish_step(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  // The default of `--command` is read from a temporary PublishRequest, so the text recorded when
  // the flag is left out is defined in the library alone.
  const std::optional<Args> parsed = parse_or_report(
      {"vantorel-crossfit publish",
       "Write a pooled run's serving figures beside the models and its confidence calibration.",
       {text_option({"--run-dir"}, Value{}, "Run folder of a pooled run.").as_required(),
        text_option({"--models"}, Value{}, "Model folder to write crossfit_figures.json into.").as_required(),
        text_option({"--calibration"}, Value{}, "Calibration file to write (its provenance beside it).")
            .as_required(),
        text_option({"--command"}, benchmark::PublishRequest{}.command,
                    "How the run was made, recorded with the figures.")}},
      argv, out, err, status);
  if (!parsed) return status;
  const benchmark::PublishedFiles files = benchmark::publish_run({.run_dir = parsed->text("run_dir"),
                                                                  .models = parsed->text("models"),
                                                                  .calibration = parsed->text("calibration"),
                                                                  .command = parsed->text("command")});
  out << "Wrote " << files.figures.generic_string() << ", " << files.calibration.generic_string() << " and "
      << files.provenance.generic_string() << "\n"
      << std::flush;
  return 0;
}

int fit_gate_step(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(
      {"vantorel-crossfit fit-gate",
       "Fit the guessed kinds and the gate's cutoffs on a conversion report, cross-fitted by the folds.",
       {text_option({"--eval"}, Value{}, "The vantorel-convert-eval report (JSON).").as_required(),
        text_option({"--folds"}, Value{}, "The fold plan (folds.json of the folds step).").as_required(),
        text_option({"--out"}, Value{}, "Folder for the tables, their provenance and the report.").as_required(),
        text_option({"--check-eval"}, Value{},
                    "The check set's vantorel-convert-eval report, judged by the tables fitted (never fitted on)."),
        text_option({"--command"}, benchmark::GateFitRequest{}.command,
                    "How the report was made, recorded with the tables."),
        text_option({"--commit"}, benchmark::GateFitRequest{}.commit,
                    "The converter's commit the report was made with, recorded with the tables.")}},
      argv, out, err, status);
  if (!parsed) return status;
  // An absent `--check-eval` is passed on as an empty string, whereas score hands its optional
  // `--runner-json` over as an optional.
  const benchmark::GateFitFiles files = benchmark::fit_gate_files({.eval = parsed->text("eval"),
                                                                   .folds = parsed->text("folds"),
                                                                   .out = parsed->text("out"),
                                                                   .check_eval = parsed->optional_text("check_eval")
                                                                                     .value_or(std::string()),
                                                                   .command = parsed->text("command"),
                                                                   .commit = parsed->text("commit")});
  out << files.markdown << "\nWrote " << files.guesses.generic_string() << ", " << files.cutoffs.generic_string()
      << " and " << files.report.generic_string() << "\n"
      << std::flush;
  return 0;
}

}  // namespace

int crossfit_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  const std::string step = argv.empty() ? "" : argv.front();
  // Taking subspan(1) of an empty span is undefined, hence the guard. The words folds, --k, 3
  // leave --k, 3 for the step.
  const std::span<const std::string> rest = argv.empty() ? argv : argv.subspan(1);
  if (step == "folds") return folds_step(rest, out, err);
  if (step == "score") return score_step(rest, out, err);
  if (step == "pool") return pool_step(rest, out, err);
  if (step == "publish") return publish_step(rest, out, err);
  if (step == "fit-gate") return fit_gate_step(rest, out, err);
  // Help is recognised here only as the first word; after a step name it goes to that step's own
  // parser.
  if (step == "-h" || step == "--help") {
    out << kUsage;
    return 0;
  }
  // Reached by an unknown word such as "train" and by an empty command line, whose step is the
  // empty string. Usage goes to `err` here, but to `out` when help was asked for.
  err << kUsage << "vantorel-crossfit: error: choose a step: folds, score, pool, publish or fit-gate\n";
  return 2;
}

}  // namespace vantorel::cli
