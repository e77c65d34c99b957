#pragma once
// The correction flywheel's command (`vantorel-flywheel`): the summary of
// the correction log, and with --build the log materialised into training
// rows for the joint feature classifier. The retrain runs it in-process
// with its own argument list.

#include <ostream>
#include <span>
#include <string>

#include "vantorel/flywheel/examples.h"

namespace vantorel::cli {

// Parses `argv` (the arguments after the program name: an optional output
// folder, whose "dataset/corrections.jsonl" apply wrote, default the
// working folder; or --corrections PATH, the log itself; --build; --out
// PATH, default "out/corpus/correction_examples.jsonl", used only with
// --build), prints "[corrections] <summary>" and, with --build, "[examples]
// <rows> row(s) from <robots> robot(s) (<skipped> skipped) -> <out>" to
// `out`. Returns 0, or 2 for an argument error (usage and message on `err`,
// an output folder and --corrections both given among them; -h/--help
// prints the help and returns 0) and for a log that is not there
// ("error [input_not_found]: ", flywheel::missing_log and how to name the
// folder or the log on `err`; nothing on `out`, nothing built). Errors of the summary or the build are thrown to
// the caller, after any line already printed; the program prints them and
// exits with 1. With --build on a terminal (or VANTOREL_PROGRESS=1) the
// records done show on `err`.
int flywheel_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
                  const flywheel::RederiveSeam& seam = flywheel::default_rederive_seam());

}  // namespace vantorel::cli
