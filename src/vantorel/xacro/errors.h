#pragma once
// How a xacro expansion fails. Every failure is one `Error` with a kind: the
// expander's own refusals and every failed expression are "XacroException",
// a file that is not well-formed XML "ExpatError", a YAML file that cannot be
// read as YAML "YamlError". Inside the expression evaluator a failure is an
// `EvalError` named after the Python exception a file author would recognise
// (NameError, TypeError, ZeroDivisionError ...); the expander wraps it with
// the expression it came from.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "vantorel/util/utf8.h"

namespace vantorel::xacro {

class Error : public std::runtime_error {
 public:
  Error(std::string kind, const std::string& message) : std::runtime_error(message), kind_(std::move(kind)) {}
  const std::string& kind() const { return kind_; }

 private:
  std::string kind_;
};

inline constexpr const char* kXacroException = "XacroException";
inline constexpr const char* kExpatError = "ExpatError";
inline constexpr const char* kYamlError = "YamlError";

class EvalError : public std::runtime_error {
 public:
  EvalError(std::string type, const std::string& message) : std::runtime_error(message), type_(std::move(type)) {}
  // The Python exception name, "TypeError".
  const std::string& type() const { return type_; }

 private:
  std::string type_;
};

// Input quoted back in a message (a name, an expression, a value): a long
// one by its head and its length only, so a hostile file costs a short line.
inline std::string clip_input(std::string_view text) { return util::clip_quoted(text); }
// An evaluator's or reader's own message, which may quote input itself.
inline std::string clip_message(std::string_view text) { return util::clip_quoted(text, 400); }

// The common throws of the evaluator.
[[noreturn]] inline void type_error(const std::string& message) { throw EvalError("TypeError", message); }
[[noreturn]] inline void value_error(const std::string& message) { throw EvalError("ValueError", message); }

}  // namespace vantorel::xacro
