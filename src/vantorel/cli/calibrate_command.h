#pragma once
// The calibration command (`vantorel-calibrate`, and the `calibrate`
// subcommand of orvanel-urdf): per-prefix reliabilities learned from the
// conversions and corrections logs, saved to the calibration file once at
// least one prefix has enough logged joints, with a short report.

#include <iosfwd>
#include <span>
#include <string>

namespace vantorel::cli {

// Parses `argv` (the arguments after the program name: an optional output
// folder, the one convert and apply wrote the robot to, default the working
// folder, whose dataset/conversions.jsonl and dataset/corrections.jsonl are
// read and dataset/calibration.json written; --conversions and
// --corrections, each a log itself in place of the folder's; --out, the
// calibration's path) and runs. Returns 0 when done, also when no prefix
// reached the sample floor (nothing is then written) and after --help; 2
// for an argument error (usage and message on `err`, an output folder with
// --conversions or --corrections among them) and for a log that is not
// there ("error [input_not_found]: ..." on `err`, the corrections log's as
// flywheel::missing_log_refusal says it; nothing written); 1 when a log
// cannot be counted or the file cannot be written ("error: ..." on `err`,
// no report). The `calibrate` subcommand's handler (cmd_calibrate) runs the
// same way on its own parse.
int calibrate_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
