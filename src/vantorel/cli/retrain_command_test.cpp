// The `vantorel-retrain` command: its flags parsed into the chain's options
// record, argument errors before any step, and the library's tools bound.
#include "vantorel/cli/retrain_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "vantorel/flywheel/retrain_chain_fixtures_test.h"

namespace vantorel::cli {
namespace {

using flywheel::ChainOptions;
using flywheel::ChainTools;
using flywheel::ToolMain;
using flywheel::testing::ChainRun;
using flywheel::testing::Recorder;
using flywheel::testing::RetrainChain;

// Runs the whole command, parsing and chain, with both streams captured. The tools are always
// passed explicitly, so the library's own table is not used by tests that go through here.
ChainRun chain(const std::vector<std::string>& argv, const ChainTools& tools) {
  return flywheel::testing::capture(
      [&](std::ostream& out, std::ostream& err) { return retrain_main(argv, out, err, tools); });
}

// Compares whole records, so a flag that lands in the wrong field shows up as well as one that is
// lost. The expected records name only the fields that differ, and the rest keep their
// ChainOptions defaults; the first case therefore checks the parser's defaults against the
// record's.
TEST(RetrainCommand, FlagsFillTheChainOptions) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    ChainOptions expected;
  };
  // The cases pin down some fine points: --robot-out yields a normalised path and turns
  // corrections on, --corrections alone leaves them off, --out keeps its trailing slash as typed,
  // and a segment limit of 0 is stored rather than taken as unset.
  const Case cases[] = {
      {"defaults", {"--datasets", "D"}, {.datasets = "D"}},
      {"the folder apply wrote the log in",
       {"--datasets", "D", "--robot-out", "./out//arm/"},
       {.datasets = "D", .with_corrections = true, .corrections = "out/arm/dataset/corrections.jsonl"}},
      {"the log itself", {"--datasets", "D", "--corrections", "c.jsonl"}, {.datasets = "D", .corrections = "c.jsonl"}},
      {"every flag",
       {"--datasets", "D", "--out", "o/", "--epochs", "10", "--device", "auto", "--with-corrections", "--corrections",
        "c.jsonl", "--with-uploads", "--uploads", "u.jsonl", "--uploads-min-conf", "0.5", "--catalog", "cat.json",
        "--catalog-out", "v2", "--skip-build", "--skip-tier1", "--skip-tier2", "--skip-tier3", "--with-segments",
        "--segment-limit", "0"},
       {.datasets = "D",
        .out = "o/",
        .epochs = 10,
        .device = "auto",
        .with_corrections = true,
        .corrections = "c.jsonl",
        .with_uploads = true,
        .uploads = "u.jsonl",
        .uploads_min_conf = 0.5,
        .catalog = "cat.json",
        .catalog_out = "v2",
        .skip_build = true,
        .skip_tier1 = true,
        .skip_tier2 = true,
        .skip_tier3 = true,
        .with_segments = true,
        .segment_limit = 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out, err;
    int status = -1;
    const std::optional<ChainOptions> parsed = parse_retrain_options(c.argv, out, err, status);
    // A fatal assertion, because the next line dereferences the optional. It ends the whole test,
    // so the later cases do not run after a failed parse.
    ASSERT_TRUE(parsed) << err.str();
    EXPECT_TRUE(*parsed == c.expected);
    // A successful parse must print nothing on either stream.
    EXPECT_EQ(out.str() + err.str(), "");
  }
}

// Each argument list breaks one rule: a missing required flag, a device outside the choices, a
// non-integer, a negative limit, and two flags naming the log. All must give status 2 and the
// usage text.
TEST_F(RetrainChain, ChainRejectsBadOptionsBeforeAnyStep) {
  for (const std::vector<std::string>& argv : {std::vector<std::string>{"--out", "x"},
                                              {"--datasets", "D", "--device", "tpu"},
                                              {"--datasets", "D", "--epochs", "x"},
                                              {"--datasets", "D", "--with-segments", "--segment-limit", "-1"},
                                              {"--datasets", "D", "--robot-out", "o", "--corrections", "c.jsonl"}}) {
    // A new recorder for each list, so an empty call record speaks for this run alone.
    Recorder rec;
    const ChainRun run = chain(argv, rec.tools());
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_NE(run.err.find("usage: vantorel-retrain"), std::string::npos);
  }
  Recorder rec;
  // The last list is run again to check its message, since the loop looks only for the usage line,
  // which the other errors print too.
  const ChainRun both = chain({"--datasets", "D", "--robot-out", "o", "--corrections", "c.jsonl"}, rec.tools());
  EXPECT_NE(both.err.find("vantorel-retrain: error: give --robot-out or --corrections, not both\n"), std::string::npos)
      << both.err;
}

// The corrections asked for and their log not there: said as the flywheel
// says it, before any step, whichever way the log was named.
TEST_F(RetrainChain, AMissingCorrectionLogIsRefusedBeforeAnyStep) {
  // The tail of the message is spelled out so that the error stream can be compared in full, which
  // also rules out extra output.
  const std::string where =
      " (apply appends its corrections to dataset/corrections.jsonl in the folder it writes the robot to); name that "
      "folder (--robot-out <folder>) or the log (--corrections PATH)\n";
  // The three logs come from three sources: the default in ChainOptions, the path derived from
  // --robot-out, and the path given by --corrections.
  const struct {
    std::vector<std::string> argv;
    std::string log;
  } cases[] = {{{"--with-corrections"}, "dataset/corrections.jsonl"},
               {{"--robot-out", "out/arm"}, "out/arm/dataset/corrections.jsonl"},
               {{"--with-corrections", "--corrections", "logs/c.jsonl"}, "logs/c.jsonl"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    // --datasets is required. Without it the parser would refuse the arguments, also with status
    // 2, and the missing log would never be reached.
    std::vector<std::string> argv = {"--datasets", "D"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    Recorder rec;
    const ChainRun run = chain(argv, rec.tools());
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "error [input_not_found]: correction log not found: " + c.log + where);
  }
  // The log there, the flywheel builds from it.
  dir_.write("out/arm/dataset/corrections.jsonl", "");
  Recorder rec;
  // The skip flags leave the correction build as the only step to record. The log just written is
  // empty, so its presence is enough for the chain to go on, and no --with-corrections is given
  // because --robot-out implies it.
  const ChainRun run = chain({"--datasets", "D", "--robot-out", "out/arm", "--skip-build", "--skip-tier1",
                              "--skip-tier2", "--skip-tier3"},
                             rec.tools());
  EXPECT_EQ(run.status, 0) << run.err;
  // Fatal, because calls[0] is read below and would be out of range if nothing had been recorded.
  ASSERT_EQ(rec.calls.size(), 1u);
  const std::vector<std::string> built = {"--corrections", "out/arm/dataset/corrections.jsonl", "--build", "--out",
                                          "out/corpus/correction_examples.jsonl"};
  EXPECT_EQ(rec.calls[0].argv, built);
}

// Checks only that each entry holds something callable; no tool is run. train_segment is in the
// list, so the test passes only where train_segment_main is linked in.
TEST(RetrainChainTools, EveryBuiltToolIsBound) {
  const ChainTools& t = default_chain_tools();
  for (const ToolMain* main : {&t.build_catalog, &t.train_priors, &t.priors, &t.corpus, &t.examples, &t.pointclouds,
                               &t.graphs, &t.flywheel, &t.uploads, &t.train, &t.train_pointnet, &t.train_gnn,
                               &t.segments, &t.train_segment}) {
    EXPECT_TRUE(static_cast<bool>(*main));
  }
}

}  // namespace
}  // namespace vantorel::cli
