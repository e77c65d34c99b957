#pragma once
// The command line of orvanel-urdf: the top-level parser with --version and
// its 38 subcommands, and the entry point that parses a command line and runs
// the chosen subcommand's handler.

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "vantorel/cli/argparse.h"

namespace vantorel::cli {

// The joint kinds that count as movable: every kind but "fixed".
inline constexpr const char* MOVING_KINDS[] = {"revolute", "continuous", "prismatic", "planar", "spherical", "screw"};

// A new parser on every call: program "orvanel-urdf", description
// "Automated CAD-to-URDF conversion.", --version "orvanel-urdf <version>", and
// the 38 subcommands in their order with their arguments and handlers.
CommandLineSpec build_parser();

// Parses `argv` (without the program name) and returns the chosen handler's
// exit status. Help and version print on standard output and give 0; usage
// errors print the usage and the error on standard error and give 2. What a
// handler lets out is caught here so the process never aborts: a member of the
// error family prints "error [<code>]: <message>" and gives 2, anything else
// prints "error: <text>" and gives 1.
int main(std::span<const std::string> argv);

// The same with the process's own arguments.
int main(int argc, char** argv);

// Runs `body`; what it lets out is reported as main() reports it.
int guard_errors(const std::function<int()>& body);

}  // namespace vantorel::cli
