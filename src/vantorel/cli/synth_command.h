#pragma once
// The command line of the synthetic robot dataset writer (`vantorel-synth`):
// the shared argument parser in front of `synthetic::generate_dataset`.

#include <ostream>
#include <span>
#include <string>

namespace vantorel::cli {

// Parses `argv` (the arguments after the program name: --out, --n, --seed),
// writes the dataset and prints "[OK] wrote <n> synthetic robots (<j>
// joints) -> <out>" on `out`; returns 0. A usage error prints the usage and
// message on `err` and returns 2 before anything is written (-h/--help: the
// help on `out`, 0). Errors of the writing itself are thrown to the caller.
int synth_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
