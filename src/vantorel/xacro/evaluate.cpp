/*
 * Computes a parsed expression by walking its tree, one recursive evaluate call per node, with the
 * operators, attributes and iteration done by helpers from the other headers. Control starts in
 * evaluate, which hands calls, comparisons, displays and comprehensions to their own methods;
 * these call back into evaluate for their operands. The state they share is locals_, a stack of
 * comprehension names, and the context's budget, which is charged as nodes are entered and
 * collections grow. Failures leave as EvalError.
 */
#include "vantorel/xacro/evaluate.h"

#include <algorithm>

#include "vantorel/xacro/builtins.h"
#include "vantorel/xacro/errors.h"
#include "vantorel/xacro/operators.h"

namespace vantorel::xacro {

std::string Context::arg(const std::string&) { type_error("xacro.arg() is not available here"); }

void Budget::over_steps() const {
  throw EvalError("RuntimeError", "expressions took more than " + std::to_string(max_steps) + " steps");
}

void Budget::over_text(std::size_t bytes) const {
  throw EvalError("MemoryError", "a text of " + std::to_string(bytes) + " bytes is longer than the limit of " +
                                     std::to_string(max_bytes) + " bytes");
}

void Budget::over_items(std::size_t count) const {
  throw EvalError("MemoryError", "a collection of " + std::to_string(count) + " items is larger than the limit of " +
                                     std::to_string(max_items) + " items");
}

void Call::arity(std::size_t min, std::size_t max, bool keywords_allowed) const {
  if (args.size() < min || args.size() > max) {
    const std::string expected = min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max);
    type_error(name + "() takes " + expected + " positional argument(s) (" + std::to_string(args.size()) + " given)");
  }
  if (!keywords_allowed && !kwargs.empty()) type_error(name + "() takes no keyword arguments");
}

// Moves the value out and erases the entry, so a function takes the keywords it knows first and
// then calls no_more_keywords, which reports the first one left. If a key occurs twice, as in
// f(a=1, **{'a': 2}), one call takes only the first, and the second remains to be reported.
std::optional<Value> Call::keyword(std::string_view key) {
  const auto it = std::find_if(kwargs.begin(), kwargs.end(), [&](const auto& kv) { return kv.first == key; });
  if (it == kwargs.end()) return std::nullopt;
  Value v = std::move(it->second);
  kwargs.erase(it);
  return v;
}

void Call::no_more_keywords() const {
  if (!kwargs.empty()) type_error("'" + kwargs.front().first + "' is an invalid keyword argument for " + name + "()");
}

