/*
 * Checks how correction records are tallied into a CorrectionSummary and how the log behind them
 * is read. The small builders change, entry and record nest into one another to give records
 * shaped like logged ones, and the tests pass these straight to summarize_corrections as a list.
 * Other tests go through the file system: one points at a missing log and at a folder, another has
 * the logger write to the default path inside a temporary working directory and reads it back.
 * Expected values are compared both as structs and as exact text, so a change of wording, key
 * order or number format fails here too.
 */
#include "vantorel/flywheel/corrections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "test_support/test_support.h"
#include "vantorel/dataset/logger.h"
#include "vantorel/util/jsonl.h"
#include "vantorel/util/pytext.h"

namespace vantorel::flywheel {
namespace {

// The JSON type turns a braced list into an object when every element is a pair that starts with a
// string, and into an array otherwise. So the outer braces here give an object, while arguments
// such as {0, 0, 1} or {-1, 1} arrive as arrays.
Json change(const Json& from, const Json& to) { return {{"from", from}, {"to", to}}; }

Json entry(const Json& changes) { return {{"parent", "base"}, {"child", "arm"}, {"changes", changes}}; }

Json record(const std::vector<Json>& entries) {
  return {{"record_id", "r"}, {"robot_name", "bot"}, {"source_input", "bot.stl"}, {"corrections", entries}};
}

// Three records: (fixed->revolute + axis, limits + actuated), (fixed->
// revolute), (revolute->prismatic + axis, an empty change set).
std::vector<Json> worked_example() {
  return {record({entry({{"kind", change("fixed", "revolute")}, {"axis", change(nullptr, {0, 0, 1})}}),
                  entry({{"limits", change(nullptr, {-1, 1})}, {"actuated", change(nullptr, true)}})}),
          record({entry({{"kind", change("fixed", "revolute")}})}),
          record({entry({{"kind", change("revolute", "prismatic")}, {"axis", change({1, 0, 0}, {0, 1, 0})}}),
                  entry(Json::object())})};
}

// The three records hold five entries, but the last has an empty change set and is no joint edit,
// hence 4. Axis is 2 from the first and third records; limits and intent are 1 each from the
// second entry of the first record, where "actuated" is what counts as intent.
TEST(CorrectionSummary, WorkedExample) {
  const CorrectionSummary s = summarize_corrections(worked_example());
  EXPECT_EQ(s.summary(),
            "3 correction record(s), 4 joint edit(s); top type fixes [fixed->revolute:2, revolute->prismatic:1]; "
            "axis 2, limits 1, intent 1");
  EXPECT_EQ(util::json_dumps(s.to_dict()),
            "{\"num_records\": 3, \"num_joints_changed\": 4, \"type_transitions\": {\"fixed->revolute\": 2, "
            "\"revolute->prismatic\": 1}, \"num_axis_corrected\": 2, \"num_limits_filled\": 1, \"num_intent_set\": 1}");
  // The fields are given in declaration order: records, joints changed, transitions, axis, limits,
  // intent. The transitions are listed as first met.
  const CorrectionSummary expected{3, 4, {{{"fixed", "revolute"}, 2}, {{"revolute", "prismatic"}, 1}}, 2, 1, 1};
  EXPECT_EQ(s, expected);
}

TEST(CorrectionSummary, EmptyLogGivesZeros) {
  test_support::TempDir dir;
  // Neither the file nor its "dataset" folder exists, so a missing log must give zeros and not an
  // error.
  const CorrectionSummary s = summarize_corrections(dir.path() / "dataset" / "corrections.jsonl");
  EXPECT_EQ(s, CorrectionSummary{});
  EXPECT_EQ(s.summary(), "0 correction record(s), 0 joint edit(s); top type fixes [none]; axis 0, limits 0, intent 0");
  EXPECT_EQ(util::json_dumps(s.to_dict()),
            "{\"num_records\": 0, \"num_joints_changed\": 0, \"type_transitions\": {}, \"num_axis_corrected\": 0, "
            "\"num_limits_filled\": 0, \"num_intent_set\": 0}");
  EXPECT_EQ(summarize_corrections(dir.path()), CorrectionSummary{});  // a folder reads as no log
}

// The two outputs order transitions differently. The summary goes by falling count, with ties in
// the order first seen, and shows three at most; the mapping is sorted by name and complete. In
// the first case both counts are 1, so revolute->continuous leads the summary but comes second in
// the mapping.
TEST(CorrectionSummary, SortedMappingFirstSeenSummaryAndTopThree) {
  const CorrectionSummary two =
      summarize_corrections(std::vector<Json>{record({entry({{"kind", change("revolute", "continuous")}})}),
                                              record({entry({{"kind", change("fixed", "revolute")}})})});
  EXPECT_NE(two.summary().find("[revolute->continuous:1, fixed->revolute:1]"), std::string::npos) << two.summary();
  EXPECT_EQ(util::json_dumps(two.to_dict()["type_transitions"]),
            "{\"fixed->revolute\": 1, \"revolute->continuous\": 1}");

  // Five distinct transitions with counts 1, 3, 1, 2, 2: the summary keeps 3, 2, 2 and leaves out
  // both single ones, which the mapping still lists.
  std::vector<Json> five;
  for (const auto& [from, to, n] : std::vector<std::tuple<const char*, const char*, int>>{{"fixed", "revolute", 1},
                                                                                          {"revolute", "prismatic", 3},
                                                                                          {"a", "b", 1},
                                                                                          {"fixed", "continuous", 2},
                                                                                          {"revolute", "fixed", 2}}) {
    for (int i = 0; i < n; ++i) five.push_back(record({entry({{"kind", change(from, to)}})}));
  }
  const CorrectionSummary s = summarize_corrections(five);
  EXPECT_NE(s.summary().find("[revolute->prismatic:3, fixed->continuous:2, revolute->fixed:2]"), std::string::npos)
      << s.summary();
  EXPECT_EQ(util::json_dumps(s.to_dict()["type_transitions"]),
            "{\"a->b\": 1, \"fixed->continuous\": 2, \"fixed->revolute\": 1, \"revolute->fixed\": 2, "
            "\"revolute->prismatic\": 3}");
}

// Fixes what counts as an edit: a non-empty change object does, even when it touches only the
// parent or clears the limits, whereas absent, null, empty or array changes do not. Kinds that are
// missing or no text are named as Python prints them, so a change from 1 to true is "1" to "True".
TEST(CorrectionSummary, EntriesAndOddValues) {
  struct Case {
    const char* what;
    Json records;
    CorrectionSummary expected;
  };
  const std::vector<Case> cases = {
      {"no corrections, empty corrections", Json::array({Json{{"record_id", "a"}}, record({})}), {2, 0, {}, 0, 0, 0}},
      {"changes absent, null, empty",
       Json::array({record({Json{{"child", "x"}}, entry(nullptr), entry(Json::object())})}),
       {1, 0, {}, 0, 0, 0}},
      {"only the parent changed", Json::array({record({entry({{"parent", change("a", "b")}})})}), {1, 1, {}, 0, 0, 0}},
      {"kind without from",
       Json::array({record({entry({{"kind", {{"to", "revolute"}}}})})}),
       {1, 1, {{{"None", "revolute"}, 1}}, 0, 0, 0}},
      {"kind to itself",
       Json::array({record({entry({{"kind", change("revolute", "revolute")}})})}),
       {1, 1, {{{"revolute", "revolute"}, 1}}, 0, 0, 0}},
      {"limits cleared still count",
       Json::array({record({entry({{"limits", change({0, 1}, nullptr)}})})}),
       {1, 1, {}, 0, 1, 0}},
      {"mis-shaped records count as records only",
       Json::array({Json::array({1}), 7, Json{{"corrections", "x"}}, record({3, entry(Json::array({"kind"}))})}),
       {4, 0, {}, 0, 0, 0}},
      {"a kind change that is no object, values that are no text",
       Json::array({record({entry({{"kind", "revolute"}}), entry({{"kind", change(1, true)}})})}),
       {1, 2, {{{"None", "None"}, 1}, {{"1", "True"}, 1}}, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Converting to a vector picks the overload that takes records, not the one that takes a path.
    EXPECT_EQ(summarize_corrections(c.records.get<std::vector<Json>>()), c.expected);
  }
  EXPECT_EQ(summarize_corrections(std::vector<Json>{record({entry({{"kind", {{"to", "revolute"}}}})})}).summary(),
            "1 correction record(s), 1 joint edit(s); top type fixes [None->revolute:1]; axis 0, limits 0, intent 0");
}

// The logger's own lines (values JSON cannot hold written as NaN) are read
// back whole; records given as a list never touch the default log.
TEST(CorrectionLog, ReadsWhatTheLoggerWrites) {
  test_support::TempDir dir;
  test_support::ScopedCwd cwd(dir.path());
  const Json nan_limits = {{"limits", change({std::nan(""), std::nan("")}, {-1.5, 1.5})}};
  dataset::log_corrections("r1", "arm", "arm.stl", {entry(nan_limits)});
  dataset::log_corrections("r2", "arm", "arm.stl", {entry({{"kind", change("fixed", "revolute")}})});
  util::append_text(DEFAULT_CORRECTIONS, "{\"record_id\": \"r3\", \"correc");  // an append cut short
  // With no argument the default log is read. It holds two whole lines and the cut one, which is
  // passed over without an error, so two records remain.
  const auto records = load_correction_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["record_id"], "r1");
  // NaN is unequal to itself, so an equality check could not show that the value survived.
  EXPECT_TRUE(std::isnan(records[0]["corrections"][0]["changes"]["limits"]["from"][0].get<double>()));
  EXPECT_EQ(summarize_corrections().num_limits_filled, 1);
  // The default log still holds two records at this point, so zeros show that an empty list is
  // summarised as it is.
  EXPECT_EQ(summarize_corrections(std::vector<Json>{}), CorrectionSummary{});
}

}  // namespace
}  // namespace vantorel::flywheel
