#pragma once
// Python's operators on xacro values: arithmetic with Python's int and float
// rules (true division, floored division and modulo, int ** negative int is a
// float, bool counts as int), sequence concatenation and repetition, string
// formatting by "%", comparisons, membership, subscripts and slices (strings
// by code point), and iteration. Sizes are checked against the budget before
// anything large is built.

#include <cstdint>
#include <optional>

#include "vantorel/xacro/evaluate.h"
#include "vantorel/xacro/expression.h"
#include "vantorel/xacro/value.h"

namespace vantorel::xacro {

Value binary_op(BinaryOp op, const Value& a, const Value& b, const Budget& budget);
Value unary_op(UnaryOp op, const Value& a);
bool compare_op(CompareOp op, const Value& a, const Value& b);

// `item in container`; TypeError for a container that is not iterable.
bool contains(const Value& container, const Value& item);

// v[index] for str, list, tuple and dict (negative indices from the end).
Value subscript(const Value& v, const Value& index);
// v[lower:upper:step] for str, list and tuple.
Value slice(const Value& v, std::optional<std::int64_t> lower, std::optional<std::int64_t> upper,
            std::optional<std::int64_t> step);

// The items `for x in v` visits: a list's or tuple's items, a str's
// characters, a dict's keys. TypeError otherwise.
Items iterate(const Value& v, const Budget& budget);

// len(v) for str (code points), list, tuple and dict; TypeError otherwise.
std::int64_t length(const Value& v);

// The characters of a str, one code point each.
std::vector<std::string> characters(const std::string& text);

// An integral value (bool included) as an index or count; TypeError naming
// `what` otherwise.
std::int64_t index_value(const Value& v, const char* what);

// Checked int arithmetic: OverflowError beyond 64 bits.
std::int64_t checked_add(std::int64_t a, std::int64_t b);
std::int64_t checked_mul(std::int64_t a, std::int64_t b);

}  // namespace vantorel::xacro
