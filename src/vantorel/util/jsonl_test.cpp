/*
 * Runs the JSON Lines reader and appender on real files in a temporary folder. The reader tests
 * write chosen bytes and compare the line numbers and values that come back, so a skipped line
 * must still count. The append tests read the file back byte for byte. The last one forks, because
 * it needs a write that fails halfway, and the parent then inspects what the child left on disk.
 */
#include "vantorel/util/jsonl.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"

namespace vantorel::util {
namespace {

// Values are compared as compact dumps, so {"a": 1} in a file comes back as {"a":1}. NaN would
// dump as null, which is why the test that holds one looks at the values directly.
std::vector<std::pair<std::size_t, std::string>> lines_of(const std::filesystem::path& path) {
  std::vector<std::pair<std::size_t, std::string>> out;
  for (const JsonLine& l : read_json_lines(path)) out.emplace_back(l.line, l.value.dump());
  return out;
}

TEST(JsonLinesReader, SplitsAtEveryLineBreakPythonKnows) {
  test_support::TempDir dir;
  for (const std::string br :
       {"\n", "\r\n", "\r", "\v", "\f", "\x1c", "\x1d", "\x1e", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    SCOPED_TRACE(testing::PrintToString(br));
    const auto path = dir.write("log.jsonl", "{\"a\": 1}" + br + "{\"a\": 2}");  // no final break
    EXPECT_EQ(lines_of(path), (std::vector<std::pair<std::size_t, std::string>>{{1, "{\"a\":1}"}, {2, "{\"a\":2}"}}));
  }
}

TEST(JsonLinesReader, SkipsBlankInvalidAndCutOffLinesKeepsEveryParsedValue) {
  test_support::TempDir dir;
  const auto path = dir.write("log.jsonl",
                              "  {\"a\": 1}  \n"
                              "\n"
                              " \t \xE2\x80\x83\n"  // white space only (an em space too)
                              "not json\n"
                              "[1, 2]\n"                    // not an object: the caller's rule decides
                              "\xEF\xBB\xBF{\"bom\": 1}\n"  // a byte-order mark is no JSON
                              "{\"limits\": {\"from\": [NaN, -Infinity], \"to\": [0.0, 1.0]}}\n"
                              "{\"a\": 2, \"cut\": [1, 2");
  const auto records = read_json_lines(path);
  // Of the eight lines, 2 and 3 are blank, 4 and 6 are not JSON and 8 is cut off, which leaves 1,
  // 5 and 7.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].line, 1u);
  EXPECT_EQ(records[0].value, Json::parse("{\"a\": 1}"));
  EXPECT_EQ(records[1].line, 5u);
  EXPECT_EQ(records[1].value, Json::parse("[1, 2]"));
  EXPECT_EQ(records[2].line, 7u);
  const Json& from = records[2].value["limits"]["from"];
  EXPECT_TRUE(std::isnan(from[0].get<double>()));
  EXPECT_EQ(from[1].get<double>(), -INFINITY);
}

TEST(JsonLinesReader, MissingFileAndFolderAreEmptyUndecodableTextThrows) {
  test_support::TempDir dir;
  EXPECT_TRUE(read_json_lines(dir.path() / "absent.jsonl").empty());
  EXPECT_TRUE(read_json_lines(dir.path()).empty());
  // The first line is good, yet nothing of it is returned: the whole text is checked before it is
  // split.
  const auto latin1 = dir.write("latin1.jsonl", "{\"a\": 1}\n{\"name\": \"caf\xE9\"}\n");
  try {
    read_json_lines(latin1);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), latin1.string() + " is not valid UTF-8");
  }
}

TEST(JsonLinesAppend, AppendsTextAsItIsAndRefusesLinks) {
  test_support::TempDir dir;
  const auto log = dir.path() / "sub" / "log.jsonl";
  // Empty text writes no bytes, but opening the file already creates it and its folder.
  append_text(log, "");
  EXPECT_EQ(read_text_file(log), "");
  append_text(log, "{\"a\": 1}\n{\"a\"");
  append_line(log, ": 2}");
  EXPECT_EQ(read_text_file(log), "{\"a\": 1}\n{\"a\": 2}\n");
  std::filesystem::create_symlink(log, dir.path() / "link.jsonl");
  EXPECT_THROW(append_text(dir.path() / "link.jsonl", "x"), std::system_error);
}

// A full disk lets part of a line out before refusing the rest (a file-size
// cap does the same, in a child so the cap stays there): the log keeps its
// earlier lines, whole and alone, and the next line starts on a line of its own.
TEST(JsonLinesAppend, AWriteCutShortLeavesNoTornLine) {
  test_support::TempDir dir;
  const auto log = dir.path() / "log.jsonl";
  append_line(log, "{\"a\": 1}");
  const std::string before = read_text_file(log);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The first record takes 9 bytes, so the cap is 14: five bytes of the next go out, then the
    // write fails. With SIGXFSZ ignored that failure is an error return instead of a signal that
    // kills the child.
    const rlimit cap{before.size() + 5, before.size() + 5};
    ::setrlimit(RLIMIT_FSIZE, &cap);
    try {
      append_line(log, "{\"a\": 2, \"long\": \"" + std::string(200, 'x') + "\"}");
    } catch (const std::system_error&) {
      ::_exit(0);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the capped append did not fail";
  EXPECT_EQ(read_text_file(log), before);
  // Had the five bytes {"a": stayed, this record would be glued to them, fail to parse and be
  // skipped.
  append_line(log, "{\"a\": 3}");
  EXPECT_EQ(lines_of(log), (std::vector<std::pair<std::size_t, std::string>>{{1, "{\"a\":1}"}, {2, "{\"a\":3}"}}));
}

}  // namespace
}  // namespace vantorel::util
