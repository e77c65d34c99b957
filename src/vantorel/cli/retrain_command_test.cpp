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

ChainRun chain(const std::vector<std::string>& argv, const ChainTools& tools) {
  return flywheel::testing::capture(
      [&](std::ostream& out, std::ostream& err) { return retrain_main(argv, out, err, tools); });
}

TEST(RetrainCommand, FlagsFillTheChainOptions) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    ChainOptions expected;
  };
  const Case cases[] = {
      {"defaults", {"--datasets", "D"}, {.datasets = "D"}},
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
    ASSERT_TRUE(parsed) << err.str();
    EXPECT_TRUE(*parsed == c.expected);
    EXPECT_EQ(out.str() + err.str(), "");
  }
}

TEST_F(RetrainChain, ChainRejectsBadOptionsBeforeAnyStep) {
  for (const std::vector<std::string>& argv : {std::vector<std::string>{"--out", "x"},
                                              {"--datasets", "D", "--device", "tpu"},
                                              {"--datasets", "D", "--epochs", "x"}}) {
    Recorder rec;
    const ChainRun run = chain(argv, rec.tools());
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_NE(run.err.find("usage: vantorel-retrain"), std::string::npos);
  }
}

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
