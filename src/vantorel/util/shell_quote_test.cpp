#include "vantorel/util/shell_quote.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/subprocess.h"

namespace vantorel::util {
namespace {

TEST(ShellQuote, SafeWordsStayBareOthersAreSingleQuoted) {
  const struct {
    const char* word;
    const char* quoted;
  } cases[] = {
      {"", "''"},
      {"/home/ws/install/setup.bash", "/home/ws/install/setup.bash"},
      {"a_b@c%d+e=f:g,h.i/j-k09", "a_b@c%d+e=f:g,h.i/j-k09"},
      {"my ws", "'my ws'"},
      {"it's", "'it'\"'\"'s'"},
      {"'", "''\"'\"''"},
      {"gz_args:=-s -r --headless-rendering empty.sdf", "'gz_args:=-s -r --headless-rendering empty.sdf'"},
      {"$(rm -rf ~)", "'$(rm -rf ~)'"},
      {"a\"b", "'a\"b'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_quote(c.word), c.quoted) << c.word;
}

// The shell itself reads each quoted word back as the one word it was.
TEST(ShellQuote, BashReadsTheQuotedWordBackUnchanged) {
  test_support::TempDir tmp;
  const std::vector<std::string> words = {"", "plain", "two words", "it's", "''", "$HOME `id` \\n *",
                                          "tab\there", "new\nline", "a\"b'c"};
  for (const std::string& word : words) {
    const auto out = tmp.path() / "out";
    const ProcessOutcome outcome = run_process(
        {.program = "/bin/bash", .args = {"-c", "printf %s " + shell_quote(word) + " > " + shell_quote(out.string())}});
    ASSERT_TRUE(outcome.ok()) << outcome.describe() << " " << word;
    EXPECT_EQ(read_text_file(out), word);
  }
}

}  // namespace
}  // namespace vantorel::util
