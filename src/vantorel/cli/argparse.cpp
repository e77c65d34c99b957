/*
 * Turns a command line into an Args record, or into an exit with a status and text, following
 * argparse's conventions. The builder functions describe arguments as ArgSpec values, and
 * detail::actions_of flattens a parser's specs into the indexed action list that Engine works on.
 * A run stores the defaults, classifies every word as a value or an option, then walks the words
 * from left to right, handing them to options and to waiting positionals, and last checks that the
 * required ones appeared. A subcommand takes the rest of the line and parses it with a second
 * Engine that writes into the same Args. Help, version and errors leave from any depth by throwing
 * ExitSignal, which run_engine turns back into a return value.
 */
#include "vantorel/cli/argparse.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "vantorel/cli/argparse_detail.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::cli {
namespace {

using detail::Action;

// Unwinds a parse to its exit.
struct ExitSignal {
  // Status 0 carries the help or version text, status 2 an error message with the usage. It is
  // held by value, because the Engine that threw it is destroyed before the catch block in
  // run_engine reads it.
  ParseExit exit;
};

// Derives the field name from the first long flag, or from the first flag when none is long:
// {"-n", "--dry-run"} gives "dry_run" and {"-q"} gives "q". An empty list gives an empty name. The
// first flag must not be an empty string, since substr(1) throws on one.
std::string field_of_flags(const std::vector<std::string>& flags) {
  std::string name;
  for (const auto& flag : flags) {
    if (flag.starts_with("--")) {
      name = flag.substr(2);
      break;
    }
  }
  if (name.empty() && !flags.empty()) name = flags.front().substr(1);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

ArgSpec make_option(std::vector<std::string> flags, ArgKind kind, ValueType type, Value default_value,
                    std::optional<std::string> help) {
  ArgSpec spec;
  // The name has to be taken before the next line moves the flags away.
  spec.dest = field_of_flags(flags);
  spec.flags = std::move(flags);
  spec.kind = kind;
  spec.type = type;
  spec.default_value = std::move(default_value);
  spec.help = std::move(help);
  return spec;
}

// Leaves flags empty, which is why detail::action_name falls back to the metavar or dest for these
// in messages.
ArgSpec make_positional(std::string name, ArgKind kind, Value default_value, std::optional<std::string> help) {
  ArgSpec spec;
  spec.dest = std::move(name);
  spec.kind = kind;
  spec.default_value = std::move(default_value);
  spec.help = std::move(help);
  return spec;
}

// How many values an action takes: at least `min`, at most `max` (-1: any).
struct Arity {
  int min = 0;
  int max = 0;
};

// Options and positionals share this table: consume_optional checks the minimum against the values
// that follow, and consume_positionals uses the minimums to share out a run of values.
Arity arity(const Action& action) {
  switch (action.type) {
    case Action::Type::Help:
    case Action::Type::Version:
      return {0, 0};
    case Action::Type::Command:
      return {1, -1};
    case Action::Type::Arg:
      break;
  }
  // Only actions of type Arg get here; the others carry a null arg pointer.
  switch (action.arg->kind) {
    case ArgKind::Switch:
    case ArgKind::SwitchOff: return {0, 0};
    case ArgKind::OptionalPositional: return {0, 1};
    case ArgKind::OneOrMore:
    case ArgKind::OptionList: return {1, -1};
    case ArgKind::Positional:
    case ArgKind::Option:
    case ArgKind::Append: return {1, 1};
  }
  return {1, 1};
}

// One command-line word after classification: a value ('A') or an option
// ('O') with the action it names (-1: unknown), the flag matched and a value
// attached with "=" or to a short flag.
struct Token {
  char kind = 'A';
  int action = -1;
  std::string option_string;
  // Absent and empty differ: "--name=" carries an empty string, which the option takes as its
  // value, while "--name" looks at the words after it.
  std::optional<std::string> explicit_arg;
};

// Parses one argument list and is good for a single run, because the words, tokens and waiting
// positionals pile up in members and run moves extras_ out. The actions point into the spec, so
// the spec must outlive the engine and stay unchanged.
class Engine {
 public:
  Engine(const ParserSpec& spec, const std::vector<CommandSpec>* commands, const std::optional<std::string>& version)
      : spec_(spec), commands_(commands), version_(version),
        actions_(detail::actions_of(spec, version.has_value(), commands != nullptr)) {
    for (std::size_t i = 0; i < actions_.size(); ++i) {
      // Flags are stored in action order and exact_flag returns the first match, so if two actions
      // share a flag the earlier one gets it. Help comes first in the list and therefore keeps
      // "-h" and "--help".
      for (const auto& flag : actions_[i].flags) flags_.emplace_back(flag, static_cast<int>(i));
    }
  }

  // Fills `args` and returns the words no argument took.
  std::vector<std::string> run(std::span<const std::string> argv, Args& args) {
    for (const Action& action : actions_) {
      // Defaults go in before any word is read, so every dest has an entry even when its argument
      // is absent, and Append finds its starting value there.
      if (action.type == Action::Type::Arg) args.set(action.arg->dest, action.arg->default_value);
    }
    classify(argv);
    loop(args);
    std::vector<std::string> missing;
    // This check comes after the whole line has been consumed, so a help or version flag met on
    // the way exits before a missing argument is reported. It also comes before the caller looks
    // at the leftovers, so a missing argument is reported ahead of an unrecognized one.
    for (std::size_t i = 0; i < actions_.size(); ++i) {
      if (seen_[i]) continue;
      const Action& action = actions_[i];
      const bool required = action.type == Action::Type::Command ||
                            (action.type == Action::Type::Arg &&
                             (action.arg->required || action.arg->kind == ArgKind::Positional ||
                              action.arg->kind == ArgKind::OneOrMore));
      if (required) missing.push_back(detail::action_name(action));
    }
    if (!missing.empty()) {
      std::string list;
      for (const auto& name : missing) list += (list.empty() ? "" : ", ") + name;
      fail("the following arguments are required: " + list);
    }
    return std::move(extras_);
  }

  // Public because run_engine and take_command report leftover words through the engine whose
  // usage text should appear, after its run has returned.
  [[noreturn]] void fail(const std::string& message) const {
    throw ExitSignal{ParseExit{2, "", format_usage(spec_, commands_, version_.has_value()) + spec_.prog +
                                        ": error: " + message + "\n"}};
  }

 private:
  [[noreturn]] void fail_action(const Action& action, const std::string& message) const {
    fail("argument " + detail::action_name(action) + ": " + message);
  }

  int exact_flag(std::string_view text) const {
    for (const auto& [flag, index] : flags_) {
      if (flag == text) return index;
    }
    return -1;
  }

  // Collects each flag that an inexact option could mean. The word needs at least two characters
  // and a leading dash, which parse_optional has checked. Matches are counted per flag, not per
  // action, so two long aliases of one action that share the typed prefix count as two.
  std::vector<Token> option_tuples(const std::string& arg) const {
    std::vector<Token> result;
    if (arg[1] == '-') {
      const std::size_t eq = arg.find('=');
      // With no "=" present, eq is npos and substr yields the whole word. "--out=x" searches for
      // flags that start with "--out" and keeps "x" as the attached value.
      const std::string prefix = arg.substr(0, eq);
      std::optional<std::string> explicit_arg;
      if (eq != std::string::npos) explicit_arg = arg.substr(eq + 1);
      for (const auto& [flag, index] : flags_) {
        if (flag.starts_with(prefix)) result.push_back(Token{'O', index, flag, explicit_arg});
      }
    } else {
      const std::string short_prefix = arg.substr(0, 2);
      const std::string short_explicit = arg.substr(2);
      for (const auto& [flag, index] : flags_) {
        // "-n5" matches the flag "-n" with "5" attached. The other branch covers a flag with one
        // dash and a longer name that was typed in shortened form.
        if (flag == short_prefix) {
          result.push_back(Token{'O', index, flag, short_explicit});
        } else if (flag.starts_with(arg)) {
          result.push_back(Token{'O', index, flag, std::nullopt});
        }
      }
    }
    return result;
  }

  // Decides whether a word is an option or a value. The order of the tests matters: exact flags
  // come first, so "--all" is not ambiguous beside "--all-files", and prefixes come before the
  // negative number test, so a digit flag such as "-5" keeps its meaning if one is defined.
  Token parse_optional(const std::string& arg) const {
    if (arg.empty() || arg[0] != '-') return Token{};
    if (const int index = exact_flag(arg); index >= 0) return Token{'O', index, arg, std::nullopt};
    // A lone "-" is a value unless it was declared as a flag. Returning here also protects the
    // arg[1] read in option_tuples.
    if (arg.size() == 1) return Token{};
    if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
      const std::string option = arg.substr(0, eq);
      if (const int index = exact_flag(option); index >= 0) return Token{'O', index, option, arg.substr(eq + 1)};
    }
    const std::vector<Token> tuples = option_tuples(arg);
    if (tuples.size() > 1) {
      std::string matches;
      for (const auto& tuple : tuples) matches += (matches.empty() ? "" : ", ") + tuple.option_string;
      // Classification covers all the words before any action runs, so this error comes out even
      // when "--help" stands earlier on the line.
      fail("ambiguous option: " + arg + " could match " + matches);
    }
    if (tuples.size() == 1) return tuples.front();
    // Lets "--offset -5" reach the option as a value instead of failing as an unknown flag.
    if (util::looks_like_negative_number(arg)) return Token{};
    if (arg.find(' ') != std::string::npos) return Token{};
    // An unknown option is not an error yet. consume_optional puts it with the extras, so that it
    // can be reported together with the other leftovers.
    return Token{'O', -1, arg, std::nullopt};
  }

  void classify(std::span<const std::string> argv) {
    bool rest_are_values = false;
    for (const std::string& arg : argv) {
      // Only the first "--" is dropped; any later one is kept as a plain value.
      if (!rest_are_values && arg == "--") {
        rest_are_values = true;
        continue;
      }
      words_.push_back(arg);
      // Once a "--" is dropped, positions in words_ and argv differ: for {"--", "sync", "x"} the
      // words are {"sync", "x"} and the raw indices {1, 2}. consume_positionals needs the raw
      // index to hand a subcommand its words as typed.
      raw_index_.push_back(static_cast<std::size_t>(&arg - argv.data()));
      tokens_.push_back(rest_are_values ? Token{} : parse_optional(arg));
    }
    raw_ = argv;
    seen_.assign(actions_.size(), false);
    for (std::size_t i = 0; i < actions_.size(); ++i) {
      if (actions_[i].positional()) pending_positionals_.push_back(i);
    }
  }

  std::size_t count_values_from(std::size_t start) const {
    std::size_t k = 0;
    while (start + k < tokens_.size() && tokens_[start + k].kind == 'A') ++k;
    return k;
  }

  bool is_option_at(std::size_t index) const { return index < tokens_.size() && tokens_[index].kind == 'O'; }

  // Alternates between positionals and options up to the last option, then gives the remaining
  // values to the positionals. Each pass moves start forward, either past consumed values or past
  // at least the option itself, so the loop ends.
  void loop(Args& args) {
    std::size_t start = 0;
    std::optional<std::size_t> last_option;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      if (tokens_[i].kind == 'O') last_option = i;
    }
    // While start is not beyond the last option, an option exists at or after start, which is what
    // stops the scan below.
    while (last_option && start <= *last_option) {
      std::size_t next_option = start;
      while (!is_option_at(next_option)) ++next_option;
      if (start != next_option) {
        const std::size_t end = consume_positionals(start, args);
        if (end > start) {
          start = end;
          continue;
        }
      }
      if (!is_option_at(start)) {
        // No waiting positional took these values, so they are left over, and the option behind
        // them is handled next.
        for (std::size_t i = start; i < next_option; ++i) extras_.push_back(words_[i]);
        start = next_option;
      }
      start = consume_optional(start, args);
    }
    const std::size_t stop = consume_positionals(start, args);
    for (std::size_t i = stop; i < words_.size(); ++i) extras_.push_back(words_[i]);
  }

