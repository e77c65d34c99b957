#include "vantorel/joints/calibration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"

namespace vantorel::joints {
namespace {

TEST(CalibrationFile, ExactBytesSortedRoundedEscapedWithoutTrailingNewline) {
  Calibration c;
  c.reliability = {{"geometric", 2.0 / 3.0}, {"brep", 1.0}, {"caf\xC3\xA9", 0.25}};
  c.totals = {{"geometric", 9}, {"brep", 12}};
  const std::string expected =
      "{\n"
      "  \"schema\": \"vantorel.calibration/1\",\n"
      "  \"min_samples\": 8,\n"
      "  \"reliability\": {\n"
      "    \"brep\": 1.0,\n"
      "    \"caf\\u00e9\": 0.25,\n"
      "    \"geometric\": 0.6667\n"
      "  },\n"
      "  \"totals\": {\n"
      "    \"brep\": 12,\n"
      "    \"geometric\": 9\n"
      "  },\n"
      "  \"corrected\": {}\n"
      "}";
  EXPECT_EQ(calibration_text(c), expected);

  test_support::TempDir dir;
  const auto target = dir.path() / "deep" / "er" / "calibration.json";
  EXPECT_EQ(save_calibration(c, target), target);
  EXPECT_EQ(util::read_text_file(target), expected);
  // Only the target is left behind: the temporary file was renamed onto it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()),
                          std::filesystem::directory_iterator()),
            1);

  const auto loaded = load_calibration(target);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->totals, c.totals);
  EXPECT_TRUE(loaded->corrected.empty());
  EXPECT_EQ(loaded->reliability.at("geometric"), 0.6667);
  EXPECT_EQ(loaded->reliability.at("brep"), 1.0);
}

// A table fitted on calibrated confidences says so last and reads back so;
// anything but that exact stamp is a table fitted on raw readings, and an
// unstamped table is written as before (above).
TEST(CalibrationFile, TheCalibratedStampRoundTripsAndNothingElseStamps) {
  Calibration stamped;
  stamped.reliability = {{"geometric", 0.75}};
  stamped.fitted_on_calibrated = true;
  const Json written = stamped.to_json();
  EXPECT_EQ(written.at("fitted_on"), "calibrated");
  EXPECT_EQ(Calibration::from_json(Json::parse(calibration_text(stamped))), stamped);
  for (const char* stamp : {R"("raw")", R"("Calibrated")", "true", "1", "null"}) {
    SCOPED_TRACE(stamp);
    const Json document = Json::parse(std::string(R"({"reliability": {"geometric": 0.75}, "fitted_on": )") + stamp + "}");
    EXPECT_FALSE(Calibration::from_json(document).fitted_on_calibrated);
  }
}

