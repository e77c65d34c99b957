#pragma once
// The export validation evaluation (`vantorel-validate-eval`):
//   vantorel-validate-eval [--root DIR ...] [--urdf FILE ...] [--mesh-root DIR]
//       [--robots NAME ...] [--work DIR] [--beam N] [--no-sim-search]
//       [--sim-repair] [--json PATH]
// saves each robot description's rest pose as a GLB scene, converts it in
// this process with the rule-based stages, every simulator export and the
// round trip, and reports per format whether it round-tripped and why not;
// then runs the kinematic-hypothesis search on each conversion's parts and
// joints without and with the physics term: joints demoted, scores, time,
// and for the physics term its evaluations with the time of each split into
// robot build and screen.

#include <ostream>
#include <span>
#include <string>

namespace vantorel::cli {

// Returns 0 on success, 2 for an argument error. A robot whose conversion
// fails is a row of the report, not a failure of the command.
int validate_eval_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
