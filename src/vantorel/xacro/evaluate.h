#pragma once
// The tree walker of xacro expressions. It computes with `Value`s only: names
// come from the comprehension being evaluated, then from the properties the
// caller's `Context` knows, then from the fixed builtins (builtins.h); a name
// none of them knows is a NameError. Work is bounded by the context's
// `Budget`: steps, the length of any string and of any list, so that no
// expression can hang an expansion or fill memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/xacro/expression.h"
#include "vantorel/xacro/value.h"

namespace vantorel::xacro {

// What one expansion may spend on computing. Each check throws EvalError
// ("MemoryError" for sizes, "RuntimeError" for steps) naming the limit.
struct Budget {
  std::size_t max_bytes = std::size_t{64} << 20;  // one string
  std::size_t max_items = 1'000'000;               // one list, tuple or dict
  std::uint64_t max_steps = 50'000'000;            // expression nodes evaluated, all expressions together
  std::uint64_t steps = 0;

  void step() {
    if (++steps > max_steps) over_steps();
  }
  void check_text(std::size_t bytes) const {
    if (bytes > max_bytes) over_text(bytes);
  }
  void check_items(std::size_t count) const {
    if (count > max_items) over_items(count);
  }

 private:
  [[noreturn]] void over_steps() const;
  [[noreturn]] void over_text(std::size_t bytes) const;
  [[noreturn]] void over_items(std::size_t count) const;
};

// What the evaluator asks of the expansion it serves.
class Context {
 public:
  virtual ~Context() = default;
  // The value of a property visible here, or nullopt when there is none.
  virtual std::optional<Value> lookup(const std::string& name) = 0;
  // A property of an include's namespace.
  virtual std::optional<Value> lookup_in(Table& table, const std::string& name) = 0;
  // load_yaml(file) and abs_filename(file), relative to the file being
  // expanded and confined as includes are.
  virtual Value load_yaml(const std::string& file) = 0;
  virtual std::string abs_filename(const std::string& file) = 0;
  // xacro.arg(name): the substitution argument's text, as $(arg name) gives
  // it. Where no arguments exist (a YAML tag), a TypeError.
  virtual std::string arg(const std::string& name);
  virtual Budget& budget() = 0;
};

class Evaluator;

// One call of a function value: the evaluator, positional and keyword
// arguments (in the order written).
struct Call {
  Evaluator& eval;
  std::string name;
  std::vector<Value> args;
  std::vector<std::pair<std::string, Value>> kwargs;

  // Throws TypeError unless between `min` and `max` positional arguments were
  // given (and, with `keywords_allowed` false, no keyword).
  void arity(std::size_t min, std::size_t max, bool keywords_allowed = false) const;
  // Takes the keyword argument `key` out of kwargs, or nullopt.
  std::optional<Value> keyword(std::string_view key);
  // Throws TypeError for a keyword argument left untaken.
  void no_more_keywords() const;
};

class Evaluator {
 public:
  explicit Evaluator(Context& context) : context_(context) {}

  Value evaluate(const Expr& e);
  // Calls a function value.
  Value call(const Value& callee, std::vector<Value> args, std::vector<std::pair<std::string, Value>> kwargs = {});
  Context& context() { return context_; }
  Budget& budget() { return context_.budget(); }

 private:
  Value name(const std::string& name);
  Value call_expression(const Expr& e);
  Value compare(const Expr& e);
  Value display(const Expr& e);
  Value comprehension(const Expr& e);
  void run_clauses(const Expr& e, std::size_t clause, const std::function<void()>& emit);
  void bind(const Target& target, const Value& value);

  Context& context_;
  // Names bound by the comprehensions being evaluated, innermost last.
  std::vector<std::pair<std::string, Value>> locals_;
};

}  // namespace vantorel::xacro