  // Handles the option at start and returns the index of the first word it did not use. A group of
  // short switches is unpacked one letter at a time, and the collected actions run only once the
  // whole word has proved valid.
  std::size_t consume_optional(std::size_t start, Args& args) {
    // A copy, because the loop rewrites it for each letter of a group while tokens_ stays as
    // classified.
    Token token = tokens_[start];
    if (token.action < 0) {
      extras_.push_back(words_[start]);
      return start + 1;
    }
    std::vector<std::pair<int, std::vector<std::string>>> taken;
    std::size_t stop = start + 1;
    while (true) {
      const Action& action = actions_[static_cast<std::size_t>(token.action)];
      const Arity a = arity(action);
      if (token.explicit_arg) {
        if (a.max == 0 && token.option_string[1] != '-' && !token.explicit_arg->empty()) {
          // A cluster of short switches ("-qq").
          taken.emplace_back(token.action, std::vector<std::string>{});
          // For "-qv" the first pass records "-q", builds "-v" from the attached "v" and leaves no
          // rest, so the second pass treats "-v" as a flag of its own. In "-qn5" the rest "5"
          // becomes the value of "-n".
          const std::string next = std::string(1, token.option_string[0]) + token.explicit_arg->front();
          const int index = exact_flag(next);
          if (index < 0) fail_action(action, "ignored explicit argument " + util::py_repr_str(*token.explicit_arg));
          const std::string rest = token.explicit_arg->substr(1);
          token = Token{'O', index, next, rest.empty() ? std::nullopt : std::optional<std::string>(rest)};
          continue;
        }
        // Reached by a long switch with a value, such as "--quiet=1", and by one with an empty
        // value, such as "--quiet=".
        if (a.max == 0) fail_action(action, "ignored explicit argument " + util::py_repr_str(*token.explicit_arg));
        // An attached value is the only one taken, even by a list option: after "--names=a b" the
        // "b" is left for the positionals.
        taken.emplace_back(token.action, std::vector<std::string>{*token.explicit_arg});
        break;
      }
      const std::size_t available = count_values_from(start + 1);
      if (available < static_cast<std::size_t>(a.min)) {
        fail_action(action, a.max == 1 ? "expected one argument" : "expected at least one argument");
      }
      const std::size_t count = a.max < 0 ? available : std::min(available, static_cast<std::size_t>(a.max));
      taken.emplace_back(token.action,
                         std::vector<std::string>(words_.begin() + static_cast<std::ptrdiff_t>(start + 1),
                                                  words_.begin() + static_cast<std::ptrdiff_t>(start + 1 + count)));
      stop = start + 1 + count;
      break;
    }
    // Running the actions after the loop means that "-hz" with an unknown "z" reports the error
    // instead of printing help.
    for (auto& [index, values] : taken) take_action(static_cast<std::size_t>(index), values, args);
    return stop;
  }

