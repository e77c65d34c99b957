// The retrain state's file form and the due rule's decisions and reasons.
#include "vantorel/ml/schedule_retrain.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"

namespace vantorel::ml {
namespace {

constexpr double kDay = 86400.0;
// Passed to the rule as its present moment, so the ages and reason texts below do not depend on
// when the test runs.
constexpr double kNow = 1.7e9;

// A state whose last run lies `days_ago` days before kNow. A negative value puts the run after
// kNow: trained(-0.3, 0) gives an age of -0.3 days, which prints as "-0d".
RetrainState trained(double days_ago, long long consumed) {
  RetrainState s;
  s.last_run = kNow - days_ago * kDay;
  s.corrections_consumed = consumed;
  return s;
}

TEST(DueRule, DecisionsAndReasonTexts) {
  struct Case {
    const char* name;
    RetrainState state;
    long long corrections;
    bool fire;
    const char* reason;
  };
  // New records are the logged count minus the consumed one, and both limits are inclusive: 35
  // logged less 10 consumed is exactly 25 and fires, and 30 days with 6 - 5 = 1 new record fires
  // too. The 29.9-day row shows that the decision uses the unrounded age: the text prints 30d, yet
  // the retrain is not due. A log shorter than the consumed count gives 10 - 12 = -2, printed as
  // it is, and even 40 days of age does not make that due.
  const Case cases[] = {
      {"nothing at all", {}, 0, false, "only 0 new correction(s); infd old \xE2\x80\x94 not due"},
      {"never trained, a few", {}, 7, true, "never trained; 7 corrections available"},
      {"never trained, many: size first", {}, 30, true, "30 new corrections (>= 25)"},
      {"exactly 25 new", trained(1, 10), 35, true, "25 new corrections (>= 25)"},
      {"24 new, young", trained(1, 10), 34, false, "only 24 new correction(s); 1d old \xE2\x80\x94 not due"},
      {"exactly 30 days, one new", trained(30, 5), 6, true, "30d since last run with 1 new correction(s)"},
      {"29.9 days prints 30", trained(29.9, 0), 24, false, "only 24 new correction(s); 30d old \xE2\x80\x94 not due"},
      {"old but nothing new", trained(100, 8), 8, false, "only 0 new correction(s); 100d old \xE2\x80\x94 not due"},
      {"fewer than consumed", trained(40, 12), 10, false, "only -2 new correction(s); 40d old \xE2\x80\x94 not due"},
      {"now before last run", trained(-0.3, 0), 3, false, "only 3 new correction(s); -0d old \xE2\x80\x94 not due"},
      {"half-way rounds to even", trained(2.5, 0), 1, false, "only 1 new correction(s); 2d old \xE2\x80\x94 not due"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fields are set by name, and `now` has to be among them: left out, the rule would read
    // the clock and the ages would drift.
    const auto [fire, reason] = should_retrain(c.state, c.corrections, {.min_new = 25, .max_age_days = 30.0, .now = kNow});
    EXPECT_EQ(fire, c.fire);
    EXPECT_EQ(reason, c.reason);
  }
}

TEST(DueRule, DaysText) {
  // Halves go to the even neighbour, so 1.5 and 2.5 both print 2, and -1.5 prints -2. The sign
  // survives rounding to zero, as -0.2 shows.
  const std::pair<double, const char*> cases[] = {
      {0.5, "0"}, {1.5, "2"}, {2.5, "2"}, {29.9, "30"}, {-0.2, "-0"}, {-1.5, "-2"}, {INFINITY, "inf"}};
  for (const auto& [days, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(format_days(days), text);
  }
}

TEST(RetrainStateFile, FreshStateBytes) {
  test_support::TempDir dir;
  // Neither "a" nor "b" exists yet, so the save has to create both folders.
  const auto path = save_state(RetrainState{}, dir.path() / "a" / "b" / "state.json");
  // The whole text is compared, because key order, indentation, "0.0" for a whole float and the
  // lack of a final line break are all part of the file form. "corrections_waiting" does not
  // appear since it is 0 here.
  EXPECT_EQ(util::read_text_file(path),
            "{\n  \"last_run\": 0.0,\n  \"corrections_consumed\": 0,\n  \"score\": null,\n  \"history\": []\n}");
}

TEST(RetrainStateFile, RoundTripKeepsNewestTwentyAndEscapes) {
  test_support::TempDir dir;
  RetrainState s;
  s.last_run = 1700000000.25;
  s.corrections_consumed = 40;
  s.score = 0.875;
  // Five entries more than the file keeps, numbered 0 to 24 so the survivors can be told apart.
  // The dash in the reason is not ASCII and has to come out as an escape.
  for (int i = 0; i < 25; ++i) s.history.push_back({{"ts", i}, {"reason", "30d old \xE2\x80\x94 not due"}});
  const auto path = save_state(s, dir.path() / "state.json");
  const std::string text = util::read_text_file(path);
  EXPECT_NE(text.find("\\u2014"), std::string::npos);
  EXPECT_EQ(s.history.size(), 25u) << "saving cuts the written copy only";
  const RetrainState back = load_state(path);
  EXPECT_EQ(back.last_run, 1700000000.25);
  EXPECT_EQ(back.corrections_consumed, 40);
  EXPECT_EQ(back.score, 0.875);
  ASSERT_EQ(back.history.size(), 20u);
  // Of 25 entries the oldest 25 - 20 = 5 are dropped, so the first one read back is number 5 and
  // the order stays oldest first.
  EXPECT_EQ(back.history.front()["ts"], 5);
  EXPECT_EQ(back.history.back()["ts"], 24);
}

TEST(RetrainStateFile, ConversionsAndFreshFallbacks) {
  test_support::TempDir dir;
  struct Case {
    const char* text;
    double last_run;
    long long consumed;
    std::size_t history;
  };
  // Fractions are cut toward zero (12.7 to 12, -3.9 to -3), and numeric texts and true convert as
  // well. A text or an object as history yields one entry per character or member. One value that
  // cannot be converted discards the whole record: with a null last_run, the valid count of 9 is
  // lost too and reads as 0.
  const Case cases[] = {
      {R"({"corrections_consumed": 12.7})", 0.0, 12, 0},
      {R"({"corrections_consumed": -3.9, "last_run": "1.5"})", 1.5, -3, 0},
      {R"({"last_run": true, "corrections_consumed": "14", "history": "ab"})", 1.0, 14, 2},
      {R"({"history": {"x": 1, "y": 2}, "other": 5})", 0.0, 0, 2},
      {R"({"last_run": null, "corrections_consumed": 9})", 0.0, 0, 0},
      {R"([1, 2])", 0.0, 0, 0},
      {R"({"corrections_consumed": [1]})", 0.0, 0, 0},
      {R"({"history": 3, "corrections_consumed": 4})", 0.0, 0, 0},
      {"not json", 0.0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RetrainState s = load_state(dir.write("state.json", c.text));
    EXPECT_EQ(s.last_run, c.last_run);
    EXPECT_EQ(s.corrections_consumed, c.consumed);
    EXPECT_EQ(s.history.size(), c.history);
  }
  EXPECT_EQ(load_state(dir.path() / "absent.json").corrections_consumed, 0);
  EXPECT_EQ(load_state(dir.path()).corrections_consumed, 0) << "a directory reads as fresh";
}

TEST(CorrectionLog, CountsNonBlankLines) {
  test_support::TempDir dir;
  EXPECT_EQ(count_corrections(dir.path() / "none.jsonl"), 0);
  // The five are "{}", "not json" and the three "{}" at the end, which a lone carriage return and
  // U+2028 separate; splitting at line feeds alone would give 3. A line need not be valid JSON to
  // count.
  EXPECT_EQ(count_corrections(dir.write("a.jsonl", "{}\n\n   \t\nnot json\r\n{}\r{}\xE2\x80\xA8{}")), 5);
  // The byte 0xFF cannot occur in UTF-8, so this log throws instead of giving a partial count.
  EXPECT_THROW(count_corrections(dir.write("b.jsonl", "{}\n\xff\n")), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::ml