TEST(CalibrationFile, SaveReplacesAnEarlierFileAndFailsLoudly) {
  test_support::TempDir dir;
  const auto target = dir.write("dataset/calibration.json", std::string(500, 'x'));
  save_calibration(Calibration{}, target);
  EXPECT_EQ(load_calibration(target), Calibration{});
  // A file where a folder is needed.
  EXPECT_THROW(save_calibration(Calibration{}, target / "calibration.json"), std::filesystem::filesystem_error);
  // A folder where the file should go: the rename fails and no temporary is left.
  const auto folder = dir.path() / "taken";
  std::filesystem::create_directories(folder / "inside");
  EXPECT_THROW(save_calibration(Calibration{}, folder), std::filesystem::filesystem_error);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

TEST(CalibrationFile, UnreadableOrMalformedFilesLoadAsNothing) {
  test_support::TempDir dir;
  EXPECT_FALSE(load_calibration(dir.path() / "missing.json"));
  EXPECT_FALSE(load_calibration(dir.path()));
  const std::vector<std::string> bad = {
      "",
      "[]",
      "{\"reliability\": {\"brep\": \"high\"}}",
      "{\"reliability\": [1]}",
      "{\"totals\": {\"brep\": \"12.5\"}}",
      "{\"totals\": {\"brep\": null}}",
      "{\"reliability\": {\"br\xFF\": 1}}",
      "{\"reliability\": {\"brep\": 0.9}",
  };
  int i = 0;
  for (const auto& text : bad) {
    EXPECT_FALSE(load_calibration(dir.write("bad" + std::to_string(i++) + ".json", text))) << text;
  }
}

TEST(CalibrationRecord, FromJsonConvertsValuesAndReadsEmptyMembersAsEmpty) {
  for (const auto* text : {R"({})", R"({"reliability": null, "totals": null, "corrected": null})",
                           R"({"reliability": 0, "totals": false, "corrected": "", "schema": "x"})",
                           R"({"reliability": [], "totals": {}})"}) {
    EXPECT_EQ(Calibration::from_json(Json::parse(text)), Calibration{}) << text;
  }
  const auto c = Calibration::from_json(Json::parse(
      R"({"reliability": {"a": "0.75", "b": true, "c": 1}, "totals": {"a": 12.9, "b": "12", "c": -3.7, "d": false},
          "corrected": {"a": true}})"));
  EXPECT_EQ(c.reliability, (std::map<std::string, double>{{"a", 0.75}, {"b", 1.0}, {"c", 1.0}}));
  EXPECT_EQ(c.totals, (std::map<std::string, std::int64_t>{{"a", 12}, {"b", 12}, {"c", -3}, {"d", 0}}));
  EXPECT_EQ(c.corrected, (std::map<std::string, std::int64_t>{{"a", 1}}));
  EXPECT_THROW(Calibration::from_json(Json::array()), std::invalid_argument);
  EXPECT_THROW(Calibration::from_json(Json::parse(R"({"totals": true})")), std::invalid_argument);
  EXPECT_THROW(Calibration::from_json(Json::parse(R"({"totals": {"a": 1e300}})")), std::invalid_argument);
}

TEST(CalibrationRecord, PriorIsFreshEachTimeAndMergeLaysTheOverrideOnTop) {
  auto first = prior_calibration();
  first.reliability["brep:coaxial-pair"] = 0.1;
  EXPECT_EQ(prior_calibration().reliability.at("brep:coaxial-pair"), 0.7);
  EXPECT_EQ(prior_calibration().reliability.size(), 4U);
  EXPECT_EQ(merge_calibration(prior_calibration(), std::nullopt), prior_calibration());

  Calibration learned;
  learned.reliability = {{"brep", 0.9}, {"ml:tier1", 0.95}};
  learned.totals = {{"brep", 10}};
  learned.corrected = {{"brep", 1}};
  Calibration base = prior_calibration();
  base.totals = {{"brep", 3}, {"ml", 4}};
  const auto merged = merge_calibration(base, learned);
  EXPECT_EQ(merged.reliability.at("brep:coaxial-pair"), 0.7);
  EXPECT_EQ(merged.reliability.at("brep"), 0.9);
  EXPECT_EQ(merged.reliability.at("ml:tier1"), 0.95);
  EXPECT_EQ(merged.totals, (std::map<std::string, std::int64_t>{{"brep", 10}, {"ml", 4}}));
  EXPECT_EQ(merged.corrected, learned.corrected);
  EXPECT_EQ(base.totals.at("brep"), 3);  // arguments unchanged
}

}  // namespace
}  // namespace vantorel::joints

namespace vantorel::joints {
namespace {

TEST(CalibratedConfidence, SourcePrefixes) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"brep:coaxial-pair", "brep"}, {"servo:horn-rides-output", "servo"}, {"a:b:c", "a"},
      {":lead", ""},                {"  brep:x  ", "brep"},              {"multipose", "multipose"},
      {std::nullopt, "default"},    {"", "default"},                     {"   ", ""},
  };
  for (const auto& [source, prefix] : cases) {
    EXPECT_EQ(source_prefix(source), prefix) << source.value_or("<none>");
  }
}

TEST(CalibratedConfidence, FullSourceWinsOverPrefixAndMissingSourceIsDefault) {
  Calibration c;
  c.reliability = {{"brep:coaxial-pair", 0.7}, {"brep", 1.0}};
  EXPECT_EQ(c.rel_for("brep:coaxial-pair"), 0.7);
  EXPECT_EQ(c.rel_for(" brep:coaxial-pair\t"), 0.7);
  EXPECT_EQ(c.rel_for("brep:telescoping"), 1.0);
  EXPECT_EQ(c.rel_for("fastener:fixed"), std::nullopt);

  Calibration d;
  d.reliability = {{"default", 0.5}};
  for (const std::optional<std::string_view> source : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                                                      std::optional<std::string_view>("   ")}) {
    EXPECT_EQ(d.rel_for(source), 0.5);
  }
}