  // The positionals still waiting take what the values from `start` allow,
  // the earlier ones as many as they can (argparse's greedy match). An
  // optional positional that would take nothing while words remain is left
  // for a later value, so "sync DIR --sdf CAD" still fills the second one.
  std::size_t consume_positionals(std::size_t start, Args& args) {
    // Returning start unchanged tells loop that nothing was taken.
    if (pending_positionals_.empty()) return start;
    const std::size_t k = count_values_from(start);
    const Action& first = actions_[pending_positionals_.front()];
    if (first.type == Action::Type::Command) {
      // With no value here the command keeps waiting; if none ever comes, run reports it as
      // missing.
      if (k == 0) return start;
      // The subcommand's parser sees its words as typed, "--" included.
      std::vector<std::string> rest(raw_.begin() + static_cast<std::ptrdiff_t>(raw_index_[start]), raw_.end());
      const std::size_t index = pending_positionals_.front();
      pending_positionals_.erase(pending_positionals_.begin());
      take_action(index, rest, args);
      // Claims all the words, options included, which ends the loop. Options of the top level
      // therefore have to stand before the command name.
      return words_.size();
    }
    // The longest run of waiting positionals whose minimums fit.
    std::size_t n = pending_positionals_.size();
    auto min_sum = [&](std::size_t from, std::size_t to) {
      std::size_t sum = 0;
      for (std::size_t j = from; j < to; ++j) sum += static_cast<std::size_t>(arity(actions_[pending_positionals_[j]]).min);
      return sum;
    };
    while (n > 0 && min_sum(0, n) > k) --n;
    std::size_t position = start;
    std::size_t remaining = k;
    std::size_t consumed = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t index = pending_positionals_[j];
      const Arity a = arity(actions_[index]);
      // Holds back the minimum of the later positionals. With a one-or-more followed by a single
      // positional and three values, the first takes 3 - 1 = 2 and the second 1. The subtraction
      // below cannot go under zero, because the minimums of all n fit into k and each step leaves
      // at least the reserve.
      const std::size_t reserve = min_sum(j + 1, n);
      std::size_t take = remaining - reserve;
      if (a.max >= 0) take = std::min(take, static_cast<std::size_t>(a.max));
      // When no words remain, this test fails and the optional positional is taken with no values,
      // so take_action stores its default.
      if (take == 0 && a.min == 0 && position < words_.size()) break;
      std::vector<std::string> values(words_.begin() + static_cast<std::ptrdiff_t>(position),
                                      words_.begin() + static_cast<std::ptrdiff_t>(position + take));
      take_action(index, values, args);
      position += take;
      remaining -= take;
      ++consumed;
    }
    // Only the positionals actually served are removed; the rest keep their order for the next run
    // of values.
    pending_positionals_.erase(pending_positionals_.begin(),
                               pending_positionals_.begin() + static_cast<std::ptrdiff_t>(consumed));
    return position;
  }

  // Checks one word against the argument's type, sign rule and choices, and returns the typed
  // value or exits through fail_action. Text arguments come back unchanged.
  Value convert_one(const Action& action, const std::string& text) const {
    const ArgSpec& arg = *action.arg;
    Value value = text;
    if (arg.type == ValueType::Integer) {
      const auto number = util::parse_py_int(text);
      if (!number) fail_action(action, "invalid int value: " + util::py_repr_str(text));
      // Zero is allowed; the flag rules out negative numbers only.
      if (arg.count && *number < 0) fail_action(action, "invalid non-negative int value: " + util::py_repr_str(text));
      value = *number;
    } else if (arg.type == ValueType::Real) {
      const auto number = util::parse_py_float(text);
      if (!number) fail_action(action, "invalid float value: " + util::py_repr_str(text));
      // No option of ours means anything by nan or an infinity: a nan
      // compares false with every bound and would pass each check unseen.
      if (!std::isfinite(*number)) fail_action(action, "invalid finite float value: " + util::py_repr_str(text));
      if (arg.count && *number < 0) fail_action(action, "invalid non-negative float value: " + util::py_repr_str(text));
      value = *number;
    }
    // Compares the word as typed, not the converted number, so a choice has to be spelled exactly
    // as listed.
    if (!arg.choices.empty() && std::find(arg.choices.begin(), arg.choices.end(), text) == arg.choices.end()) {
      fail_action(action, "invalid choice: " + util::py_repr_str(text) + " (choose from " +
                              quoted_list(arg.choices) + ")");
    }
    return value;
  }

  static std::string quoted_list(const std::vector<std::string>& words) {
    std::string list;
    for (const auto& word : words) list += (list.empty() ? "" : ", ") + util::py_repr_str(word);
    return list;
  }

  void take_action(std::size_t index, const std::vector<std::string>& values, Args& args) {
    // Marked before the value is converted, which does no harm since a failed conversion ends the
    // parse.
    seen_[index] = true;
    const Action& action = actions_[index];
    switch (action.type) {
      case Action::Type::Help:
        throw ExitSignal{ParseExit{0, format_help(spec_, commands_, version_.has_value()), ""}};
      case Action::Type::Version:
        // The version action is created only when a version text is present, so the dereference is
        // valid.
        throw ExitSignal{ParseExit{0, *version_ + "\n", ""}};
      case Action::Type::Command:
        take_command(action, values, args);
        return;
      case Action::Type::Arg:
        break;
    }
    const ArgSpec& arg = *action.arg;
    switch (arg.kind) {
      case ArgKind::Switch:
        args.set(arg.dest, true);
        return;
      case ArgKind::SwitchOff:
        args.set(arg.dest, false);
        return;
      case ArgKind::OptionalPositional:
        args.set(arg.dest, values.empty() ? arg.default_value : convert_one(action, values.front()));
        return;
      case ArgKind::Positional:
      case ArgKind::Option:
        args.set(arg.dest, convert_one(action, values.front()));
        return;
      case ArgKind::Append: {
        // Called for its checks alone: the list keeps the original text.
        convert_one(action, values.front());
        const Value& current = args.get(arg.dest);
        std::vector<std::string> list;
        // Copies the list before set replaces the entry that current refers to. A default that is
        // not a list starts an empty one, so the first use stores one element.
        if (const auto* existing = std::get_if<std::vector<std::string>>(&current)) list = *existing;
        list.push_back(values.front());
        args.set(arg.dest, std::move(list));
        return;
      }
      case ArgKind::OneOrMore:
      case ArgKind::OptionList:
        for (const auto& value : values) convert_one(action, value);
        // Replaces the whole list, unlike Append: "--names a --names b" ends with {"b"}.
        args.set(arg.dest, values);
        return;
    }
  }

  // Matches the command name exactly, without prefixes, then parses the remaining words with the
  // command's own parser. The values start with the name and are not empty, because
  // consume_positionals saw at least one word.
  void take_command(const Action& action, const std::vector<std::string>& values, Args& args) {
    const std::string& name = values.front();
    const auto it = std::find_if(commands_->begin(), commands_->end(),
                                 [&](const CommandSpec& command) { return command.name == name; });
    if (it == commands_->end()) {
      std::vector<std::string> names;
      for (const auto& command : *commands_) names.push_back(command.name);
      fail_action(action, "invalid choice: " + util::py_repr_str(name) + " (choose from " + quoted_list(names) + ")");
    }
    args.command = it->name;
    // Without commands or a version text the inner engine has no "--version" and no further
    // nesting, and its errors show the subcommand's usage.
    Engine sub(it->parser, nullptr, std::nullopt);
    std::vector<std::string> sub_extras =
        sub.run(std::span<const std::string>(values.data() + 1, values.size() - 1), args);
    args.func = it->handler;
    if (!sub_extras.empty()) {
      // Reported by the subcommand's parser, with the words the top level did
      // not take first.
      std::vector<std::string> all = extras_;
      all.insert(all.end(), sub_extras.begin(), sub_extras.end());
      std::string list;
      for (const auto& word : all) list += (list.empty() ? "" : " ") + word;
      sub.fail("unrecognized arguments: " + list);
    }
  }

  const ParserSpec& spec_;
  const std::vector<CommandSpec>* commands_;
  std::optional<std::string> version_;
  std::vector<Action> actions_;
  // Each flag paired with the index of its action in actions_.
  std::vector<std::pair<std::string, int>> flags_;
  std::span<const std::string> raw_;
  std::vector<std::string> words_;  // the words without the "--" that ends the options
  std::vector<std::size_t> raw_index_;
  // Runs parallel to words_ and raw_index_: the same index means the same word in all three.
  std::vector<Token> tokens_;
  std::vector<bool> seen_;
  // Indices into actions_ in declaration order; entries are removed from the front as they are
  // served.
  std::vector<std::size_t> pending_positionals_;
  std::vector<std::string> extras_;
};

