#pragma once
// The fleet unit commands of a design-sync project: unit-create derives one
// serial-numbered unit from the master review document and a calibration
// file (and exports it unless told not to); unit-list prints the registry
// and marks units derived from an older master; unit-rebuild derives every
// registered unit again from the current master, naming each it passes
// over for want of a stored calibration.

#include <ostream>

#include "vantorel/cli/args.h"
#include "vantorel/fleet/twins.h"

namespace vantorel::cli {

int run_unit_create(Args& args, const fleet::UnitExport& exporter, std::ostream& out, std::ostream& err);
int run_unit_list(Args& args, std::ostream& out, std::ostream& err);
int run_unit_rebuild(Args& args, const fleet::UnitExport& exporter, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
