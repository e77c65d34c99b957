#pragma once
// A small table-driven command-line parser that behaves like Python's argparse
// where users notice: options in any order and between positionals, values
// attached with "=", unique prefixes of long options ("--vers"), an ambiguous
// prefix refused, the last repeat of an option kept, values that look like
// options refused, numbers read as Python's int()/float() read them, choices
// matched exactly, and every usage error reported as the usage line plus
// "<prog>: error: <message>" with exit status 2. Help (-h/--help) and the
// version option answer on standard output with status 0.
//
// Parsing never prints and never ends the process: it returns either the
// record or the exit (status and the texts for standard output and error).

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vantorel/cli/args.h"

namespace vantorel::cli {

enum class ArgKind {
  Positional,          // exactly one value, required
  OptionalPositional,  // zero or one value
  OneOrMore,           // positional list, at least one value
  Option,              // one value per occurrence; the last one is kept
  Switch,              // no value; true when given
  SwitchOff,           // no value; false when given (default true)
  Append,              // one value per occurrence; every value kept in order (none when never given)
  OptionList,          // one or more values after the flag; the last occurrence is kept
};

enum class ValueType { Text, Integer, Real };

// One positional or option, as registered.
struct ArgSpec {
  std::vector<std::string> flags;   // empty for a positional
  std::string dest;                 // the record's field
  ArgKind kind = ArgKind::Option;
  ValueType type = ValueType::Text;
  Value default_value;              // none unless set
  std::vector<std::string> choices;  // exact, case-sensitive; empty: any value
  std::string metavar;              // empty: the standard placeholder
  std::optional<std::string> help;  // nullopt: registered without a help text
  bool required = false;            // for options
  bool hidden = false;              // accepted, never shown in usage or help
  bool count = false;               // a count or a size: a negative number is refused

  ArgSpec&& with_choices(std::vector<std::string> words) &&;
  ArgSpec&& with_metavar(std::string text) &&;
  ArgSpec&& with_dest(std::string field) &&;
  ArgSpec&& as_required() &&;
  ArgSpec&& as_hidden() &&;
  // A count of things: a negative value is refused as a bad value, never
  // read as "all but the last", which slicing would make of it. Every
  // integer option is one unless made signed.
  ArgSpec&& as_count() &&;
  // A length, a duration or an amount: a negative value is refused.
  ArgSpec&& as_size() &&;
  // An integer that may be negative (a seed, a version number).
  ArgSpec&& as_signed() &&;
};

// Builders for the rows of an option table. `flags` lists the short flag
// first; the field is the long flag without its dashes, inner dashes turned
// into underscores, unless with_dest names it. A number is refused, the
// option named and status 2, when it is not finite (nan, inf) or, for a
// count or a size, negative.
ArgSpec positional(std::string name, std::optional<std::string> help);
ArgSpec optional_positional(std::string name, Value default_value, std::optional<std::string> help);
ArgSpec one_or_more(std::string name, std::optional<std::string> help);
ArgSpec text_option(std::vector<std::string> flags, Value default_value, std::optional<std::string> help);
ArgSpec int_option(std::vector<std::string> flags, std::optional<std::int64_t> default_value,
                   std::optional<std::string> help);
ArgSpec real_option(std::vector<std::string> flags, std::optional<double> default_value,
                    std::optional<std::string> help);
ArgSpec switch_option(std::vector<std::string> flags, std::optional<std::string> help);
// A switch that writes false into `dest`; several switches may share one
// field, the last one given on the command line deciding.
ArgSpec switch_off_option(std::vector<std::string> flags, std::string dest, std::optional<std::string> help);
ArgSpec append_option(std::vector<std::string> flags, std::optional<std::string> help);
ArgSpec list_option(std::vector<std::string> flags, std::optional<std::string> help);

// One parser: its program name (as usage and errors show it), an optional
// description and its arguments in registration order. Every parser has -h and
// --help in front of its own arguments.
struct ParserSpec {
  std::string prog;
  std::string description;
  std::vector<ArgSpec> args;
  // Show the description with its own line breaks and indentation, unwrapped
  // (argparse's RawDescriptionHelpFormatter); option help is wrapped as usual.
  bool raw_description = false;
};

// A subcommand: its parser (prog "<top prog> <name>"), one-line help and
// handler.
struct CommandSpec {
  std::string name;
  std::string help;
  ParserSpec parser;
  Handler handler = nullptr;
};

// A top-level parser with a required subcommand (stored in Args::command) and
// an optional --version option.
struct CommandLineSpec {
  ParserSpec top;
  std::optional<std::string> version_text;  // printed by --version
  std::vector<CommandSpec> commands;
};

// How parsing ended when it did not produce a record.
struct ParseExit {
  int status = 0;
  std::string out;  // for standard output (help, version)
  std::string err;  // for standard error (usage and error line)
};

using ParseOutcome = std::variant<Args, ParseExit>;

// Parses `argv` (without the program name) against a command line with
// subcommands. The record's fields are the chosen subcommand's.
ParseOutcome parse_command_line(const CommandLineSpec& spec, std::span<const std::string> argv);

// Parses `argv` against a single parser without subcommands; `command` stays
// empty and `func` null.
ParseOutcome parse_single(const ParserSpec& spec, std::span<const std::string> argv);

// parse_single for a command's main: the record, or nullopt with `status`
// set after the help, version or usage error went to `out` / `err`.
std::optional<Args> parse_or_report(const ParserSpec& spec, std::span<const std::string> argv, std::ostream& out,
                                    std::ostream& err, int& status);

// The usage text ("usage: ...\n") and the full help page of a parser, wrapped
// to the terminal width (COLUMNS, else 80, less two).
std::string format_usage(const ParserSpec& spec, const std::vector<CommandSpec>* commands = nullptr,
                         bool with_version = false);
std::string format_help(const ParserSpec& spec, const std::vector<CommandSpec>* commands = nullptr,
                        bool with_version = false);

}  // namespace vantorel::cli