// Shared by both entry points. Args are returned only when no word is left over, so a caller does
// not see a partly filled result.
ParseOutcome run_engine(const ParserSpec& spec, const std::vector<CommandSpec>* commands,
                        const std::optional<std::string>& version, std::span<const std::string> argv) {
  try {
    Engine engine(spec, commands, version);
    Args args;
    const std::vector<std::string> extras = engine.run(argv, args);
    if (!extras.empty()) {
      std::string list;
      for (const auto& word : extras) list += (list.empty() ? "" : " ") + word;
      engine.fail("unrecognized arguments: " + list);
    }
    return args;
  } catch (const ExitSignal& signal) {
    return signal.exit;
  }
}

}  // namespace

// These modifiers work on a temporary and return a reference to it, so a chain such as
// int_option(...).as_signed() has to be stored by value before the statement ends.
ArgSpec&& ArgSpec::with_choices(std::vector<std::string> words) && {
  choices = std::move(words);
  return std::move(*this);
}
ArgSpec&& ArgSpec::with_metavar(std::string text) && {
  metavar = std::move(text);
  return std::move(*this);
}
// Replaces the field name derived from the flags, for options whose stored name should differ from
// the flag.
ArgSpec&& ArgSpec::with_dest(std::string field) && {
  dest = std::move(field);
  return std::move(*this);
}
ArgSpec&& ArgSpec::as_required() && {
  required = true;
  return std::move(*this);
}
ArgSpec&& ArgSpec::as_hidden() && {
  hidden = true;
  return std::move(*this);
}
ArgSpec&& ArgSpec::as_count() && {
  count = true;
  return std::move(*this);
}
ArgSpec&& ArgSpec::as_size() && {
  count = true;
  return std::move(*this);
}
// Lifts the ban on negative values that int_option sets.
ArgSpec&& ArgSpec::as_signed() && {
  count = false;
  return std::move(*this);
}

