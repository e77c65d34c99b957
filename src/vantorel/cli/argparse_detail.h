#pragma once
// What the parser and its help formatter share: the actions of one parser
// (its implicit help and version options, its arguments and, at the top
// level, the subcommand choice) in registration order.

#include <string>
#include <vector>

#include "vantorel/cli/argparse.h"

namespace vantorel::cli::detail {

struct Action {
  enum class Type { Help, Version, Arg, Command };
  Type type = Type::Arg;
  const ArgSpec* arg = nullptr;     // for Arg
  std::vector<std::string> flags;   // empty for positionals and the subcommand
  bool positional() const { return flags.empty(); }
};

// A parser's actions: -h/--help, then --version where given, then its
// arguments, then the subcommand choice where given.
std::vector<Action> actions_of(const ParserSpec& spec, bool with_version, bool with_commands);

// The field name an error message calls an action by: its flags joined by
// "/", else its metavar, else its field ("command" for the subcommand).
std::string action_name(const Action& action);

// "{a,b,c}" for choices, else the metavar, else the field in capitals (for
// options) or as it is (for positionals).
std::string metavar_of(const Action& action, const std::vector<CommandSpec>* commands);

}  // namespace vantorel::cli::detail
