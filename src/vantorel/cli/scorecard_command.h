#pragma once
// The command line of the accuracy scorecard (`vantorel-scorecard`): the
// shared argument parser in front of `benchmark::run_scorecard`.

#include <span>
#include <string>

#include "vantorel/benchmark/scorecard.h"

namespace vantorel::cli {

// Parses `argv` (the arguments after the program name) and runs. Returns 0
// after a scored run and after -h/--help (its text on `out`), 1 when there
// is nothing to score, 2 for an argument error (usage and message on
// `err`). Failures while scoring or writing are thrown to the caller.
int scorecard_main(std::span<const std::string> argv,
                   const benchmark::ScorecardServices& services = benchmark::default_scorecard_services());

}  // namespace vantorel::cli
