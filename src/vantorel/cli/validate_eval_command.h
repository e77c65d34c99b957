#pragma once
// The export validation evaluation (`vantorel-validate-eval`):
//   vantorel-validate-eval [--root DIR ...] [--urdf FILE ...] [--mesh-root DIR]
//       [--robots NAME ...] [--work DIR] [--beam N] [--no-sim-search]
//       [--sim-repair] [--json PATH]
// hands its flags to `benchmark::select_robots` (every description under each
// --root, ../shared/data/robots when neither --root nor --urdf is given, each
// --urdf with its --mesh-root, then those --robots names by URDF stem or robot
// folder) and, with the work folder (a new private temporary one unless --work
// names it), to `benchmark::evaluate_exports`
// (benchmark/validate_eval/validate_eval.h, where what is converted, searched
// and reported is described); prints its markdown report and writes its JSON
// rows on request.

#include <ostream>
#include <span>
#include <string>

namespace vantorel::cli {

// Returns 0 on success, 2 for an argument error, 1 when no robot was
// selected or every conversion failed. A robot whose conversion fails is a
// row of the report, not a failure of the command while another converted.
int validate_eval_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
