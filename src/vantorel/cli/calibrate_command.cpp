#include "vantorel/cli/calibrate_command.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

#include "vantorel/cli/argparse.h"
#include "vantorel/cli/command_tables.h"
#include "vantorel/cli/handlers.h"
#include "vantorel/flywheel/corrections.h"
#include "vantorel/joints/calibration.h"
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::cli {
namespace {

// The column the prefix is padded to in the per-prefix lines.
constexpr std::size_t kPrefixWidth = 14;

ParserSpec calibrate_parser() {
  return {"vantorel-calibrate", "Compute per-source confidence calibration from the flywheel logs.",
          tables::calibrate()};
}

// "{'brep': 3, 'default': 5}": the totals in log order, prefixes quoted as
// Python writes a text, so quotes and unprintable characters are escaped.
std::string totals_text(const joints::CountList& totals) {
  std::string text = "{";
  for (const auto& [prefix, count] : totals) {
    if (text.size() > 1) text += ", ";
    text += util::py_repr_str(prefix) + ": " + std::to_string(count);
  }
  return text + "}";
}

void print_report(const joints::Calibration& calibration, const std::string& out_path, std::ostream& out) {
  out << "Calibrated " << calibration.reliability.size() << " source(s) -> " << out_path << "\n";
  // std::map keeps the prefixes in ascending character-code order.
  for (const auto& [prefix, reliability] : calibration.reliability) {
    const auto bad = calibration.corrected.find(prefix);
    out << "  " << util::ljust(prefix, kPrefixWidth) << " reliability=" << util::format_fixed(reliability, 3) << "  ("
        << (bad == calibration.corrected.end() ? 0 : bad->second) << "/" << calibration.totals.at(prefix)
        << " corrected)\n";
  }
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(path, ec));
}

// The files of one run: the two logs read and the calibration written.
struct Files {
  std::string conversions;
  std::string corrections;
  std::string out;
};

// The logs named, else those the converter and apply write in the output
// folder named (the working folder when none is), and the calibration
// beside them, where a later conversion into that folder reads it; none
// after a usage error on `err`.
std::optional<Files> files_named(const Args& args, const ParserSpec& spec, std::ostream& err) {
  const std::optional<std::string> output = args.optional_text("output");
  const std::optional<std::string> conversions = args.optional_text("conversions");
  const std::optional<std::string> corrections = args.optional_text("corrections");
  if (output && (conversions || corrections)) {
    err << format_usage(spec) << spec.prog
        << ": error: give an output folder or --conversions and --corrections, not both\n";
    return std::nullopt;
  }
  const std::filesystem::path folder(output.value_or("."));
  const auto in_folder = [&](const std::filesystem::path& name) { return util::pure_path_text(folder / name); };
  return Files{conversions.value_or(in_folder(joints::DEFAULT_CONVERSIONS)),
               corrections.value_or(in_folder(pipeline::CORRECTIONS_LOG)),
               args.optional_text("out").value_or(in_folder(joints::DEFAULT_CALIBRATION))};
}

int run(const Args& args, const ParserSpec& spec, std::ostream& out, std::ostream& err) {
  const std::optional<Files> files = files_named(args, spec, err);
  if (!files) return 2;
  const std::string& out_path = files->out;
  const std::string& conversions = files->conversions;
  // Without the conversions log there is nothing to count, and a count of
  // nothing would read as a floor no source reached.
  if (!exists(conversions)) {
    err << "error [input_not_found]: conversions log not found: " << conversions << std::endl;
    return 2;
  }
  // Nor is a corrections log that is not there a log of no corrections:
  // every joint would count as right, and every source as reliable, when
  // the log most likely lies beside the robot apply rewrote.
  const std::string& corrections = files->corrections;
  if (const auto refusal = flywheel::missing_log_refusal(corrections, spec.prog + " <folder>")) {
    err << *refusal << std::endl;
    return 2;
  }
  const joints::CountList totals = joints::count_totals_in_log_order(conversions);
  const joints::Calibration calibration =
      joints::calibration_from_counts(totals, joints::count_corrected(corrections));
  if (calibration.reliability.empty()) {
    out << "No source reached the minimum sample floor; no calibration written.\n"
        << "  observed totals: " << totals_text(totals) << "\n";
  } else {
    joints::save_calibration(calibration, out_path);
    print_report(calibration, out_path, out);
  }
  return 0;
}

// `run` with its failures reported as "error: ..." and status 1.
int run_reported(const Args& args, const ParserSpec& spec, std::ostream& out, std::ostream& err) {
  try {
    return run(args, spec, out, err);
  } catch (const std::exception& e) {
    out << std::flush;
    err << "error: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace

int calibrate_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(calibrate_parser(), argv, out, err, status);
  if (!parsed) return status;
  return run_reported(*parsed, calibrate_parser(), out, err);
}

// The subcommand shares the command's own option table, so one parse serves
// both.
int cmd_calibrate(Args& args) {
  return run_reported(args, ParserSpec{"orvanel-urdf calibrate", "", tables::calibrate()}, std::cout, std::cerr);
}

}  // namespace vantorel::cli