ArgSpec positional(std::string name, std::optional<std::string> help) {
  return make_positional(std::move(name), ArgKind::Positional, Value{}, std::move(help));
}
ArgSpec optional_positional(std::string name, Value default_value, std::optional<std::string> help) {
  return make_positional(std::move(name), ArgKind::OptionalPositional, std::move(default_value), std::move(help));
}
ArgSpec one_or_more(std::string name, std::optional<std::string> help) {
  return make_positional(std::move(name), ArgKind::OneOrMore, Value{}, std::move(help));
}
ArgSpec text_option(std::vector<std::string> flags, Value default_value, std::optional<std::string> help) {
  return make_option(std::move(flags), ArgKind::Option, ValueType::Text, std::move(default_value), std::move(help));
}
ArgSpec int_option(std::vector<std::string> flags, std::optional<std::int64_t> default_value,
                   std::optional<std::string> help) {
  ArgSpec spec = make_option(std::move(flags), ArgKind::Option, ValueType::Integer,
                             default_value ? Value{*default_value} : Value{}, std::move(help));
  // Whole numbers refuse negatives unless as_signed is applied; real_option leaves the setting as
  // ArgSpec has it.
  spec.count = true;
  return spec;
}
ArgSpec real_option(std::vector<std::string> flags, std::optional<double> default_value,
                    std::optional<std::string> help) {
  return make_option(std::move(flags), ArgKind::Option, ValueType::Real,
                     default_value ? Value{*default_value} : Value{}, std::move(help));
}
ArgSpec switch_option(std::vector<std::string> flags, std::optional<std::string> help) {
  return make_option(std::move(flags), ArgKind::Switch, ValueType::Text, false, std::move(help));
}
// Takes the field name explicitly, since a flag such as "--no-color" would otherwise write to
// "no_color". The field starts true and the flag turns it false.
ArgSpec switch_off_option(std::vector<std::string> flags, std::string dest, std::optional<std::string> help) {
  ArgSpec spec = make_option(std::move(flags), ArgKind::SwitchOff, ValueType::Text, true, std::move(help));
  spec.dest = std::move(dest);
  return spec;
}
ArgSpec append_option(std::vector<std::string> flags, std::optional<std::string> help) {
  return make_option(std::move(flags), ArgKind::Append, ValueType::Text, Value{}, std::move(help));
}
ArgSpec list_option(std::vector<std::string> flags, std::optional<std::string> help) {
  return make_option(std::move(flags), ArgKind::OptionList, ValueType::Text, Value{}, std::move(help));
}

