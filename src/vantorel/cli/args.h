#pragma once
// The parsed-arguments record of one command line: the chosen subcommand, its
// handler and one field per positional and option of that subcommand, in
// registration order. Only the chosen subcommand's fields are present; a
// handler may add fields and pass the record on to another handler.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vantorel::cli {

// A field's value: none, a switch, a whole number, a real, a text or a list of
// texts.
using Value = std::variant<std::monostate, bool, std::int64_t, double, std::string, std::vector<std::string>>;

struct Args;
// A subcommand's handler: takes the record, returns the process exit status.
using Handler = int (*)(Args&);

struct Args {
  std::string command;     // the subcommand's name as registered
  Handler func = nullptr;  // its handler
  std::vector<std::pair<std::string, Value>> fields;

  bool has(std::string_view name) const;
  // Throws std::out_of_range "'<command>' arguments have no field '<name>'".
  const Value& get(std::string_view name) const;
  // Replaces the field's value, or appends the field.
  void set(std::string_view name, Value value);

  // Typed reads of a present field; std::bad_variant_access for another type.
  bool flag(std::string_view name) const { return std::get<bool>(get(name)); }
  std::int64_t integer(std::string_view name) const { return std::get<std::int64_t>(get(name)); }
  double real(std::string_view name) const { return std::get<double>(get(name)); }
  const std::string& text(std::string_view name) const { return std::get<std::string>(get(name)); }
  // A text field that may hold none.
  std::optional<std::string> optional_text(std::string_view name) const;
  // A list field that may hold none (nullopt).
  std::optional<std::vector<std::string>> optional_list(std::string_view name) const;

  // Lenient reads: the fallback when the record has no such field.
  bool flag_or(std::string_view name, bool fallback) const;
  std::optional<std::string> optional_text_or_none(std::string_view name) const;
};

}  // namespace vantorel::cli
