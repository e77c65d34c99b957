// The joint-state log readers and the fold into traces: the choice by path,
// laziness, the JSON forms and their record rules, CSV with quoting, time
// columns and duplicate headers, and the fold's pairing and extremes.
#include "vantorel/fleet/telemetry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "test_support/test_support.h"
#include "vantorel/fleet/description.h"
#include "vantorel/fleet/telemetry_read_test.h"
#include "vantorel/util/pytext.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// read_all turns a log into one string for comparison: names joined by commas, a bar, the
// positions, and " ; " between samples, or "ERR: " and the message if reading fails.
TEST(JointStateLog, ChoosesTheReaderByPathAndOpensNothingUntilAsked) {
  const TempDir tmp;
  const std::string jsonl = R"({"name": ["a"], "position": [1]})";
  const std::string csv = "a\n1\n";
  // The CSV suffix is matched without regard to case, and the other names here are read as JSON,
  // even the one with no suffix at all.
  const struct {
    const char* file;
    std::string text;
    const char* read;
  } cases[] = {
      {"run.csv", csv, "a|1.0"},
      {"RUN.CSV", csv, "a|1.0"},
      {"run.jsonl", jsonl, "a|1.0"},
      {"run.txt", jsonl, "a|1.0"},
      {"run", jsonl, "a|1.0"},
      {"run.log", jsonl + "\n" + jsonl, "a|1.0 ; a|1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(read_all(tmp.write(c.file, c.text)), c.read);
  }
  // A folder is a bag whatever its name, and so are the bag suffixes in any case.
  fs::create_directories(tmp.path() / "x.csv");
  EXPECT_EQ(read_all(tmp.path() / "x.csv"),
            "ERR: reading the bag folder " + (tmp.path() / "x.csv").string() +
                ": it holds no .db3 or .mcap file; export joint states to JSONL/CSV (one {'name': [...], "
                "'position': [...]} record per line)");
  // The contents are valid JSON, so it is the suffix that picks the reader and leads to the errors
  // below. Each message repeats the suffix as the file spells it, e.g. ".MCAP" and ".Bag".
  const fs::path mcap = tmp.write("trip.MCAP", "{}"), db3 = tmp.write("a.db3", "{}"), bag = tmp.write("b.Bag", "{}");
  EXPECT_EQ(read_all(mcap), "ERR: malformed .MCAP bag " + mcap.string() + ": no MCAP magic");
  EXPECT_EQ(read_all(db3), "ERR: malformed .db3 bag " + db3.string() + ": not an SQLite database");
  EXPECT_EQ(read_all(bag), "ERR: malformed .Bag bag " + bag.string() + ": no ROS bag 2.0 version line");

  // A FIFO is refused, never waited on.
  const fs::path fifo = tmp.path() / "pipe.jsonl";
  // No process writes to this pipe, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_NE(read_all(fifo).find("not a regular file"), std::string::npos) << read_all(fifo);

  // Nothing is looked at before the first sample.
  const fs::path missing = tmp.path() / "none.jsonl";
  // The path does not exist, yet this call must succeed; the error belongs to the first next().
  JointStateStream stream = read_joint_states(missing);
  JointSample s;
  EXPECT_THROW(stream.next(s), NotFoundError);
  EXPECT_EQ(read_all(missing), "ERR: joint-state log not found: " + missing.string());
}

TEST(JointStateLog, JsonFormsAndRecordRules) {
  const TempDir tmp;
  // A non-empty "msg" beats the record's own fields; an empty one gives way to "message", and an
  // empty "message" to the record itself. An empty "name" gives way to "names". With an empty
  // "position" and no "positions" the record is skipped, but a "positions" that is present and
  // empty keeps the sample without values, as "a|".
  const struct {
    const char* file;
    std::string text;
    // An error replaces the samples read before it: "number.jsonl" has a good first line, but just
    // the error is expected. A line that fails to parse is different: "broken.jsonl" skips it and
    // goes on.
    const char* read;
  } cases[] = {
      {"e.jsonl", " \n\t\n", ""},
      {"e.json", "", ""},
      {"arr.json", R"([{"name": ["a"], "position": [1]}, {"names": ["b"], "positions": [2]}])", "a|1.0 ; b|2.0"},
      {"rec.json", R"({"records": [{"name": ["a"], "position": [1]}]})", "a|1.0"},
      {"one.json", R"({"name": ["a", "b"], "position": [1, 2]})", "a,b|1.0,2.0"},
      // A ".jsonl" beginning with "[" is one document, so separate arrays fail.
      {"arr.jsonl", R"([{"name": ["a"], "position": [1]}])", "a|1.0"},
      {"two.jsonl", "[1]\n[2]", "ERR: "},
      {"broken.jsonl", "{\"name\": [\"a\"]\n{\"name\": [\"a\"], \"position\": [3]}", "a|3.0"},
      {"number.jsonl", "{\"name\": [\"a\"], \"position\": [3]}\n5", "ERR: joint-state record is not an object: 5"},
      {"msg.jsonl", R"({"msg": {"name": ["m"], "position": [1]}, "name": ["r"], "position": [2]})", "m|1.0"},
      {"empty_msg.jsonl", R"({"msg": {}, "message": {"name": ["n"], "position": [1]}})", "n|1.0"},
      {"empty_both.jsonl", R"({"msg": {}, "message": {}, "name": ["r"], "position": [1]})", "r|1.0"},
      {"names.jsonl", R"({"name": [], "names": ["b"], "position": [1]})", "b|1.0"},
      {"no_pos.jsonl", R"({"name": ["a"], "position": []})", ""},
      {"empty_pos.jsonl", R"({"name": ["a"], "positions": []})", "a|"},
      {"null_pos.jsonl", R"({"name": ["a"], "position": null})", ""},
      {"strings.jsonl", R"({"name": ["a", "b"], "position": ["0.25", true]})", "a,b|0.25,1.0"},
      {"bad_string.jsonl", R"({"name": ["a"], "position": ["x"]})", "ERR: could not convert string to float: 'x'"},
      {"null_item.jsonl", R"({"name": ["a"], "position": [null]})", "ERR: float() argument must be a string or a real number, not 'NoneType'"},
      {"nan.jsonl", R"({"name": ["a", "b", "c"], "position": [NaN, Infinity, -Infinity]})", "a,b,c|nan,inf,-inf"},
      {"bom.jsonl", "\xEF\xBB\xBF{\"name\": [\"a\"], \"position\": [1]}", "a|1.0"},
      {"bom.json", "\xEF\xBB\xBF[{\"name\": [\"a\"], \"position\": [1]}]", "a|1.0"},
      {"cr.jsonl", "{\"name\": [\"a\"], \"position\": [1]}\r{\"name\": [\"b\"], \"position\": [2]}\r", "a|1.0 ; b|2.0"},
      {"scalar.json", "3", "ERR: joint-state log is neither a list nor an object: "},
      {"bad.json", "{", "ERR: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = tmp.write(c.file, c.text);
    const std::string got = read_all(path);
    const std::string want = c.read;
    // A bare "ERR: " means that reading must fail but leaves the wording open, so just the prefix
    // is compared.
    if (want.ends_with("ERR: ")) {
      EXPECT_EQ(got.substr(0, want.size()), want) << got;
    } else if (want.starts_with("ERR: joint-state log is neither")) {
      // The message ends in the path, which depends on the temporary folder and so cannot stand in
      // the table.
      EXPECT_EQ(got, want + path.string());
    } else {
      EXPECT_EQ(got, want);
    }
  }
}

// Lines of the common shape are read without a JSON tree; every line must
// read as the same record does inside a whole document (the general reader),
// and a line that is not JSON is skipped.
TEST(JointStateLog, JsonLinesReadAsTheGeneralReaderReadsThem) {
  const TempDir tmp;
  // The lines probe where a fast reader and a full parser could part: signed zeros, integers
  // beyond 2^53 such as 9007199254740993, escapes, repeated keys, nested values to be skipped, and
  // near-JSON such as 01 or a trailing comma.
  const struct {
    const char* line;
    // Whether the line parses as JSON, not whether it gives a sample: the record with an empty
    // "position" is valid and still reads as nothing.
    bool valid;
  } cases[] = {
      {R"({"t": 1.5, "name": ["a", "b"], "position": [0.25, -1e-3]})", true},
      {R"({"name": ["a", "b", "c"], "position": [-0, -0.0, 1E+2]})", true},
      {R"({"name": ["a"], "position": [12345678901234567890]})", true},
      {R"({"name": ["a"], "position": [9007199254740993]})", true},
      {R"({"name": ["a\"b", "\u00e9"], "position": [1, 2]})", true},
      {R"({"name": ["a"], "name": ["b"], "position": [1]})", true},
      {R"({"name": [], "names": ["n"], "position": [], "positions": [3]})", true},
      {R"({"names": ["n"], "position": [], "positions": []})", true},
      {R"({"name": ["a"], "position": []})", true},
      {R"({"x": {"y": [1, {"z": null}], "w": "q\\\n"}, "name": ["a"], "position": [1]})", true},
      {R"({"x": "\ud83d\ude00", "name": ["a"], "position": [1]})", true},
      {R"({"name": ["a"], "position": [NaN, Infinity, -Infinity]})", true},
      {R"({"name": [1, true], "position": ["2", false]})", true},
      {R"({"msg": {"name": ["m"], "position": [1]}})", true},
      {R"({})", true},
      {R"({"name": ["a"], "position": [1]} x)", false},
      {R"({"name": ["a"], "position": [01]})", false},
      {R"({"name": ["a"], "position": [1.]})", false},
      {R"({"name": ["a"], "position": [1],})", false},
      {R"({"name": ["a"], "position": [1] )", false},
      {"{\"name\": [\"a\tb\"], \"position\": [1]}", false},
      {R"({"x": "\q", "name": ["a"], "position": [1]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string lines = read_all(tmp.write("one.jsonl", std::string(c.line) + "\n"));
    // Brackets around the line make a one-record document for the general reader. The expected
    // text is that reader's own output, so this checks agreement; the table of the test above
    // fixes the values.
    EXPECT_EQ(lines, c.valid ? read_all(tmp.write("one.json", "[" + std::string(c.line) + "]")) : "");
  }
}

TEST(JointStateLog, CsvColumnsCellsAndQuoting) {
  const TempDir tmp;
  // A cell that is empty, missing or not a number drops its joint from that row, and a row left
  // with no joint gives no sample: "x," under "a,b" disappears. Time columns are matched in any
  // case but not trimmed, so " time" with a leading blank counts as a joint.
  const struct {
    const char* name;
    std::string text;
    // With a repeated column the last cell supplies both: 1,2,3 under a,b,a reads as 3,2,3. If the
    // row ends before that last column, both are dropped, so 1,2 leaves just b.
    const char* read;
  } cases[] = {
      {"time", "time,a,b\n0,1,2\n", "a,b|1.0,2.0"},
      {"time_cases", "T,Stamp,SEC,nsec,TimeStamp,a\n1,2,3,4,5,6\n", "a|6.0"},
      {"blank_time", " time,a\n1,2\n", " time,a|1.0,2.0"},
      {"empty_cell", "a,b\n,0.5\n", "b|0.5"},
      {"no_value", "a,b\nx,\n3,4\n", "a,b|3.0,4.0"},
      {"short_row", "a,b,c\n1\n", "a|1.0"},
      {"long_row", "a\n1,2,3\n", "a|1.0"},
      {"header_only", "a,b\n", ""},
      {"nothing", "", ""},
      {"blank_header", "\na,b\n1,2\n", ""},
      {"empty_lines", "a\n\n1\n\n2\n", "a|1.0 ; a|2.0"},
      {"duplicate", "a,b,a\n1,2,3\n", "a,b,a|3.0,2.0,3.0"},
      {"duplicate_short", "a,b,a\n1,2\n", "b|2.0"},
      {"forms", "a,b,c\n 1.5 ,nan,-Infinity\n", "a,b,c|1.5,nan,-inf"},
      {"quoted", "\"a,1\",\"b\"\"q\",\"c\nd\"\n1,2,3\n", "a,1,b\"q,c\nd|1.0,2.0,3.0"},
      {"crlf", "a,b\r\n1,2\r\n3,4\r\n", "a,b|1.0,2.0 ; a,b|3.0,4.0"},
      {"cr", "a\r1\r2", "a|1.0 ; a|2.0"},
      {"bom", "\xEF\xBB\xBFtime,a\n0,1\n", "a|1.0"},
      {"not_utf8", "a\n\xFF\n", "ERR: joint-state log is not UTF-8 text: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = tmp.write(std::string(c.name) + ".csv", c.text);
    const std::string want = c.read;
    EXPECT_EQ(read_all(path), want.starts_with("ERR:") ? want + path.string() : want);
  }
}

// Wide logs cost time in proportion to their size: a CSV header of 100,000
// joints (one of them named twice) and rows that wide, and a twin check
// that finds every one of them unknown. The bound is loose for a busy
// machine; bench/fleet_wide_bench.cpp measures it.
TEST(JointStateLog, AHundredThousandColumnsReadInOnePass) {
  const TempDir tmp;
  constexpr int kWide = 100'000;
  std::string text = "time";
  for (int j = 0; j < kWide; ++j) text += ",j" + std::to_string(j);
  // The header now has 100,002 columns: the time, j0 to j99999 and the second j7.
  text += ",j7";
  for (int row = 0; row < 3; ++row) {
    text += "\n" + std::to_string(row);
    // The bound is inclusive to fill the repeated column too. Its cells hold row + 100000 % 3, so
    // 1, 2 and 3 down the rows, and the minimum expected for j7 is 1.
    for (int j = 0; j <= kWide; ++j) text += "," + std::to_string(row + j % 3);
  }
  const fs::path csv = tmp.write("wide.csv", text + "\n");
  // The twin has one link and no joints, so each distinct name in the log becomes a finding.
  const fs::path urdf = tmp.write("twin.urdf", "<robot name='twin'><link name='base'/></robot>");
  // The clock starts after both files are written, so the time limit covers check_twin alone.
  const auto start = std::chrono::steady_clock::now();
  const TwinCheckReport report = check_twin(urdf, csv);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 10.0);
  // The repeated j7 shares one trace, which is why the count is kWide and not one more.
  ASSERT_EQ(report.traces.size(), static_cast<std::size_t>(kWide));
  EXPECT_EQ(report.findings.size(), static_cast<std::size_t>(kWide));
  // "j7" stands twice: both cells read the later one, so it is sampled twice a row.
  const auto j7 = std::find_if(report.traces.begin(), report.traces.end(), [](const JointTrace& t) { return t.name == "j7"; });
  ASSERT_NE(j7, report.traces.end());
  EXPECT_EQ(j7->samples, 6);
  EXPECT_EQ(j7->minimum, static_cast<double>(kWide % 3));
}

TEST(SummarizeLog, FoldsPairsAndExtremes) {
  const TempDir tmp;
  // Names and positions pair up to the shorter list. For "a" the samples are 0.3, then -0.1 with
  // the spare 9 ignored, then 0.5 twice, as a name repeated in one record counts each time: four
  // samples from -0.1 to 0.5.
  const fs::path log = tmp.write("run.jsonl",
                                 "{\"name\": [\"a\", \"b\", \"c\"], \"position\": [0.3, 1]}\n"
                                 "{\"name\": [\"a\"], \"position\": [-0.1, 9]}\n"
                                 "{\"name\": [\"a\", \"a\"], \"position\": [0.5, 0.5]}\n"
                                 "{\"name\": [\"n\"], \"position\": [NaN]}\n"
                                 "{\"name\": [\"n\", \"b\"], \"position\": [2, NaN]}\n");
  const std::vector<JointTrace> traces = summarize_log(log);
  // A wrong count ends the test here, since the lines below index three elements.
  ASSERT_EQ(traces.size(), 3u);  // "c" had no position
  EXPECT_EQ(traces[0], (JointTrace{"a", 4, -0.1, 0.5}));
  EXPECT_EQ(traces[1].name, "b");
  EXPECT_EQ(traces[1].samples, 2);  // a later NaN is counted, never an extreme
  EXPECT_EQ(traces[1].minimum, 1.0);
  EXPECT_EQ(traces[1].maximum, 1.0);
  EXPECT_EQ(traces[2].name, "n");
  EXPECT_EQ(traces[2].samples, 2);  // a first NaN is counted and the later number is both extremes
  EXPECT_EQ(traces[2].minimum, 2.0);
  EXPECT_EQ(traces[2].maximum, 2.0);
  // A log without records gives no traces and is not an error.
  EXPECT_TRUE(summarize_log(tmp.write("empty.jsonl", "")).empty());

  const JointTrace t{"j", 7, -0.1, 0.2};
  // In doubles 0.2 - -0.1 is 0.30000000000000004. span() returns that difference as it is, while
  // the dictionary form below shows it rounded to 0.3.
  EXPECT_EQ(t.span(), 0.2 - -0.1);
  EXPECT_EQ(t.to_dict().dump(), R"({"name":"j","samples":7,"min":-0.1,"max":0.2,"span":0.3})");
}

}  // namespace
}  // namespace vantorel::fleet