ParseOutcome parse_command_line(const CommandLineSpec& spec, std::span<const std::string> argv) {
  return run_engine(spec.top, &spec.commands, spec.version_text, argv);
}

ParseOutcome parse_single(const ParserSpec& spec, std::span<const std::string> argv) {
  return run_engine(spec, nullptr, std::nullopt, argv);
}

// Returns the arguments, or writes the exit's text and returns nullopt with status set. On success
// status is left untouched, so the caller must test the result before reading it.
std::optional<Args> parse_or_report(const ParserSpec& spec, std::span<const std::string> argv, std::ostream& out,
                                    std::ostream& err, int& status) {
  ParseOutcome outcome = parse_single(spec, argv);
  if (const auto* exit = std::get_if<ParseExit>(&outcome)) {
    out << exit->out << std::flush;
    err << exit->err << std::flush;
    status = exit->status;
    return std::nullopt;
  }
  return std::get<Args>(std::move(outcome));
}

namespace detail {

// Fixes the order that Engine's indices, flag lookup and missing-argument list rely on. The
// command goes last, behind the parser's own positionals. Each action keeps a pointer into
// spec.args, so that vector must not change while the actions are in use.
std::vector<Action> actions_of(const ParserSpec& spec, bool with_version, bool with_commands) {
  std::vector<Action> actions;
  actions.push_back(Action{Action::Type::Help, nullptr, {"-h", "--help"}});
  if (with_version) actions.push_back(Action{Action::Type::Version, nullptr, {"--version"}});
  for (const ArgSpec& arg : spec.args) actions.push_back(Action{Action::Type::Arg, &arg, arg.flags});
  if (with_commands) actions.push_back(Action{Action::Type::Command, nullptr, {}});
  return actions;
}

std::string action_name(const Action& action) {
  if (!action.flags.empty()) {
    std::string name;
    // Joins all the flags, as in "-n/--num".
    for (const auto& flag : action.flags) name += (name.empty() ? "" : "/") + flag;
    return name;
  }
  if (action.type == Action::Type::Command) return "command";
  // Help and version have flags and have returned by now, so arg is not null here.
  return action.arg->metavar.empty() ? action.arg->dest : action.arg->metavar;
}

// Picks the placeholder for an argument's value: an explicit metavar first, then the choices in
// braces, then the field name. Commands must be given for a command action, and help or version
// actions must not be passed, since their arg is null.
std::string metavar_of(const Action& action, const std::vector<CommandSpec>* commands) {
  auto braces = [](const std::vector<std::string>& words) {
    std::string text = "{";
    for (std::size_t i = 0; i < words.size(); ++i) text += (i == 0 ? "" : ",") + words[i];
    return text + "}";
  };
  if (action.type == Action::Type::Command) {
    std::vector<std::string> names;
    for (const auto& command : *commands) names.push_back(command.name);
    return braces(names);
  }
  const ArgSpec& arg = *action.arg;
  if (!arg.metavar.empty()) return arg.metavar;
  if (!arg.choices.empty()) return braces(arg.choices);
  if (action.positional()) return arg.dest;
  // An option's field name is shown in capitals, "out_dir" as "OUT_DIR". Only ASCII letters
  // change, whatever the locale.
  std::string upper = arg.dest;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace detail
}  // namespace vantorel::cli
