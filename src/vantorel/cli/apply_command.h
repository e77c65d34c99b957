#pragma once
// The apply subcommand: an edited review document re-exported through the
// review application, with a short report of what changed.

#include <ostream>

#include "vantorel/cli/args.h"
#include "vantorel/pipeline/stages.h"

namespace vantorel::cli {

// Applies args.review into args.output (default: the review file's folder)
// with the default options, logging the corrections. Prints "[OK] Applied
// '<review>' -> <urdf>", the link and joint counts, "  corrections applied:
// <n>", one "    - <parent> -> <child>: <fields>" line per correction (field
// names sorted) and the validation block on `out`; returns 0. Any error of
// the application prints "error: apply failed: <message>" on `err` and
// returns 1.
int run_apply(Args& args, const pipeline::Stages& stages, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
