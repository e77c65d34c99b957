#pragma once
// The description-version commands of a design-sync project: version-diff
// compares two recorded versions' snapshot URDFs; change-gate runs a
// candidate URDF through the change gate and reports the recorded change
// (exit 1 only when it is blocked); change-approve records a decision on a
// gated change; change-list prints the project's changes one per line.
// Each guards its one service call and prints the failure on `err`.

#include <ostream>

#include "vantorel/cli/args.h"
#include "vantorel/fleet/change_gate.h"

namespace vantorel::cli {

int run_version_diff(Args& args, std::ostream& out, std::ostream& err);
int run_change_gate(Args& args, const fleet::GateServices& services, std::ostream& out, std::ostream& err);
int run_change_approve(Args& args, std::ostream& out, std::ostream& err);
int run_change_list(Args& args, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
