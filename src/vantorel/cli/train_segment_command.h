#pragma once
// The command line of the segmentation network's trainer
// (`vantorel-train-segment`): the shared argument parser in front of
// `ml::train_segment`, and the three-line held-out summary. The retrain
// chain calls it in-process with "--out <root> --device <choice>".

#include <ostream>
#include <span>
#include <string>

namespace vantorel::cli {

// Parses `argv` (the arguments after the program name), trains with seed 0
// and prints the summary to `out` once both model files are written. Returns
// 0 after the summary (also after -h/--help), 2 for an argument error (usage
// and message on `err`, nothing read or trained). Training failures are
// thrown to the caller, and nothing is printed.
int train_segment_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
