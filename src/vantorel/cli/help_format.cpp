// Usage and help pages laid out as argparse lays them out: the usage line
// wrapped with the options first and the positionals after, then the
// description, the positional arguments and the options, each help text in a
// column that starts at most 24 characters in.

#include <algorithm>
#include <string>
#include <vector>

#include "vantorel/cli/argparse.h"
#include "vantorel/cli/argparse_detail.h"
#include "vantorel/util/env.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"

namespace vantorel::cli {
namespace {

using detail::Action;

constexpr std::size_t kMaxHelpPosition = 24;

// An unset, unreadable, zero or negative COLUMNS counts as 80. Two columns are kept free at the
// right, so 80 gives 78. At 2 or less the result is 1, because the unsigned subtraction would give
// 0 or wrap round to a huge width.
std::size_t text_width() {
  std::size_t columns = 80;
  if (const auto value = util::get_env("COLUMNS")) {
    if (const auto parsed = util::parse_py_int(*value); parsed && *parsed > 0) columns = static_cast<std::size_t>(*parsed);
  }
  return columns > 2 ? columns - 2 : 1;
}

// Words filled into lines of at most `width` code points (a longer word
// stands alone).
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  // Splitting on whitespace drops line breaks and runs of blanks in the source text, and blank
  // text gives no lines at all.
  for (const auto word : util::py_split(text)) {
    // The 1 is the joining blank. At width 11, "show this" takes 4 + 1 + 4 = 9 and fits; adding
    // "help" would make 14, so it starts a new line.
    if (!line.empty() && util::py_len(line) + 1 + util::py_len(word) > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + std::string(word);
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The type is tested first so that `arg` is followed for Arg actions alone.
bool shown(const Action& action) { return action.type != Action::Type::Arg || !action.arg->hidden; }

bool is_optional_kind(const Action& action) { return !action.positional(); }

// "VALUE", "VALUE [VALUE ...]", "[VALUE]" or "{a,b} ..." by the action's arity.
std::string args_text(const Action& action, const std::vector<CommandSpec>* commands) {
  const std::string metavar = detail::metavar_of(action, commands);
  // Must return before the switch below, which reads `arg`.
  if (action.type == Action::Type::Command) return metavar + " ...";
  switch (action.arg->kind) {
    case ArgKind::OptionalPositional: return "[" + metavar + "]";
    case ArgKind::OneOrMore:
    case ArgKind::OptionList: return metavar + " [" + metavar + " ...]";
    default: return metavar;
  }
}

bool takes_value(const Action& action) {
  return action.type == Action::Type::Arg && action.arg->kind != ArgKind::Switch &&
         action.arg->kind != ArgKind::SwitchOff;
}

// Uses the first flag only, to keep the usage line short. With flags -o and --out and metavar OUT
// it gives "[-o OUT]", or "-o OUT" when the option is required. Positionals get no brackets here,
// as args_text adds them where the arity calls for it.
std::string usage_part(const Action& action, const std::vector<CommandSpec>* commands) {
  if (action.positional()) return args_text(action, commands);
  std::string part = action.flags.front();
  if (takes_value(action)) part += " " + args_text(action, commands);
  const bool required = action.type == Action::Type::Arg && action.arg->required;
  return required ? part : "[" + part + "]";
}

// The left column of the help table: every flag with its value repeated, as in "-o OUT, --out
// OUT".
std::string invocation(const Action& action, const std::vector<CommandSpec>* commands) {
  if (action.positional()) return detail::metavar_of(action, commands);
  std::string text;
  for (const auto& flag : action.flags) {
    text += (text.empty() ? "" : ", ") + flag;
    if (takes_value(action)) text += " " + args_text(action, commands);
  }
  return text;
}

std::optional<std::string> help_of(const Action& action) {
  switch (action.type) {
    case Action::Type::Help: return "show this help message and exit";
    case Action::Type::Version: return "show program's version number and exit";
    // The group of subcommands has no text of its own; format_help lists each command with its
    // help right under it.
    case Action::Type::Command: return std::nullopt;
    case Action::Type::Arg: return action.arg->help;
  }
  return std::nullopt;
}

// Returns the lines without the leading "usage: ", which format_usage puts before the first one;
// the width sums here still count it.
std::vector<std::string> usage_lines(const std::string& prog, const std::vector<std::string>& optionals,
                                     const std::vector<std::string>& positionals, std::size_t width) {
  const std::string prefix = "usage: ";
  std::string all = prog;
  for (const auto& part : optionals) all += " " + part;
  for (const auto& part : positionals) all += " " + part;
  if (prefix.size() + util::py_len(all) <= width) return {all};

  auto get_lines = [&](const std::vector<std::string>& parts, const std::string& indent, bool first) {
    std::vector<std::string> lines;
    std::vector<std::string> line;
    // Starts one short because each part adds a blank as well as its length. The first part of a
    // first line is the program name: 6 + 1 + its length is just what "usage: " and the name take
    // up.
    std::size_t line_len = first ? prefix.size() - 1 : indent.size() - 1;
    for (const auto& part : parts) {
      // The test for an empty line lets a part wider than the page stand alone instead of pushing
      // out an empty line before it.
      if (line_len + 1 + util::py_len(part) > width && !line.empty()) {
        std::string joined;
        for (const auto& piece : line) joined += (joined.empty() ? "" : " ") + piece;
        lines.push_back(indent + joined);
        line.clear();
        line_len = indent.size() - 1;
      }
      line.push_back(part);
      line_len += util::py_len(part) + 1;
    }
    if (!line.empty()) {
      std::string joined;
      for (const auto& piece : line) joined += (joined.empty() ? "" : " ") + piece;
      lines.push_back(indent + joined);
    }
    // The first line was given the indent like the others, but "usage: " will stand before it, so
    // the indent comes off again.
    if (first && !lines.empty()) lines.front() = lines.front().substr(indent.size());
    return lines;
  };

  std::vector<std::string> lines;
  // A program name that leaves at least a quarter of the width free has the other lines aligned
  // behind it. For `orvanel-urdf` the indent is 7 + 12 + 1 = 20 blanks.
  if (prefix.size() + util::py_len(prog) <= width * 3 / 4) {
    const std::string indent(prefix.size() + util::py_len(prog) + 1, ' ');
    std::vector<std::string> head = {prog};
    if (!optionals.empty()) {
      head.insert(head.end(), optionals.begin(), optionals.end());
      lines = get_lines(head, indent, true);
      // Wrapped on their own, so the positionals begin on a fresh line after the options.
      const auto rest = get_lines(positionals, indent, false);
      lines.insert(lines.end(), rest.begin(), rest.end());
    } else {
      head.insert(head.end(), positionals.begin(), positionals.end());
      lines = get_lines(head, indent, true);
    }
  } else {
    // Behind a long name there is little room left, so the name takes the first line and the rest
    // goes below it, indented by the 7 characters of "usage: ".
    const std::string indent(prefix.size(), ' ');
    std::vector<std::string> parts = optionals;
    parts.insert(parts.end(), positionals.begin(), positionals.end());
    lines = get_lines(parts, indent, false);
    lines.insert(lines.begin(), prog);
  }
  return lines;
}

void append_action(std::string& out, const std::string& header, const std::optional<std::string>& help,
                   std::size_t indent, std::size_t help_position, std::size_t width) {
  // The help text gets at least 11 columns even if that runs past the page. The comparison keeps
  // the unsigned subtraction from wrapping when the column lies beyond the width.
  const std::size_t help_width = std::max<std::size_t>(width > help_position ? width - help_position : 0, 11);
  const std::string pad(indent, ' ');
  // Help made of blanks counts as none: wrap would return no lines for it, and a name placed
  // beside it would never get its line break.
  const bool has_help = help && !util::py_strip(*help).empty();
  std::size_t first_indent = 0;
  if (!has_help) {
    out += pad + header + "\n";
    return;
  }
  // On a narrow terminal the help column can start left of an indented name
  // plus its two blanks; the name then stands on its own line.
  const bool beside = help_position >= indent + 2 && util::py_len(header) <= help_position - indent - 2;
  // With the help column at 24 and an indent of 2, a name of up to 20 characters is padded to 20
  // and followed by two blanks, so the text starts at 24. `beside` tests the column before
  // subtracting, as the unsigned difference could wrap.
  if (beside) {
    out += pad + util::ljust(header, help_position - indent - 2) + "  ";
  } else {
    out += pad + header + "\n";
    first_indent = help_position;
  }
  const auto lines = wrap(*help, help_width);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Beside the name the first line needs no indent, because the padding has already reached the
    // help column.
    out += std::string(i == 0 ? first_indent : help_position, ' ') + lines[i] + "\n";
  }
}

}  // namespace

// A null `commands` stands for a parser without subcommands. Hidden arguments are left out, and
// the text ends in one line break.
std::string format_usage(const ParserSpec& spec, const std::vector<CommandSpec>* commands, bool with_version) {
  const auto actions = detail::actions_of(spec, with_version, commands != nullptr);
  std::vector<std::string> optionals;
  std::vector<std::string> positionals;
  for (const Action& action : actions) {
    if (!shown(action)) continue;
    (is_optional_kind(action) ? optionals : positionals).push_back(usage_part(action, commands));
  }
  const auto lines = usage_lines(spec.prog, optionals, positionals, text_width());
  std::string out = "usage: ";
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i == 0 ? "" : "\n") + lines[i];
  return out + "\n";
}

std::string format_help(const ParserSpec& spec, const std::vector<CommandSpec>* commands, bool with_version) {
  const std::size_t width = text_width();
  const auto actions = detail::actions_of(spec, with_version, commands != nullptr);
  // The names are measured first, since the help column must be known before the first row is
  // written.
  std::size_t longest = 0;
  for (const Action& action : actions) {
    if (!shown(action)) continue;
    // The 2 is the indent of a row; subcommand names sit 4 in, hence the 4 below.
    longest = std::max(longest, util::py_len(invocation(action, commands)) + 2);
    if (action.type == Action::Type::Command) {
      // Dereferencing `commands` relies on actions_of giving a Command action only when told that
      // there are commands.
      for (const auto& command : *commands) longest = std::max(longest, util::py_len(command.name) + 4);
    }
  }
  // The column is held back so that 20 columns stay for the text, but never below 4. A width of 78
  // gives the full 24, 30 gives 10 and 24 gives 4.
  const std::size_t max_position = std::min(kMaxHelpPosition, std::max<std::size_t>(width > 20 ? width - 20 : 0, 4));
  // The added 2 is the gap after the longest name: if that is "-h, --help", 10 + 2 + 2 puts the
  // column at 14. Longer names than the cap allows go on their own line in append_action.
  const std::size_t help_position = std::min(longest + 2, max_position);

  std::string out = format_usage(spec, commands, with_version);
  if (!spec.description.empty()) {
    out += "\n";
    // A raw description keeps its own line breaks; any other is refilled to the width.
    if (spec.raw_description) {
      out += spec.description + "\n";
    } else {
      for (const auto& line : wrap(spec.description, width)) out += line + "\n";
    }
  }
  for (const bool positional_section : {true, false}) {
    std::string section;
    for (const Action& action : actions) {
      if (!shown(action) || action.positional() != positional_section) continue;
      append_action(section, invocation(action, commands), help_of(action), 2, help_position, width);
      if (action.type == Action::Type::Command) {
        for (const auto& command : *commands) append_action(section, command.name, command.help, 4, help_position, width);
      }
    }
    // Each section is gathered apart from the page so that its heading is printed only if it has
    // rows.
    if (section.empty()) continue;
    out += std::string("\n") + (positional_section ? "positional arguments:\n" : "options:\n") + section;
  }
  return out;
}

}  // namespace vantorel::cli