TEST(CalibratedConfidence, FactorsAndCutoffsAtTheDefaultBase) {
  struct Row {
    double rel, factor, cutoff;
  };
  for (const auto& row : std::vector<Row>{{1.0, 1.0, 0.85},
                                          {0.9, 0.95, 0.89},
                                          {0.7, 0.85, 0.97},
                                          {0.6, 0.8, 0.99},
                                          {0.45, 0.725, 0.99},
                                          {0.0, 0.5, 0.99}}) {
    Calibration c;
    c.reliability = {{"src", row.rel}};
    EXPECT_NEAR(c.adjust("src:x", 0.8), 0.8 * row.factor, 1e-12) << row.rel;
    EXPECT_NEAR(c.gate_threshold_for("src:x", 0.85), row.cutoff, 1e-12) << row.rel;
    EXPECT_EQ(c.gate_threshold_for("src:x", 1.2), 0.99);  // the cap holds above it too
  }
  // Without an entry the inputs come back untouched, even above the cap.
  Calibration c;
  c.reliability = {{"src", 0.0}};
  EXPECT_EQ(c.adjust("other", 0.73), 0.73);
  EXPECT_EQ(c.gate_threshold_for("other", 1.2), 1.2);
}

TEST(CalibratedConfidence, BuiltInPriorAtTheGate) {
  const auto prior = prior_calibration();
  EXPECT_NEAR(prior.gate_threshold_for("brep:coaxial-pair", 0.85), 0.97, 1e-12);
  EXPECT_NEAR(prior.adjust("brep:coaxial-pair", 0.9), 0.765, 1e-12);
  EXPECT_EQ(prior.gate_threshold_for("ml:tier1", 0.85), 0.99);
  EXPECT_EQ(prior.gate_threshold_for("geometric:whole-symmetry", 0.85), 0.99);
  EXPECT_EQ(prior.gate_threshold_for("geometric:local-circularity", 0.85), 0.85);
  EXPECT_EQ(prior.suggested_gate_threshold(0.85), 0.99);
}

TEST(CalibratedConfidence, SuggestedCutoffUsesTheUpperMedian) {
  const std::vector<std::pair<std::vector<double>, double>> cases = {
      {{0.2, 0.4, 0.6, 0.8}, 0.99}, {{0.9, 1.0}, 0.85}, {{1.0, 0.9, 0.95}, 0.87}, {{}, 0.85}};
  for (const auto& [values, expected] : cases) {
    Calibration c;
    for (std::size_t i = 0; i < values.size(); ++i) c.reliability["s" + std::to_string(i)] = values[i];
    EXPECT_NEAR(c.suggested_gate_threshold(0.85), expected, 1e-12) << values.size();
  }
}

TEST(CalibratedConfidence, ApplyRewritesOnlyChangedJointsInPlace) {
  Calibration c;
  c.reliability = {{"ml", 0.6}, {"brep", 1.0}, {"tiny", 1.0 - 2e-9}};
  Joints joints(4);
  joints[0].source = "ml:tier1";
  joints[0].confidence = 0.9;
  joints[1].source = "brep:coaxial-pair";
  joints[1].confidence = 0.9;
  joints[2].source = "fastener:fixed";
  joints[2].confidence = 0.9;
  joints[3].source = "tiny";
  joints[3].confidence = 0.9;  // changes by 9e-10, not written
  EXPECT_EQ(apply_calibration(joints, c), 1);
  EXPECT_NEAR(joints[0].confidence, 0.72, 1e-12);
  EXPECT_EQ(joints[1].confidence, 0.9);
  EXPECT_EQ(joints[2].confidence, 0.9);
  EXPECT_EQ(joints[3].confidence, 0.9);
  Joints none;
  EXPECT_EQ(apply_calibration(none, c), 0);
  EXPECT_EQ(apply_calibration(joints, Calibration{}), 0);
}

}  // namespace
}  // namespace vantorel::joints

