#pragma once
// The Python expressions of xacro files, parsed into a small tree that the
// evaluator walks: literals (numbers, strings, lists, tuples, dicts), names,
// attributes, subscripts and slices, calls with keyword and unpacked
// arguments, unary and binary operators with Python's precedence, chained
// comparisons, `in`/`not in`/`is`, `and`/`or`/`not`, conditional expressions
// and list, dict and generator comprehensions. Nothing else parses: no
// lambda, no assignment expression, no f-string, no bytes, no sets.
// A name or attribute that starts with "__" is refused here, before anything
// runs, so no expression can reach an object's internals.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/xacro/value.h"

namespace vantorel::xacro {

enum class BinaryOp : std::uint8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow, LShift, RShift, BitAnd, BitOr, BitXor };
enum class CompareOp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge, In, NotIn, Is, IsNot };
enum class UnaryOp : std::uint8_t { Neg, Pos, Invert, Not };

// A name to bind in a comprehension: one name, or a tuple of targets.
struct Target {
  std::string name;            // empty for a tuple
  std::vector<Target> parts;   // the tuple's targets
};

struct Expr;

// One "for <target> in <iterable>" or "if <condition>" of a comprehension.
struct Clause {
  bool is_for = true;
  Target target;
  std::vector<Expr> expr;  // one: the iterable or the condition
};

struct Expr {
  enum class Kind : std::uint8_t {
    Constant,    // value
    Name,        // name
    Attribute,   // kids[0].name
    Subscript,   // kids[0][kids[1]]
    Slice,       // kids: lower, upper, step (Absent where left out)
    Absent,      // a left-out slice bound
    Call,        // kids[0](kids[1:]); an argument is Keyword, Star, DoubleStar or an expression
    Keyword,     // name=kids[0]
    Star,        // *kids[0]
    DoubleStar,  // **kids[0]
    Unary,       // unary kids[0]
    Binary,      // kids[0] ops[0] kids[1] ops[1] kids[2] ... (left to right; ** has two kids)
    And,         // kids[0] and kids[1] and ...
    Or,
    Compare,     // kids[0] ops[0] kids[1] ops[1] kids[2] ... (CompareOp)
    IfElse,      // kids[0] if kids[1] else kids[2]
    List,        // [kids...]
    Tuple,       // (kids...)
    Dict,        // {kids[0]: kids[1], ...}; a DoubleStar kid unpacks a dict
    ListComp,    // [kids[0] clauses...]; generator expressions become lists
    DictComp,    // {kids[0]: kids[1] clauses...}
  };
  Kind kind = Kind::Constant;
  std::uint8_t op = 0;  // UnaryOp
  std::string name;
  Value value;
  std::vector<Expr> kids;
  // A chain's operators, BinaryOp or CompareOp: long chains ("a + b + ...")
  // stay flat, so no expression nests deeper than its brackets.
  std::vector<std::uint8_t> ops;
  std::vector<Clause> clauses;
};

// Parses one expression (a bare tuple "a, b" included). Throws EvalError
// "SyntaxError" with the column, or for a nesting deeper than 200 levels.
Expr parse_expression(std::string_view text);

}  // namespace vantorel::xacro
