#include "vantorel/cli/calibrate_command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/cli/parser.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome calibrate(const std::vector<std::string>& argv) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = calibrate_main(argv, out, err);
  return {status, out.str(), err.str()};
}

// `n` inferred joints of `source`, one conversion record per line.
std::string conversions(const std::vector<std::pair<std::string, int>>& groups) {
  std::string text;
  for (const auto& [source, n] : groups) {
    Json joints = Json::array();
    for (int i = 0; i < n; ++i) joints.push_back({{"child", "c" + std::to_string(i)}, {"source", source}});
    text += Json{{"record_id", "r"}, {"inferred_joints", joints}}.dump() + "\n";
  }
  return text;
}

std::string corrections(const std::string& source, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += Json{{"corrections", {{{"changes", {{"kind", {{"from", "fixed"}, {"to", "revolute"}}}}},
                                   {"inferred_source", source}}}}}.dump() + "\n";
  }
  return text;
}

// A conversions log that is not there is a missing input, not a log of no
// joints: its own message and status 2, nothing written, an earlier file
// kept. One with no joints in it reaches no floor.
TEST(CalibrateCommand, AMissingConversionsLogIsAnErrorAnEmptyOneNoFloor) {
  test_support::TempDir dir;
  const auto out = dir.path() / "dataset" / "calibration.json";
  const Outcome r = calibrate({"--conversions", (dir.path() / "none.jsonl").string(), "--corrections",
                           (dir.path() / "none2.jsonl").string(), "--out", out.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error [input_not_found]: conversions log not found: " + (dir.path() / "none.jsonl").string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(out));

  const auto kept = dir.write("kept.json", "earlier");
  const auto conv = dir.write("conv.jsonl", "");
  const auto corr = dir.write("corr.jsonl", "");
  const Outcome empty = calibrate({"--conversions", conv.string(), "--corrections", corr.string(), "--out", kept.string()});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "No source reached the minimum sample floor; no calibration written.\n  observed totals: {}\n");
  EXPECT_EQ(empty.err, "");
  EXPECT_EQ(util::read_text_file(kept), "earlier");
}

TEST(CalibrateCommand, BelowTheFloorTotalsInLogOrderAndAnEarlierFileKept) {
  test_support::TempDir dir;
  const auto conv = dir.write("conv.jsonl", conversions({{"geometric:x", 3}, {"brep:y", 5}, {"geometric:z", 1}, {"it's:q", 1}}));
  const auto out = dir.write("calibration.json", "earlier");
  const Outcome r = calibrate({"--conversions", conv.string(), "--corrections", (dir.path() / "none").string(), "--out",
                           out.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No source reached the minimum sample floor; no calibration written.\n"
                   "  observed totals: {'geometric': 4, 'brep': 5, \"it's\": 1}\n"
                   "  no corrections log at " + (dir.path() / "none").string() +
                       ": no joint was counted as corrected\n");
  EXPECT_EQ(util::read_text_file(out), "earlier");
}

TEST(CalibrateCommand, ReportLinesAndTheFileWritten) {
  test_support::TempDir dir;
  const auto conv = dir.write(
      "conv.jsonl", conversions({{"ml:tier1", 16}, {"brep:a", 8}, {"default", 8}, {"averyverylongengine:x", 16},
                                 {"\u00e9t\u00e9:x", 8},
                                 {"geometric:q", 16}, {"pattern:z", 7}}));
  const auto corr = dir.write("corr.jsonl", corrections("brep:a", 2) + corrections("ml:tier1", 3) +
                                                corrections("geometric:q", 1) + corrections("pattern:z", 7));
  // A folder that does not exist yet, typed with a step back: shown as typed.
  const std::string out = (dir.path() / "new" / ".." / "fresh" / "cal.json").string();
  const Outcome r = calibrate({"--conversions", conv.string(), "--corrections", corr.string(), "--out", out});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Calibrated 6 source(s) -> " + out + "\n" +
                       "  averyverylongengine reliability=1.000  (0/16 corrected)\n"
                       "  brep           reliability=0.750  (2/8 corrected)\n"
                       "  default        reliability=1.000  (0/8 corrected)\n"
                       "  geometric      reliability=0.938  (1/16 corrected)\n"
                       "  ml             reliability=0.812  (3/16 corrected)\n"
                       "  \u00e9t\u00e9            reliability=1.000  (0/8 corrected)\n");
  const auto saved = util::read_json_file(dir.path() / "fresh" / "cal.json");
  ASSERT_TRUE(saved);
  // Prefixes below the floor stay in the file's totals.
  EXPECT_EQ((*saved)["totals"]["pattern"], 7);
  EXPECT_FALSE((*saved)["reliability"].contains("pattern"));
}

TEST(CalibrateCommand, FailuresAndArgumentErrors) {
  test_support::TempDir dir;
  const auto out = dir.path() / "cal.json";
  const auto bad = dir.write("bad.jsonl", R"({"inferred_joints": [3]})" "\n");
  const Outcome failed = calibrate({"--conversions", bad.string(), "--out", out.string(), "--corrections",
                                (dir.path() / "none").string()});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err.rfind("error: ", 0), 0U) << failed.err;
  EXPECT_FALSE(std::filesystem::exists(out));

  // The target is a folder: the write fails after counting.
  const auto conv = dir.write("conv.jsonl", conversions({{"brep", 8}}));
  std::filesystem::create_directories(dir.path() / "taken");
  const Outcome unwritable = calibrate({"--conversions", conv.string(), "--out", (dir.path() / "taken").string()});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.out, "");

  const Outcome unknown = calibrate({"--bogus", "x"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("usage: vantorel-calibrate"), std::string::npos) << unknown.err;
  EXPECT_NE(unknown.err.find("vantorel-calibrate: error: "), std::string::npos) << unknown.err;
  EXPECT_EQ(calibrate({"--out"}).status, 2);

  const Outcome help = calibrate({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Compute per-source confidence calibration from the flywheel logs."), std::string::npos);
  EXPECT_NE(help.out.find("--corrections CORRECTIONS"), std::string::npos) << help.out;
}

TEST(CalibrateCommand, SubcommandPassesItsThreeValues) {
  test_support::TempDir dir;
  const auto conv = dir.write("conv.jsonl", conversions({{"brep:a", 8}}));
  const auto out = dir.path() / "cal.json";
  testing::internal::CaptureStdout();
  const std::vector<std::string> argv = {"calibrate", "--out", out.string(), "--conversions", conv.string()};
  const int status = cli::main(argv);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  // No corrections log where the default looks: every joint counts as right, and the report says why.
  EXPECT_EQ(printed, "Calibrated 1 source(s) -> " + out.string() +
                         "\n  brep           reliability=1.000  (0/8 corrected)\n"
                         "  no corrections log at dataset/corrections.jsonl: no joint was counted as corrected\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(out));
}

}  // namespace
}  // namespace vantorel::cli