namespace vantorel::joints {
namespace {

// One conversions record with `n` joints of `source`.
std::string conversion_line(const std::string& source, int n) {
  Json joints = Json::array();
  for (int i = 0; i < n; ++i) joints.push_back({{"child", "c" + std::to_string(i)}, {"source", source}});
  return Json{{"record_id", "r"}, {"inferred_joints", joints}}.dump() + "\n";
}

std::string correction_line(const Json& changes, const std::optional<std::string>& source) {
  Json correction = {{"changes", changes}};
  if (source) correction["inferred_source"] = *source;
  return Json{{"corrections", Json::array({correction})}}.dump() + "\n";
}

TEST(LearnedCalibration, NoLogsGiveAnEmptyCalibration) {
  test_support::TempDir dir;
  EXPECT_EQ(compute_calibration(dir.path() / "none.jsonl", dir.path()), Calibration{});
}

TEST(LearnedCalibration, ReliabilityPerPrefixFromTheFloorOnAndClamped) {
  test_support::TempDir dir;
  const Json kind = {{"kind", {{"from", "fixed"}, {"to", "fixed"}}}};
  const Json both = {{"kind", {{"from", "a"}, {"to", "b"}}}, {"axis", {{"from", 1}, {"to", 2}}}};
  std::string conversions = conversion_line("brep:coaxial-pair", 5) + "   \n" + conversion_line("brep:other", 3) +
                            conversion_line("ml:tier1", 7) + conversion_line("geometric:x", 8) +
                            R"({"inferred_joints": [{"child": "a"}, {"source": null}, {"source": ""}]})" "\n" +
                            R"({"record_id": "empty"})" "\n" + conversion_line("default", 5) +
                            R"({"inferred_joints": [{"source": "brep:cut)";  // a line still being written
  std::string corrections = correction_line(kind, "brep:coaxial-pair") + correction_line(both, "brep:x") +
                            correction_line({{"limits", 1}, {"actuated", 1}, {"parent", 1}}, "brep:y") +
                            correction_line({{"axis", 1}}, "ml:tier1") + correction_line({{"kind", 1}}, std::nullopt) +
                            correction_line({{"kind", 1}}, "") + correction_line({{"axis", 1}}, "servo:horn") +
                            R"({"record_id": "no corrections"})" "\n" + "not json\n";
  for (int i = 0; i < 10; ++i) corrections += correction_line({{"axis", 1}}, "geometric:x");
  const auto c = compute_calibration(dir.write("conv.jsonl", conversions), dir.write("corr.jsonl", corrections));
  EXPECT_EQ(c.totals, (std::map<std::string, std::int64_t>{{"brep", 8}, {"ml", 7}, {"geometric", 8}, {"default", 8}}));
  EXPECT_EQ(c.corrected, (std::map<std::string, std::int64_t>{
                             {"brep", 2}, {"ml", 1}, {"default", 2}, {"servo", 1}, {"geometric", 10}}));
  EXPECT_EQ(c.reliability, (std::map<std::string, double>{{"brep", 0.75}, {"geometric", 0.0}, {"default", 0.75}}));
  EXPECT_EQ(count_totals_in_log_order(dir.path() / "conv.jsonl"),
            (CountList{{"brep", 8}, {"ml", 7}, {"geometric", 8}, {"default", 8}}));
}

// The logger writes values JSON cannot hold (a joint without limits has NaN
// bounds) as Python does; such a record still counts.
TEST(LearnedCalibration, RecordsHoldingNaNCount) {
  test_support::TempDir dir;
  const std::string corrections =
      R"({"record_id": "r", "corrections": [{"child": "a", "changes": {"limits": {"from": [NaN, NaN], "to": [0.0, 1.0]},)"
      R"( "kind": {"from": "fixed", "to": "revolute"}}, "inferred_source": "brep:coaxial-pair"}]})"
      "\n"
      R"({"record_id": "s", "corrections": [{"child": "b", "changes": {"axis": {"from": [Infinity, 0, -Infinity],)"
      R"( "to": [0, 0, 1]}}, "inferred_source": "ml:tier1"}]})"
      "\n";
  EXPECT_EQ(count_corrected(dir.write("corr.jsonl", corrections)),
            (std::map<std::string, std::int64_t>{{"brep", 1}, {"ml", 1}}));
}

TEST(LearnedCalibration, MisShapedRecordsAndUndecodableLogsFail) {
  test_support::TempDir dir;
  const auto none = dir.path() / "none.jsonl";
  const std::vector<std::string> bad_conversions = {
      "[1]\n", R"({"inferred_joints": {"source": "x"}})" "\n", R"({"inferred_joints": [3]})" "\n",
      R"({"inferred_joints": [{"source": 4}]})" "\n", R"({"inferred_joints": null})" "\n", "{\"a\": \"\xFF\"}\n"};
  int i = 0;
  for (const auto& text : bad_conversions) {
    EXPECT_THROW(compute_calibration(dir.write("c" + std::to_string(i++) + ".jsonl", text), none), std::runtime_error)
        << text;
  }
  EXPECT_THROW(compute_calibration(none, dir.write("k.jsonl", R"({"corrections": [{"changes": ["kind"]}]})")),
               std::runtime_error);
}

}  // namespace
}  // namespace vantorel::joints
