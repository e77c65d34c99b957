/*
 * Turns a log of review corrections into a one-line summary and, with the build switch, into a
 * file of training rows. The arguments are parsed first, then a single log path is settled and
 * checked, and only then is anything read or printed on out. The build reads the same log again
 * through the seam, which supplies the derivation, while progress and warnings go to err.
 */
#include "vantorel/cli/flywheel_command.h"

#include <optional>

#include "vantorel/cli/argparse.h"
#include "vantorel/cli/progress.h"
#include "vantorel/flywheel/corrections.h"
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/util/paths.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

// The folder and --corrections default to an empty Value, which log_named reads as not given. With
// a real default on either, naming the other would be refused as a conflict.
ParserSpec flywheel_parser() {
  return {"vantorel-flywheel",
          "",
          {optional_positional("output", Value{},
                               "the folder apply wrote the robot to; its dataset/corrections.jsonl is read "
                               "(default: the working folder's)"),
           text_option({"--corrections"}, Value{}, "the correction log itself, in place of an output folder's"),
           switch_option({"--build"}, "materialise feature->label rows"),
           text_option({"--out"}, Value{flywheel::DEFAULT_EXAMPLES.string()}, std::nullopt)}};
}

// The log named: the one given, else the output folder's (apply writes it
// there), else the working folder's; none after a usage error on `err`.
std::optional<std::string> log_named(const Args& args, std::ostream& err) {
  const std::optional<std::string> output = args.optional_text("output");
  const std::optional<std::string> log = args.optional_text("corrections");
  if (output && log) {
    const ParserSpec spec = flywheel_parser();
    err << format_usage(spec) << spec.prog << ": error: give an output folder or --corrections, not both\n";
    return std::nullopt;
  }
  if (log) return log;
  // With no folder the base is ".", and the text comes out normalised:
  // "dataset/corrections.jsonl", or "demo/dataset/corrections.jsonl" for "demo/".
  return util::pure_path_text(fs::path(output.value_or(".")) / pipeline::CORRECTIONS_LOG);
}

}  // namespace

int flywheel_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
                  const flywheel::RederiveSeam& seam) {
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(flywheel_parser(), argv, out, err, status);
  if (!parsed) return status;
  const std::optional<std::string> named = log_named(*parsed, err);
  if (!named) return 2;
  const std::string& corrections = *named;
  // An empty log passes this check and is summarised as 0 records; an absent one, or a folder in
  // its place, stops here.
  if (const auto refusal = flywheel::missing_log_refusal(corrections, "vantorel-flywheel <folder>")) {
    err << *refusal << std::endl;
    return 2;
  }
  const std::string summary = flywheel::summarize_corrections(std::filesystem::path(corrections)).summary();
  // Flushed before the build, which may throw: the summary has then already been shown.
  out << "[corrections] " << summary << "\n" << std::flush;
  if (!parsed->flag("build")) return 0;

  // Each record costs a full load and joint derivation: a long log shows
  // its progress on a terminal.
  Progress progress(progress_mode(false), err);
  const auto on_record = [&](std::size_t done, std::size_t total) {
    // The count passed in starts at zero, so 0 of 3 shows as "record 1/3".
    progress.step("record " + std::to_string(done + 1) + "/" + std::to_string(total));
  };
  flywheel::ExamplesResult result;
  try {
    result = flywheel::build_correction_examples(corrections, parsed->text("out"), seam, on_record);
  } catch (...) {
    // Progress is ended before the exception leaves, since the caller reports the error
    // afterwards.
    progress.done();
    throw;
  }
  progress.done();
  // Said as the conversion says it: rows derived without a model.
  for (const std::string& warning : result.warnings) err << "[WARNING] " << warning << "\n";
  err << std::flush;
  out << "[examples] " << result.rows << " row(s) from " << result.robots << " robot(s) (" << result.skipped
      << " skipped) -> " << result.out << "\n"
      << std::flush;
  return 0;
}

}  // namespace vantorel::cli
