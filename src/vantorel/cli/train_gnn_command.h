#pragma once
// The command line of the assembly graph network's trainer
// (`vantorel-train-gnn`): the shared argument parser in front of
// `ml::train_gnn`, and the held-out report.

#include <ostream>
#include <span>
#include <string>

namespace vantorel::cli {

// Parses `argv` (the arguments after the program name), trains with seed 0
// and prints the report to `out` once both model files are written. Returns
// 0 after the report (also after -h/--help), 2 for an argument error (usage
// and message on `err`, nothing read or trained). Training failures are
// thrown to the caller, and no report is printed.
int train_gnn_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
