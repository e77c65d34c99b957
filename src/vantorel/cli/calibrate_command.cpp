#include "vantorel/cli/calibrate_command.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <vector>

#include "vantorel/cli/argparse.h"
#include "vantorel/cli/command_tables.h"
#include "vantorel/cli/handlers.h"
#include "vantorel/joints/calibration.h"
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

int run(const Args& args, std::ostream& out, std::ostream& err) {
  const std::string& out_path = args.text("out");
  const std::string& conversions = args.text("conversions");
  // Without the conversions log there is nothing to count, and a count of
  // nothing would read as a floor no source reached.
  if (!exists(conversions)) {
    err << "error [input_not_found]: conversions log not found: " << conversions << std::endl;
    return 2;
  }
  // No corrections log is what a project nobody corrected yet has: every
  // joint counts as right, which the report says.
  const std::string& corrections = args.text("corrections");
  const bool corrected_log = exists(corrections);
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
  if (!corrected_log) out << "  no corrections log at " << corrections << ": no joint was counted as corrected\n";
  return 0;
}

// `run` with its failures reported as "error: ..." and status 1.
int run_reported(const Args& args, std::ostream& out, std::ostream& err) {
  try {
    return run(args, out, err);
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
  return run_reported(*parsed, out, err);
}

// The subcommand shares the command's own option table, so one parse serves
// both.
int cmd_calibrate(Args& args) { return run_reported(args, std::cout, std::cerr); }

}  // namespace vantorel::cli
