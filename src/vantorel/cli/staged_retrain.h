#pragma once
// The `retrain` subcommand over the staged retrain (`flywheel/staged_retrain.h`,
// where the validation set, staging, scoring and promotion live), and the
// seams only the command line can fill: the training chain run through
// `retrain_main` and the validation tables built with the chain's tools.

#include <ostream>

#include "vantorel/cli/args.h"
#include "vantorel/flywheel/staged_retrain.h"

namespace vantorel::cli {

// `flywheel::library_retrain_seams()` (the default scorers) with `chain`
// bound to `retrain_main` over `default_chain_tools()` and `build_tables` to
// `flywheel::build_validation_tables` over the same tools.
flywheel::RetrainSeams default_retrain_seams();

// The `retrain` subcommand on a parsed record (--datasets, --out, --if-stale,
// --force, --min-new, --max-age-days, --state, --corrections): with
// --if-stale and without --force the due rule first ("[skip] retrain not
// due: <reason>", status 0, or "[retrain] due: <reason>"), then the staged
// retrain, forced unless --if-stale. Prints "[OK] retrain: promoted|kept
// current models (no improvement); score <old> -> <new> (<n> model
// file(s))", "[skip] <reason>", or "error: retrain failed: <error>" on `err`
// with status 1; warnings go to `err`.
int retrain_report(const Args& args, std::ostream& out, std::ostream& err,
                   const flywheel::RetrainSeams& seams = default_retrain_seams());

}  // namespace vantorel::cli
