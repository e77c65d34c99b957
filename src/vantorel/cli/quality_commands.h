#pragma once
// The command lines of the quality tools: the golden regression suite
// (`vantorel-regression`), the validation set (`vantorel-validation-set`, also
// the `validate-set` subcommand) and the release gate (`vantorel-ci-gate`, also
// the `ci-gate` subcommand), each the shared argument parser in front of its
// tool in `quality/`.

#include <iosfwd>
#include <span>
#include <string>

namespace vantorel::cli {

// Each parses `argv` (the arguments after the program name) and runs its tool
// with the real neighbours. Help answers on `out` with 0, a usage error on
// `err` with 2; otherwise the tool's status. Errors the tools do not catch
// pass to the caller.
int regression_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);
int validation_set_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);
int ci_gate_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
