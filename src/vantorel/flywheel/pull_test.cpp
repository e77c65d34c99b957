/*
 * Checks the export address, the request sent to a local fake server, the line count and both ways
 * of storing. The storing tests work on one file in a temporary folder, and each step starts from
 * what the step before left there, so their order matters.
 */
#include "vantorel/flywheel/pull.h"

#include <gtest/gtest.h>

#include "test_support/fake_http.h"
#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/http.h"

namespace vantorel::flywheel {
namespace {

namespace fs = std::filesystem;
using test_support::FakeAnswer;

// Covers one or several trailing slashes, a path in the base that must stay, and Python's number
// forms: 12.0 keeps its ".0" and 0.00001 becomes 1e-05.
TEST(ExportPull, RequestTarget) {
  const std::string route = "/cloud/admin/flywheel/export?format=corrections_jsonl&since=";
  EXPECT_EQ(export_url("https://host", 0.0), "https://host" + route + "0.0");
  EXPECT_EQ(export_url("https://host///", 0.0), "https://host" + route + "0.0");
  EXPECT_EQ(export_url("https://host/api/v2/", 1700000000.5), "https://host/api/v2" + route + "1700000000.5");
  EXPECT_EQ(export_url("http://h", 1e-05), "http://h" + route + "1e-05");
  EXPECT_EQ(export_url("http://h", 12.0), "http://h" + route + "12.0");
}

TEST(ExportPull, FetchSendsTheBearerHeaderAndDecodesStrictly) {
  test_support::FakeHttpServer server;
  // Registered by path alone; the recorded target checked below also carries the query.
  server.on("GET", "/base/cloud/admin/flywheel/export", FakeAnswer{200, "{\"record_id\": \"caf\xC3\xA9\"}\n"});
  EXPECT_EQ(fetch_corrections(server.url() + "/base//", "tok.en-1", 0.0, 5), "{\"record_id\": \"caf\xC3\xA9\"}\n");
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/base/cloud/admin/flywheel/export?format=corrections_jsonl&since=0.0");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok.en-1");
  EXPECT_EQ(log[0].body, "");

  // A lone E9 byte is "é" in Latin-1 but not valid UTF-8, so the answer must be refused and not
  // converted.
  server.on("GET", "/latin1/cloud/admin/flywheel/export", FakeAnswer{200, "{\"a\": \"caf\xE9\"}\n"});
  EXPECT_THROW(fetch_corrections(server.url() + "/latin1", "t", 0.0, 5), ExportDecodeError);
  // The line break would let the token add a header of its own. The route still serves the bad
  // byte, so getting std::invalid_argument here shows that the token is refused before any answer
  // is decoded.
  EXPECT_THROW(fetch_corrections(server.url() + "/latin1", "t\r\nX-Admin: yes", 0.0, 5), std::invalid_argument);
}

TEST(ExportPull, CountsNonBlankLines) {
  EXPECT_EQ(count_lines(""), 0);
  EXPECT_EQ(count_lines("{}\n"), 1);
  // Splits into five pieces: "{}", spaces, a tab, "{}" and "{}". The bytes E2 80 A8 are U+2028, a
  // line break to Python, so the last two count separately and the total is 3.
  EXPECT_EQ(count_lines("{}\r\n  \n\t\n{}\xE2\x80\xA8{}"), 3);
  EXPECT_EQ(count_lines("{}\n{}\n"), 2);
}

TEST(ExportPull, ReplacingKeepsALocalLogTheExportLacks) {
  test_support::TempDir dir;
  const fs::path out = dir.path() / "dataset" / "corrections.jsonl";
  // A missing log: written, no backup.
  EXPECT_FALSE(store_corrections("{\"a\": 1}\n", out, false, 100).backup);
  EXPECT_EQ(util::read_text_file(out), "{\"a\": 1}\n");
  // Every local line is in the export (spacing aside): replaced, no backup.
  EXPECT_FALSE(store_corrections(" {\"a\": 1} \n{\"b\": 2}", out, false, 101).backup);
  EXPECT_EQ(util::read_text_file(out), " {\"a\": 1} \n{\"b\": 2}");
  // A local line the export lacks: the old log is kept first.
  util::write_text_file(out, "{\"a\": 1}\n{\"local\": 3}\n");
  // The time is passed in, which makes the backup's name predictable.
  const auto kept = store_corrections("{\"a\": 1}\n", out, false, 1700000000).backup;
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, fs::path(out.string() + ".1700000000.bak"));
  EXPECT_EQ(util::read_text_file(*kept), "{\"a\": 1}\n{\"local\": 3}\n");
  EXPECT_EQ(util::read_text_file(out), "{\"a\": 1}\n");
  // The same second again: a second name, the first backup untouched.
  util::write_text_file(out, "{\"other\": 4}\n");
  // An empty export lacks every local line, so the old log is backed up and then replaced by an
  // empty file.
  EXPECT_EQ(*store_corrections("", out, false, 1700000000).backup, fs::path(out.string() + ".1700000000-1.bak"));
  EXPECT_EQ(util::read_text_file(out), "");
  EXPECT_EQ(util::read_text_file(*kept), "{\"a\": 1}\n{\"local\": 3}\n");
  // Nothing but the log and its backups in the folder (no temporary file).
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(out.parent_path())) ++entries;
  // The log itself, the first backup and the one numbered 1.
  EXPECT_EQ(entries, 3u);
}

// The time argument is 0 throughout because appending makes no backup and never reads it.
TEST(ExportPull, AppendingKeepsRecordsOnTheirOwnLines) {
  test_support::TempDir dir;
  const fs::path out = dir.path() / "new" / "corrections.jsonl";
  store_corrections("", out, true, 0);
  EXPECT_EQ(util::read_text_file(out), "");  // made, empty
  // The text has no final break, so one is added after it.
  store_corrections("{\"a\": 1}", out, true, 0);
  EXPECT_EQ(util::read_text_file(out), "{\"a\": 1}\n");
  store_corrections("{\"a\": 1}\n", out, true, 0);  // duplicates are kept
  EXPECT_EQ(util::read_text_file(out), "{\"a\": 1}\n{\"a\": 1}\n");
  util::write_text_file(out, "{\"local\": 1}");  // a log without its final line break
  store_corrections("{\"b\": 2}\n", out, true, 0);
  EXPECT_EQ(util::read_text_file(out), "{\"local\": 1}\n{\"b\": 2}\n");
  // Adding nothing must not leave a stray blank line behind.
  store_corrections("", out, true, 0);
  EXPECT_EQ(util::read_text_file(out), "{\"local\": 1}\n{\"b\": 2}\n");
}

}  // namespace
}  // namespace vantorel::flywheel
