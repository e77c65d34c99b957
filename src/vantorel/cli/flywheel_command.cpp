#include "vantorel/cli/flywheel_command.h"

#include <optional>

#include "vantorel/cli/argparse.h"
#include "vantorel/cli/progress.h"
#include "vantorel/flywheel/corrections.h"

namespace vantorel::cli {
namespace {

ParserSpec flywheel_parser() {
  return {"vantorel-flywheel",
          "",
          {text_option({"--corrections"}, Value{flywheel::DEFAULT_CORRECTIONS.string()}, std::nullopt),
           switch_option({"--build"}, "materialise feature->label rows"),
           text_option({"--out"}, Value{flywheel::DEFAULT_EXAMPLES.string()}, std::nullopt)}};
}

}  // namespace

int flywheel_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
                  const flywheel::RederiveSeam& seam) {
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(flywheel_parser(), argv, out, err, status);
  if (!parsed) return status;
  const std::string& corrections = parsed->text("corrections");
  const std::string summary = flywheel::summarize_corrections(std::filesystem::path(corrections)).summary();
  out << "[corrections] " << summary << "\n" << std::flush;
  if (!parsed->flag("build")) return 0;

  // Each record costs a full load and joint derivation: a long log shows
  // its progress on a terminal.
  Progress progress(progress_mode(false), err);
  const auto on_record = [&](std::size_t done, std::size_t total) {
    progress.step("record " + std::to_string(done + 1) + "/" + std::to_string(total));
  };
  flywheel::ExamplesResult result;
  try {
    result = flywheel::build_correction_examples(corrections, parsed->text("out"), seam, on_record);
  } catch (...) {
    progress.done();
    throw;
  }
  progress.done();
  out << "[examples] " << result.rows << " row(s) from " << result.robots << " robot(s) (" << result.skipped
      << " skipped) -> " << result.out << "\n"
      << std::flush;
  return 0;
}

}  // namespace vantorel::cli
