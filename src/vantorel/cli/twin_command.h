#pragma once
// The twin-check command: a unit's URDF against a joint-state log recorded
// on the machine; prints the summary, each finding and the verdict, writes
// the report's JSON and the suggested calibration on request, and exits 1
// when the twin disagrees with the log or the check could not run.

#include <ostream>

#include "vantorel/cli/args.h"

namespace vantorel::cli {

int run_twin_check(Args& args, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
