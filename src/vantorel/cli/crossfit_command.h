#pragma once
// The cross-fitted evaluation's command (`vantorel-crossfit`), which
// scripts/crossfit-eval calls once per step:
//   folds --out DIR [--k 5] [--seed 0] [--folders A B ...]
//     splits the shared folders' description folders into folds and writes
//     DIR/folds.json and, per fold i, DIR/fold<i>/robots.txt (the fold's
//     permissive catalogue robots, one a line) and DIR/fold<i>/train/<name of
//     the first shared folder>/ (every other fold's description folders as
//     real directories holding links to their files: the datasets root its
//     training tables are built from);
//   score --robots-file FILE --config ID --out FILE [--folders ...]
//     runs the benchmark runner on those robots with the environment's
//     learned-model settings and writes each robot's per-joint matches,
//     inference time and peak memory;
//   pool --run-dir DIR
//     pools every fold's score files per configuration and writes
//     DIR/crossfit.json and DIR/crossfit.md (also printed).

#include <filesystem>
#include <ostream>
#include <span>
#include <string>

namespace vantorel::cli {

// Returns 0 on success, 2 for an argument error or an unknown step. Failures
// (unreadable folders or files) are thrown to the caller.
int crossfit_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
