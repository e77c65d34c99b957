#pragma once
// The small option parser of the corpus commands: "--name value",
// "--name=value" and flags, argparse's usage and error texts, status 2 for a
// malformed command line and 0 after -h/--help.

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vantorel::corpus {

struct OptionSpec {
  std::string name;  // "--datasets"
  std::string help = "";
  bool required = false;
  bool flag = false;    // takes no value
  bool number = false;   // the value must read as a finite decimal number
  bool integer = false;  // the value must read as an integer
  bool count = false;    // with integer: a count, never negative
  bool folder = false;   // the value must name an existing folder
  std::optional<std::string> default_value = std::nullopt;
};

struct ParsedOptions {
  std::map<std::string, std::string> values;  // by option name, defaults filled in
  std::map<std::string, bool> flags;
  const std::string& value(const std::string& name) const { return values.at(name); }
};

// The parsed options, or nullopt with `status` set (2 after a usage error
// written to `err`, 0 after the help written to `out`).
std::optional<ParsedOptions> parse_options(const std::string& prog, const std::string& description,
                                           const std::vector<OptionSpec>& specs, const std::vector<std::string>& argv,
                                           std::ostream& out, std::ostream& err, int& status);

// The parser's error exit for a check made after parsing: the usage line of
// `specs`, then "<prog>: error: <message>", on `err`; returns status 2.
int usage_error(const std::string& prog, const std::vector<OptionSpec>& specs, const std::string& message,
                std::ostream& err);

// The two options of the dataset-build commands: --datasets (required, an
// existing folder) and --out (default "out/corpus"), neither with help text.
std::optional<ParsedOptions> parse_dataset_options(const std::string& prog, const std::vector<std::string>& argv,
                                                   std::ostream& out, std::ostream& err, int& status);

}  // namespace vantorel::corpus
