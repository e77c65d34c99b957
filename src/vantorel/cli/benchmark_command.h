#pragma once
// The command line of the joint-inference benchmark runner
// (`vantorel-benchmark`): the shared argument parser in front of
// `benchmark::run_request`.

#include <span>
#include <string>

#include "vantorel/benchmark/run.h"

namespace vantorel::cli {

// Parses `argv` (the arguments after the program name) and runs. Returns 0
// when the command completes (also after --list and -h/--help, whose text
// goes to `out`), 2 for an argument error (usage and message on `err`).
// Failures outside loading and inference are thrown to the caller.
int benchmark_main(std::span<const std::string> argv,
                   const benchmark::RunnerServices& services = benchmark::default_runner_services());

}  // namespace vantorel::cli
