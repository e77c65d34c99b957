#pragma once
// The command line of the point-cloud network's trainer
// (`vantorel-train-pointnet`): the shared argument parser in front of
// `ml::train_pointnet`, and the held-out report.

#include <ostream>
#include <span>
#include <string>

namespace vantorel::cli {

// Parses `argv` (the arguments after the program name), trains with seed 0
// and prints the report to `out`. Returns 0 once the report is printed (also
// after -h/--help), 2 for an argument error (usage and message on `err`).
// Training failures are thrown to the caller, and no report is printed.
int train_pointnet_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
