#include "vantorel/corpus/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "test_support/test_support.h"
#include "vantorel/corpus/build.h"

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

// The dataset commands' --datasets must name a folder that is there: a path
// to nothing, or to a file, is a usage error, and nothing is built.
TEST(CorpusCommandLine, TheDatasetsFolderMustBeThere) {
  const test_support::TempDir tmp;
  const std::string file = tmp.write("robots.txt", "x").string();
  const std::string gone = (tmp.path() / "gone").string();
  for (const std::string& given : {gone, file}) {
    std::ostringstream out, err;
    int status = -1;
    EXPECT_FALSE(parse_dataset_options("prog", {"--datasets", given}, out, err, status).has_value()) << given;
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err.str(), "usage: prog [-h] --datasets DATASETS [--out OUT]\nprog: error: argument --datasets: no such "
                         "folder: '" + given + "'\n");
  }
  std::ostringstream out, err;
  int status = -1;
  const auto parsed = parse_dataset_options("prog", {"--datasets", tmp.path().string()}, out, err, status);
  ASSERT_TRUE(parsed.has_value()) << err.str();
  EXPECT_EQ(parsed->value("--out"), "out/corpus");
  // The corpus table build reads the same folder the same way.
  std::ostringstream corpus_out, corpus_err;
  EXPECT_EQ(corpus_main({"--datasets", gone, "--out", (tmp.path() / "out").string()}, corpus_out, corpus_err), 2);
  EXPECT_EQ(corpus_out.str(), "");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "out"));
}

}  // namespace
}  // namespace vantorel::corpus
