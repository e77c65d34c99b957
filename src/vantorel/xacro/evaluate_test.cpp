/*
 * Checks the expression language from source text to printed result, through the parser, the
 * evaluator and to_str together. Each table row goes through outcome, which turns a value into its
 * text and an EvalError into its type in angle brackets, so successes and failures are compared as
 * plain strings. Properties stands in for the expansion and supplies a few names and the budget.
 * The second test ends by driving input to the size and step limits.
 */
#include "vantorel/xacro/evaluate.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "vantorel/xacro/errors.h"
#include "vantorel/xacro/expression.h"
#include "vantorel/xacro/value.h"

namespace vantorel::xacro {
namespace {

// A few properties, as a description would define them.
class Properties : public Context {
 public:
  std::optional<Value> lookup(const std::string& name) override {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  std::optional<Value> lookup_in(Table&, const std::string&) override { return std::nullopt; }
  Value load_yaml(const std::string&) override { type_error("no files here"); }
  std::string abs_filename(const std::string& f) override { return "/base/" + f; }
  // Returned by reference, so steps add up in `spent` over all the expressions run with one
  // Properties object.
  Budget& budget() override { return spent; }

  // The expected texts depend on these values: width * n prints 0.6000000000000001, name[::-1]
  // prints mra, and sum([1, 2, 3]) / len(xs) is 6 / 3. Changing an entry means changing the rows
  // that use it.
  std::map<std::string, Value> values = {
      {"width", 0.2},
      {"n", std::int64_t{3}},
      {"name", "arm"},
      {"flag", true},
      {"xs", Value::list({1, 2.5, "a"})},
  };
  Budget spent;
};

// What str() of the result prints, or "<Type>" of the failure.
std::string outcome(const std::string& text, Properties& context) {
  // The parser runs inside the try as well, so syntax errors are reported like evaluation errors.
  // The evaluator is new for each text, while the context and its step count carry on. An
  // exception of another type is not caught and fails the test.
  try {
    Evaluator evaluator(context);
    return to_str(evaluator.evaluate(parse_expression(text)));
  } catch (const EvalError& e) {
    return "<" + e.type() + ">";
  }
}

TEST(XacroExpression, EvaluatesThePythonSubsetFilesUse) {
  struct Case {
    const char* expression;
    const char* printed;
  };
  // Several rows pin down where Python differs from C++. -7 // 2 rounds -3.5 down to -4, and -7 %
  // 3 is 2 because -7 = 3 * -3 + 2. -2 ** 2 negates after the power. Halves round to even, so
  // round(2.5) is 2 and round(3.5) is 4, while round(2.675, 2) is 2.67 because the nearest double
  // lies just below 2.675. The accented letter is two bytes of UTF-8 but counts as one character
  // in len and slices.
  const Case cases[] = {
      // Numbers print as Python's str(): ints, shortest floats, bools.
      {"100", "100"},
      {"7 * 3.0", "21.0"},
      {"1 == 1.0", "True"},
      {"0.1 + 0.2", "0.30000000000000004"},
      {"1e-5", "1e-05"},
      {"2 ** 60", "1152921504606846976"},
      {"2 ** -1", "0.5"},
      {"7 / 2", "3.5"},
      {"-7 // 2", "-4"},
      {"-7 % 3", "2"},
      {"7.5 // -2", "-4.0"},
      {"-7.5 % 2", "0.5"},
      {"-2 ** 2", "-4"},
      {"True + 1", "2"},
      {"1 << 4 | 1", "17"},
      {"~5 & 0xff", "250"},
      {"0b101 + 0o17", "20"},
      {"1_000", "1000"},
      // Names: properties, builtins, math directly and as a module.
      {"width * n", "0.6000000000000001"},
      {"pi / 2", "1.5707963267948966"},
      {"math.radians(180)", "3.141592653589793"},
      {"math.floor(-2.5)", "-3"},
      {"math.sqrt(16)", "4.0"},
      {"round(2.5)", "2"},
      {"round(3.5)", "4"},
      {"round(2.675, 2)", "2.67"},
      {"round(1234, -2)", "1200"},
      {"abs(-3)", "3"},
      {"int('12') + int(3.9) + int(-3.9)", "12"},
      {"float('1e3')", "1000.0"},
      {"min(3, 1, 2)", "1"},
      {"max([1, 5, 2])", "5"},
      {"sum([1, 2, 3]) / len(xs)", "2.0"},
      {"sorted([3, 1, 2], reverse=True)", "[3, 2, 1]"},
      {"list(range(1, 7, 2))", "[1, 3, 5]"},
      {"list(zip([1, 2], 'ab'))", "[(1, 'a'), (2, 'b')]"},
      {"list(map(str, [1, 2.0]))", "['1', '2.0']"},
      {"dict(a=1, b=[2])", "{'a': 1, 'b': [2]}"},
      // Chained comparisons, membership, conditionals, short circuits.
      {"1 < n <= 3 != 4", "True"},
      {"1 < n > 5", "False"},
      {"'r' in name and 2.5 in xs", "True"},
      {"'x' not in name", "True"},
      {"'left' if flag else 'right'", "left"},
      {"0 or '' or 'end'", "end"},
      {"None is None", "True"},
      // Subscripts, slices (by code point), containers.
      {"xs[-1]", "a"},
      {"name[::-1]", "mra"},
      {"'h\xc3\xa9llo'[1:3]", "\xc3\xa9l"},
      {"len('h\xc3\xa9llo')", "5"},
      {"(1, 2)[1:]", "(2,)"},
      {"[1, 2] + [3]", "[1, 2, 3]"},
      {"'ab' * 3", "ababab"},
      {"{'a': 1, 'b': 2}['b']", "2"},
      {"[x * 2 for x in range(4) if x % 2]", "[2, 6]"},
      {"[(a, b) for a, b in [(1, 2), (3, 4)]]", "[(1, 2), (3, 4)]"},
      {"{k: v for k, v in zip('ab', [1, 2])}", "{'a': 1, 'b': 2}"},
      {"sum(x for x in [1, 2, 3])", "6"},
      {"[*xs[:1], 9]", "[1, 9]"},
      // Strings: methods, % and format.
      {"'a b  c'.split()", "['a', 'b', 'c']"},
      {"'a,b,c'.split(',', 1)", "['a', 'b,c']"},
      {"'a,b,c'.rsplit(',', 1)", "['a,b', 'c']"},
      {"' a b  c '.split(None, 1)", "['a', 'b  c ']"},
      {"' a b  c '.rsplit(None, 1)", "[' a b', 'c']"},
      {"'a--b--'.split('--')", "['a', 'b', '']"},
      {"'x'.center(4, '*') + 'ab'.zfill(4) + '-5'.zfill(4)", "*x**00ab-005"},
      {"'k=v=w'.partition('=')[2]", "v=w"},
      {"' '.join(['1', '2'])", "1 2"},
      {"name.upper() + '_' + 'X'.lower()", "ARM_x"},
      {"'  pad '.strip()", "pad"},
      {"'xxpadxx'.strip('x')", "pad"},
      {"name.replace('a', 'A')", "Arm"},
      {"name.startswith(('b', 'a'))", "True"},
      {"'abcabc'.find('c')", "2"},
      {"'%s_%03d_%.2f' % ('j', 7, 2.345)", "j_007_2.35"},
      {"'%(n)s=%(v)5.1f' % {'n': 'w', 'v': 1}", "w=  1.0"},
      {"'{}-{:.3f}-{name}'.format(1, pi, name='x')", "1-3.142-x"},
      {"'{0:>5}|{1:<4}|{2:^5}'.format('r', 'l', 'c')", "    r|l   |  c  "},
      {"format(1234567.891, ',.2f')", "1,234,567.89"},
      {"format(0.00001234, '.3g')", "1.23e-05"},
      {"'{:+.1e}'.format(12345.0)", "+1.2e+04"},
      {"str(0.1 * 3) + repr('q')", "0.30000000000000004'q'"},
      {"'It''s'", "Its"},
      {"'tab\\there'", "tab\there"},
  };
  Properties context;
  for (const Case& c : cases) {
    // Adds the expression to a failure message, since all rows share the same EXPECT line.
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(outcome(c.expression, context), c.printed);
  }
}

TEST(XacroExpression, RefusesWhatCouldReachOutside) {
  struct Case {
    const char* expression;
    const char* failure;
  };
  // The expected type shows how far a text gets. Unsupported syntax and double-underscore names
  // are a SyntaxError, open and eval parse but are found by no lookup and give NameError, and
  // name.nothing reaches the attribute lookup and gives AttributeError. 2 ** 64 overflows a 64-bit
  // integer, where 2 ** 60 in the test above still fits.
  const Case cases[] = {
      {"__import__('os')", "<SyntaxError>"},
      {"''.__class__", "<SyntaxError>"},
      {"xs.__len__()", "<SyntaxError>"},
      {"open('/etc/hostname')", "<NameError>"},
      {"eval('1')", "<NameError>"},
      {"exec", "<NameError>"},
      {"globals()", "<NameError>"},
      {"getattr(name, 'upper')", "<NameError>"},
      {"lambda: 1", "<SyntaxError>"},
      {"f'{name}'", "<SyntaxError>"},
      {"b'x'", "<SyntaxError>"},
      {"(x := 1)", "<SyntaxError>"},
      {"{1, 2}", "<SyntaxError>"},
      {"undefined_name", "<NameError>"},
      {"1/0", "<ZeroDivisionError>"},
      {"1 % 0", "<ZeroDivisionError>"},
      {"1.0 // 0", "<ZeroDivisionError>"},
      {"'a' + 1", "<TypeError>"},
      {"'a' < 1", "<TypeError>"},
      {"xs[9]", "<IndexError>"},
      {"{'a': 1}['b']", "<KeyError>"},
      {"[1][0:1:0]", "<ValueError>"},
      {"math.sqrt(-1)", "<ValueError>"},
      {"int('x')", "<ValueError>"},
      {"2 ** 64", "<OverflowError>"},
      {"10.0 ** 400", "<OverflowError>"},
      {"name.nothing", "<AttributeError>"},
      {"1 +", "<SyntaxError>"},
  };
  Properties context;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(outcome(c.expression, context), c.failure);
  }
  // Hostile shapes end in an error, not a crash or a hang.
  EXPECT_EQ(outcome(std::string(5000, '(') + "1" + std::string(5000, ')'), context), "<SyntaxError>");
  // Nested signs would cost a level of recursion each, so 5000 of them must be refused, as the
  // parentheses are.
  EXPECT_EQ(outcome(std::string(5000, '-') + "1", context), "<SyntaxError>");
  std::string long_sum = "1";
  // Length alone is no reason to refuse: 20000 additions to 1 must give 20001, because evaluate
  // folds a chain of operands in a loop.
  for (int i = 0; i < 20000; ++i) long_sum += "+1";
  EXPECT_EQ(outcome(long_sum, context), "20001");
  // A billion bytes against the default limit of 64 MiB for one string.
  EXPECT_EQ(outcome("'x' * 10 ** 9", context), "<MemoryError>");
  EXPECT_EQ(outcome("list(range(10 ** 8))", context), "<MemoryError>");
  // Would yield ten billion items. Each outer round adds 100000, so the limit of 1,000,000 is
  // passed by the first item of the eleventh round, long before the default step limit.
  EXPECT_EQ(outcome("[0 for a in range(100000) for b in range(100000)]", context), "<MemoryError>");
  // The steps spent above already exceed the new limit, so without the reset the first node would
  // fail and the loop would not be tested.
  context.spent.steps = 0;
  context.spent.max_steps = 100000;
  // Nothing is ever emitted, so the item limit cannot stop this; the step count must. Each inner
  // item costs one step for the loop and one for evaluating False, about 2000 per outer round, so
  // the limit is hit after roughly 50 of the 1000 rounds.
  EXPECT_EQ(outcome("[0 for a in range(1000) for b in range(1000) if False]", context), "<RuntimeError>");
}

}  // namespace
}  // namespace vantorel::xacro
