#pragma once
// The end-to-end evaluation command (`vantorel-convert-eval`):
//   vantorel-convert-eval [--root DIR ...] [--robots NAME ...]
//       [--pose upright|random|yup] [--seed N] [--env NAME=VALUE ...]
//       [--program PATH] [--work DIR] [--jobs N] [--timeout S] [--json PATH]
//       [-- CONVERT FLAGS ...]
// converts every robot description under the roots with the real converter
// and prints the markdown report (benchmark/convert_eval.h).

#include <ostream>
#include <span>
#include <string>

namespace vantorel::cli {

// Returns 0 on success, 2 for an argument error. A robot whose conversion
// fails is a row of the report, not a failure of the command.
int convert_eval_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