Value Evaluator::name(const std::string& name) {
  // Searched from the back, so an inner comprehension's name hides an outer one of the same name.
  for (auto it = locals_.rbegin(); it != locals_.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  if (std::optional<Value> property = context_.lookup(name)) return std::move(*property);
  if (std::optional<Value> fixed = builtin(name)) return std::move(*fixed);
  throw EvalError("NameError", "name '" + name + "' is not defined");
}

Value Evaluator::evaluate(const Expr& e) {
  budget().step();
  switch (e.kind) {
    case Expr::Kind::Constant: return e.value;
    case Expr::Kind::Name: return name(e.name);
    case Expr::Kind::Attribute: {
      const Value object = evaluate(e.kids[0]);
      // A namespace's properties are found by the context, so they never reach attribute().
      if (object.kind() == Value::Kind::Namespace) {
        if (std::optional<Value> v = context_.lookup_in(*object.as_namespace(), e.name)) return std::move(*v);
        throw EvalError("AttributeError", "namespace has no property '" + e.name + "'");
      }
      return attribute(object, e.name);
    }
    case Expr::Kind::Subscript: {
      const Value object = evaluate(e.kids[0]);
      const Expr& index = e.kids[1];
      if (index.kind != Expr::Kind::Slice) return subscript(object, evaluate(index));
      // Start, stop and step. An omitted bound and one that evaluates to None both stay nullopt,
      // so xs[None:2] means xs[:2]; for name[::-1] only bounds[2] is set, to -1.
      std::optional<std::int64_t> bounds[3];
      for (int k = 0; k < 3; ++k) {
        if (index.kids[static_cast<std::size_t>(k)].kind == Expr::Kind::Absent) continue;
        const Value bound = evaluate(index.kids[static_cast<std::size_t>(k)]);
        if (!bound.is_none()) bounds[k] = index_value(bound, "slice indices");
      }
      return slice(object, bounds[0], bounds[1], bounds[2]);
    }
    case Expr::Kind::Call: return call_expression(e);
    case Expr::Kind::Unary: return unary_op(static_cast<UnaryOp>(e.op), evaluate(e.kids[0]));
    case Expr::Kind::Binary: {
      // One node holds a whole chain, with one more operand than operators, and is folded from the
      // left: 1 - 2 - 3 becomes -1, then -4. The loop keeps a long sum from using a stack level
      // per term.
      Value acc = evaluate(e.kids[0]);
      for (std::size_t i = 0; i < e.ops.size(); ++i) {
        acc = binary_op(static_cast<BinaryOp>(e.ops[i]), acc, evaluate(e.kids[i + 1]), budget());
      }
      return acc;
    }
    case Expr::Kind::And:
    case Expr::Kind::Or: {
      // The result is the deciding operand itself, not a bool: 0 or '' or 'end' gives 'end'.
      // Operands after the deciding one are not evaluated, so their errors never appear.
      Value v;
      for (const Expr& kid : e.kids) {
        v = evaluate(kid);
        if (truthy(v) == (e.kind == Expr::Kind::Or)) return v;
      }
      return v;
    }
    case Expr::Kind::Compare: return compare(e);
    // The kids are ordered as written, value, condition, alternative; only the chosen branch is
    // evaluated.
    case Expr::Kind::IfElse: return truthy(evaluate(e.kids[1])) ? evaluate(e.kids[0]) : evaluate(e.kids[2]);
    case Expr::Kind::List:
    case Expr::Kind::Tuple:
    case Expr::Kind::Dict: return display(e);
    case Expr::Kind::ListComp:
    case Expr::Kind::DictComp: return comprehension(e);
    // Kinds that mean something only inside a parent, such as Star or Slice, end here when they
    // stand alone.
    default: throw EvalError("SyntaxError", "invalid syntax");
  }
}

// Evaluates each operand at most once and stops at the first false link. With n = 3, 1 < n > 5
// tests 1 < 3, moves 3 to the left side, then tests 3 > 5 and returns False.
Value Evaluator::compare(const Expr& e) {
  Value left = evaluate(e.kids[0]);
  for (std::size_t i = 0; i < e.ops.size(); ++i) {
    Value right = evaluate(e.kids[i + 1]);
    if (!compare_op(static_cast<CompareOp>(e.ops[i]), left, right)) return false;
    left = std::move(right);
  }
  return true;
}

Value Evaluator::display(const Expr& e) {
  if (e.kind == Expr::Kind::Dict) {
    Dict dict;
    // Keys and values alternate in kids, but a ** entry takes a single slot, so the index moves by
    // two for a pair and by one for a mapping. {'a': 1, **d, 'b': 2} has five kids.
    for (std::size_t i = 0; i < e.kids.size(); ++i) {
      if (e.kids[i].kind == Expr::Kind::DoubleStar) {
        const Value other = evaluate(e.kids[i].kids[0]);
        if (other.kind() != Value::Kind::Dict) type_error("'" + type_name(other) + "' object is not a mapping");
        for (const auto& [k, v] : other.as_dict().items) dict.set(k, v);
      } else {
        Value key = evaluate(e.kids[i]);
        Value value = evaluate(e.kids[++i]);
        dict.set(std::move(key), std::move(value));
      }
      budget().check_items(dict.items.size());
    }
    return Value::dict(std::move(dict));
  }
  Items items;
  for (const Expr& kid : e.kids) {
    if (kid.kind == Expr::Kind::Star) {
      const Items more = iterate(evaluate(kid.kids[0]), budget());
      items.insert(items.end(), more.begin(), more.end());
    } else {
      items.push_back(evaluate(kid));
    }
    budget().check_items(items.size());
  }
  return e.kind == Expr::Kind::List ? Value::list(std::move(items)) : Value::tuple(std::move(items));
}

// Pushes names without removing any; run_clauses cuts the stack back. A target with parts is
// unpacked recursively, and the counts must match exactly before any of its parts is bound.
void Evaluator::bind(const Target& target, const Value& value) {
  if (target.parts.empty()) {
    locals_.emplace_back(target.name, value);
    return;
  }
  const Items items = iterate(value, budget());
  if (items.size() < target.parts.size()) {
    value_error("not enough values to unpack (expected " + std::to_string(target.parts.size()) + ", got " +
                std::to_string(items.size()) + ")");
  }
  if (items.size() > target.parts.size()) {
    value_error("too many values to unpack (expected " + std::to_string(target.parts.size()) + ")");
  }
  for (std::size_t i = 0; i < items.size(); ++i) bind(target.parts[i], items[i]);
}

// Each recursion level handles one clause, and emit runs once all have passed. For [x * 2 for x in
// range(4) if x % 2], level 0 binds x to 0, 1, 2 and 3, level 1 lets 1 and 3 through, and level 2
// emits 2 and 6.
void Evaluator::run_clauses(const Expr& e, std::size_t clause, const std::function<void()>& emit) {
  if (clause == e.clauses.size()) {
    emit();
    return;
  }
  const Clause& c = e.clauses[clause];
  if (!c.is_for) {
    if (truthy(evaluate(c.expr[0]))) run_clauses(e, clause + 1, emit);
    return;
  }
  const Items items = iterate(evaluate(c.expr[0]), budget());
  const std::size_t mark = locals_.size();
  for (const Value& item : items) {
    // Charged per item on top of the nodes evaluated for it, so a loop that produces nothing still
    // uses up the budget.
    budget().step();
    // Drops the previous item's names; without this the stack would grow with every item.
    locals_.resize(mark);
    bind(c.target, item);
    run_clauses(e, clause + 1, emit);
  }
  locals_.resize(mark);
}

Value Evaluator::comprehension(const Expr& e) {
  const std::size_t mark = locals_.size();
  Items items;
  Dict dict;
  try {
    run_clauses(e, 0, [&] {
      if (e.kind == Expr::Kind::ListComp) {
        items.push_back(evaluate(e.kids[0]));
        budget().check_items(items.size());
      } else {
        // The key gets its own statement because C++ leaves the order of evaluating function
        // arguments open, and the key must come before the value.
        Value key = evaluate(e.kids[0]);
        dict.set(std::move(key), evaluate(e.kids[1]));
        budget().check_items(dict.items.size());
      }
    });
  } catch (...) {
    // An exception skips the cleanup in run_clauses, so the names are removed here and the
    // evaluator's stack is as it was before the comprehension.
    locals_.resize(mark);
    throw;
  }
  locals_.resize(mark);
  return e.kind == Expr::Kind::ListComp ? Value::list(std::move(items)) : Value::dict(std::move(dict));
}

Value Evaluator::call_expression(const Expr& e) {
  const Value callee = evaluate(e.kids[0]);
  std::vector<Value> args;
  std::vector<std::pair<std::string, Value>> kwargs;
  // Arguments are evaluated in the order written, after the callee. f(1, *[2, 3], k=4) passes 1,
  // 2, 3 by position and k by keyword.
  for (std::size_t i = 1; i < e.kids.size(); ++i) {
    const Expr& arg = e.kids[i];
    switch (arg.kind) {
      case Expr::Kind::Keyword: kwargs.emplace_back(arg.name, evaluate(arg.kids[0])); break;
      case Expr::Kind::Star: {
        const Items more = iterate(evaluate(arg.kids[0]), budget());
        args.insert(args.end(), more.begin(), more.end());
        break;
      }
      case Expr::Kind::DoubleStar: {
        const Value mapping = evaluate(arg.kids[0]);
        if (mapping.kind() != Value::Kind::Dict) type_error("argument after ** must be a mapping, not " + type_name(mapping));
        for (const auto& [k, v] : mapping.as_dict().items) {
          if (!k.is_str()) type_error("keywords must be strings");
          kwargs.emplace_back(k.as_str(), v);
        }
        break;
      }
      default: args.push_back(evaluate(arg));
    }
  }
  return call(callee, std::move(args), std::move(kwargs));
}

Value Evaluator::call(const Value& callee, std::vector<Value> args, std::vector<std::pair<std::string, Value>> kwargs) {
  if (callee.kind() != Value::Kind::Function) type_error("'" + type_name(callee) + "' object is not callable");
  const Function& f = callee.as_function();
  // Argument counts are not checked here; the function does that through the Call, whose evaluator
  // reference also lets it call other function values.
  Call c{*this, f.name, std::move(args), std::move(kwargs)};
  return f.call(c);
}

}  // namespace vantorel::xacro
