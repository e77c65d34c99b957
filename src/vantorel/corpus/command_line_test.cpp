#include "vantorel/corpus/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vantorel::corpus {
namespace {

struct ValueCase {
  const char* word;
  bool taken_as_value;
};

// A word after an option that takes a value is that value unless it reads as
// another option; negative numbers are values, as the argument parser has it.
TEST(CorpusCommandLine, NegativeNumbersAreValuesOtherDashWordsAreNot) {
  const std::vector<OptionSpec> specs = {{.name = "--count", .number = true}, {.name = "--out"}};
  const ValueCase cases[] = {{"-3", true},  {"-0.5", true}, {"-.5", true}, {"-3.", false},
                             {"-x", false}, {"--out", false}};
  for (const ValueCase& c : cases) {
    std::ostringstream out, err;
    int status = -1;
    const auto parsed = parse_options("prog", "", specs, {"--count", c.word}, out, err, status);
    EXPECT_EQ(parsed.has_value(), c.taken_as_value) << c.word << ": " << err.str();
    if (parsed && c.taken_as_value) {
      EXPECT_EQ(parsed->value("--count"), c.word);
    }
  }
}

// An integer option refuses what is no integer with the parser's message.
TEST(CorpusCommandLine, IntegerOptionsRefuseOtherText) {
  const std::vector<OptionSpec> specs = {{.name = "--limit", .integer = true}};
  for (const char* word : {"two", "1.5"}) {
    std::ostringstream out, err;
    int status = -1;
    EXPECT_FALSE(parse_options("prog", "", specs, {"--limit", word}, out, err, status).has_value()) << word;
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err.str(), "usage: prog [-h] [--limit LIMIT]\nprog: error: argument --limit: invalid int value: '" +
                             std::string(word) + "'\n");
  }
  std::ostringstream out, err;
  int status = -1;
  const auto parsed = parse_options("prog", "", specs, {"--limit", "-4"}, out, err, status);
  ASSERT_TRUE(parsed.has_value()) << err.str();
  EXPECT_EQ(parsed->value("--limit"), "-4");
}

}  // namespace
}  // namespace vantorel::corpus
