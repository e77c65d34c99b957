#pragma once
// The dependency licence audit command: a bill of materials of the packages
// the library loads (or, with --all-deps, of every installed package), each
// with its licence class, and a verdict that fails on a copyleft or
// non-commercial licence that is not explicitly cleared. --json also writes
// the report.

#include <ostream>

#include "vantorel/cli/args.h"
#include "vantorel/provenance/audit.h"

namespace vantorel::cli {

// The audit of what `lister` lists: the table and the verdict on `out`; 0
// when clean, 1 when any package is flagged. Errors writing the report pass
// through.
int run_audit(Args& args, const provenance::PackageLister& lister, std::ostream& out);

}  // namespace vantorel::cli
