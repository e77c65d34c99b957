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

// A log that is not there is a missing input, not a log of no joints nor
// one of no corrections: its own message and status 2, nothing written, an
// earlier file kept, whichever way the log was named. One with no joints in
// it reaches no floor.
TEST(CalibrateCommand, AMissingLogIsAnErrorAnEmptyOneNoFloor) {
  test_support::TempDir dir;
  test_support::ScopedCwd cwd(dir.path());
  const auto out = dir.path() / "dataset" / "calibration.json";
  dir.write("conv.jsonl", conversions({{"brep:a", 8}}));
  dir.write("found/dataset/conversions.jsonl", conversions({{"brep:a", 8}}));
  const std::string no_conversions = "error [input_not_found]: conversions log not found: ";
  const auto no_corrections = [](const std::string& log, const std::string& folder_usage) {
    return "error [input_not_found]: correction log not found: " + log +
           " (apply appends its corrections to dataset/corrections.jsonl in the folder it writes the robot to); "
           "name that folder (" + folder_usage + ") or the log (--corrections PATH)\n";
  };
  const struct {
    std::vector<std::string> argv;
    std::string err;
  } missing[] = {
      {{"--conversions", "none.jsonl", "--corrections", "none2.jsonl"}, no_conversions + "none.jsonl\n"},
      {{"--conversions", "conv.jsonl", "--corrections", "none2.jsonl"},
       no_corrections("none2.jsonl", "vantorel-calibrate <folder>")},
      {{}, no_conversions + "dataset/conversions.jsonl\n"},
      {{"--conversions", "conv.jsonl"}, no_corrections("dataset/corrections.jsonl", "vantorel-calibrate <folder>")},
      {{"gone/"}, no_conversions + "gone/dataset/conversions.jsonl\n"},
      {{"found"}, no_corrections("found/dataset/corrections.jsonl", "vantorel-calibrate <folder>")},
  };
  for (const auto& c : missing) {
    SCOPED_TRACE(c.argv.empty() ? std::string("no arguments") : c.argv.front());
    const Outcome r = calibrate(c.argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "found" / "dataset" / "calibration.json"));
  }

  const auto kept = dir.write("kept.json", "earlier");
  const auto conv = dir.write("empty.jsonl", "");
  const auto corr = dir.write("corr.jsonl", "");
  const Outcome empty = calibrate({"--conversions", conv.string(), "--corrections", corr.string(), "--out", kept.string()});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "No source reached the minimum sample floor; no calibration written.\n  observed totals: {}\n");
  EXPECT_EQ(empty.err, "");
  EXPECT_EQ(util::read_text_file(kept), "earlier");
}

// The logs convert and apply write in the folder they wrote the robot to,
// read by naming that folder, and the calibration written beside them,
// where a later conversion into the folder reads it.
TEST(CalibrateCommand, TheOutputFolderNamesTheLogsAndTheCalibration) {
  test_support::TempDir dir;
  test_support::ScopedCwd cwd(dir.path());
  dir.write("out/arm/dataset/conversions.jsonl", conversions({{"brep:a", 8}}));
  dir.write("out/arm/dataset/corrections.jsonl", corrections("brep:a", 2));
  const std::string report = "  brep           reliability=0.750  (2/8 corrected)\n";
  const Outcome folder = calibrate({"out/arm"});
  EXPECT_EQ(folder.status, 0) << folder.err;
  EXPECT_EQ(folder.out, "Calibrated 1 source(s) -> out/arm/dataset/calibration.json\n" + report);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "out/arm/dataset/calibration.json"));
  const Outcome elsewhere = calibrate({"./out//arm/", "--out", "cal.json"});
  EXPECT_EQ(elsewhere.out, "Calibrated 1 source(s) -> cal.json\n" + report);

  // The folder and a log of its own are two answers to one question.
  for (const char* flag : {"--conversions", "--corrections"}) {
    SCOPED_TRACE(flag);
    const Outcome both = calibrate({"out/arm", flag, "out/arm/dataset/conversions.jsonl"});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.out, "");
    EXPECT_NE(both.err.find("usage: vantorel-calibrate"), std::string::npos) << both.err;
    EXPECT_NE(both.err.find("vantorel-calibrate: error: give an output folder or --conversions and --corrections, "
                            "not both\n"),
              std::string::npos)
        << both.err;
  }
}

TEST(CalibrateCommand, BelowTheFloorTotalsInLogOrderAndAnEarlierFileKept) {
  test_support::TempDir dir;
  const auto conv = dir.write("conv.jsonl", conversions({{"geometric:x", 3}, {"brep:y", 5}, {"geometric:z", 1}, {"it's:q", 1}}));
  const auto out = dir.write("calibration.json", "earlier");
  const auto corr = dir.write("corr.jsonl", "");
  const Outcome r = calibrate({"--conversions", conv.string(), "--corrections", corr.string(), "--out", out.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No source reached the minimum sample floor; no calibration written.\n"
                   "  observed totals: {'geometric': 4, 'brep': 5, \"it's\": 1}\n");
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
  const auto corr = dir.write("corr.jsonl", "");
  const Outcome failed = calibrate({"--conversions", bad.string(), "--out", out.string(), "--corrections",
                                corr.string()});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err.rfind("error: ", 0), 0U) << failed.err;
  EXPECT_FALSE(std::filesystem::exists(out));

  // The target is a folder: the write fails after counting.
  const auto conv = dir.write("conv.jsonl", conversions({{"brep", 8}}));
  std::filesystem::create_directories(dir.path() / "taken");
  const Outcome unwritable = calibrate({"--conversions", conv.string(), "--corrections", corr.string(), "--out",
                                     (dir.path() / "taken").string()});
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

TEST(CalibrateCommand, SubcommandPassesItsValues) {
  test_support::TempDir dir;
  const auto conv = dir.write("conv.jsonl", conversions({{"brep:a", 8}}));
  const auto corr = dir.write("corr.jsonl", corrections("brep:a", 1));
  const auto out = dir.path() / "cal.json";
  testing::internal::CaptureStdout();
  const std::vector<std::string> argv = {"calibrate", "--out", out.string(), "--conversions", conv.string(),
                                         "--corrections", corr.string()};
  const int status = cli::main(argv);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(printed,
            "Calibrated 1 source(s) -> " + out.string() + "\n  brep           reliability=0.875  (1/8 corrected)\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(out));

  // The output folder, as the program takes it.
  dir.write("arm/dataset/conversions.jsonl", conversions({{"brep:a", 8}}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(cli::main(std::vector<std::string>{"calibrate", (dir.path() / "arm").string()}), 2);
  const std::string refused = testing::internal::GetCapturedStderr();
  EXPECT_NE(refused.find("error [input_not_found]: correction log not found: " +
                         (dir.path() / "arm/dataset/corrections.jsonl").string()),
            std::string::npos)
      << refused;
  EXPECT_NE(refused.find("name that folder (orvanel-urdf calibrate <folder>)"), std::string::npos) << refused;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "arm/dataset/calibration.json"));
}

}  // namespace
}  // namespace vantorel::cli
