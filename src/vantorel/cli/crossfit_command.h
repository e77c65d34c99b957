#pragma once
// The cross-fitted evaluation's command (`vantorel-crossfit`), which
// scripts/crossfit-eval calls once per step:
//   folds --out DIR [--k 5] [--seed 0] [--folders A B ...]
//   score --robots-file FILE --config ID --out FILE [--runner-json FILE] [--folders ...]
//   pool --run-dir DIR
//   publish --run-dir DIR --models DIR --calibration FILE [--command TEXT]
// Each step reads its arguments into its record of benchmark/crossfit_steps.h
// (where the run folder's layout and each step's files are described), calls
// that step's function and prints its last line; --folders defaults to the
// benchmark catalogue's folders here, so the library steps never guess one.

#include <filesystem>
#include <ostream>
#include <span>
#include <string>

namespace vantorel::cli {

// Returns 0 on success, 2 for an argument error or an unknown step. Failures
// (unreadable folders or files) are thrown to the caller.
int crossfit_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
