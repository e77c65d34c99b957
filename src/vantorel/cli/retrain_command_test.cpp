// The training chain over recording fake tools: which steps run with which
// argument lists for each option, how outcomes print, the tier-1 merge.
#include "vantorel/cli/retrain_command.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

struct Call {
  std::string program;
  std::vector<std::string> argv;
};

// Fake tools that record each call and answer a scripted status (0 unless
// set), throw, or reject their arguments as a parser would.
struct Recorder {
  std::vector<Call> calls;
  std::map<std::string, int> status;
  std::map<std::string, std::string> throws;

  ToolMain tool(const std::string& program) {
    return [this, program](std::span<const std::string> argv, std::ostream&, std::ostream& err) {
      calls.push_back({program, {argv.begin(), argv.end()}});
      if (auto it = throws.find(program); it != throws.end()) throw std::runtime_error(it->second);
      const int rc = status.count(program) ? status[program] : 0;
      if (rc == 2) err << "usage: " << program << " [-h]\n" << program << ": error: unrecognized arguments\n";
      return rc;
    };
  }
  ChainTools tools() {
    ChainTools t;
    t.build_catalog = tool("build_catalog");
    t.train_priors = tool("train_priors");
    t.priors = tool("priors");
    t.corpus = tool("corpus");
    t.examples = tool("examples");
    t.pointclouds = tool("pointclouds");
    t.graphs = tool("graphs");
    t.flywheel = tool("flywheel");
    t.uploads = tool("uploads");
    t.train = tool("train");
    t.train_pointnet = tool("train_pointnet");
    t.train_gnn = tool("train_gnn");
    t.segments = tool("segments");
    t.train_segment = tool("train_segment");
    return t;
  }
};

struct ChainRun {
  int status;
  std::string out;
  std::string err;
};

ChainRun chain(const std::vector<std::string>& argv, const ChainTools& tools) {
  std::ostringstream out, err;
  const int status = retrain_main(argv, out, err, tools);
  return {status, out.str(), err.str()};
}

class RetrainChain : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  test_support::ScopedCwd cwd_{dir_.path()};
  // The output folder the build steps would have made.
  bool made_ = fs::create_directories(dir_.path() / "out" / "corpus");
};

TEST_F(RetrainChain, FlagCombinationsGiveStepsAndArgumentLists) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    V argv;
    std::vector<Call> expected;  // only the calls listed are compared, in order
    bool exact;                  // the whole call list
  };
  const Case cases[] = {
      {"datasets alone",
       {"--datasets", "D"},
       {{"corpus", {"--datasets", "D", "--out", "out/corpus"}},
        {"examples", {"--datasets", "D", "--out", "out/corpus"}},
        {"pointclouds", {"--datasets", "D", "--out", "out/corpus"}},
        {"graphs", {"--datasets", "D", "--out", "out/corpus"}},
        {"priors", {"--joints", "out/corpus/joints.jsonl"}},
        {"train", {"--examples", "out/corpus/examples.jsonl", "--out", "out/corpus"}},
        {"train_pointnet", {"--npz", "out/corpus/pointclouds.npz", "--out", "out/corpus"}},
        {"train_gnn", {"--graphs", "out/corpus/graphs.npz", "--out", "out/corpus", "--epochs", "250", "--device", "cpu"}}},
       true},
      {"epochs and device reach the networks only",
       {"--datasets", "D", "--out", "o/", "--skip-build", "--skip-tier1", "--epochs", "10", "--device", "auto",
        "--with-segments"},
       {{"train_pointnet", {"--npz", "o/pointclouds.npz", "--out", "o/"}},
        {"train_gnn", {"--graphs", "o/graphs.npz", "--out", "o/", "--epochs", "10", "--device", "auto"}},
        {"train_segment", {"--out", "o/", "--device", "auto"}}},
       true},
      {"segment limit 0 is passed",
       {"--datasets", "D", "--skip-tier1", "--skip-tier2", "--skip-tier3", "--with-segments", "--segment-limit", "0"},
       {{"corpus", {}}, {"examples", {}}, {"pointclouds", {}}, {"graphs", {}}, {"priors", {}},
        {"segments", {"--datasets", "D", "--out", "out/corpus", "--limit", "0"}},
        {"train_segment", {"--out", "out/corpus", "--device", "cpu"}}},
       true},
      {"no segment limit, no --limit",
       {"--datasets", "D", "--skip-build", "--skip-tier1", "--skip-tier2", "--skip-tier3", "--with-segments"},
       {{"train_segment", {"--out", "out/corpus", "--device", "cpu"}}},
       true},
      {"empty catalog runs no catalog step",
       {"--datasets", "D", "--catalog", "", "--skip-build", "--skip-tier1", "--skip-tier2", "--skip-tier3"},
       {},
       true},
      {"catalog on a fresh output",
       {"--datasets", "D", "--catalog", "cat.json", "--skip-tier1", "--skip-tier2", "--skip-tier3"},
       {{"build_catalog", {"--catalog", "cat.json", "--out", "out/corpus_v2", "--permissive-only"}},
        {"train_priors", {"--joints", "out/corpus_v2/joints.jsonl", "--permissive-only"}},
        {"priors", {"--joints", "out/corpus_v2/joints.jsonl", "--permissive-only"}},
        {"corpus", {}}, {"examples", {}}, {"pointclouds", {}}, {"graphs", {}},
        {"priors", {"--joints", "out/corpus/joints.jsonl"}}},
       true},
      {"uploads floor as shortest text",
       {"--datasets", "D", "--skip-build", "--skip-tier2", "--skip-tier3", "--with-uploads", "--uploads-min-conf", "1"},
       {{"uploads", {"--corpus", "dataset/upload_corpus.jsonl", "--build", "--out", "out/corpus/upload_examples.jsonl",
                     "--min-confidence", "1.0"}},
        {"train", {"--examples", "out/corpus/examples_all.jsonl", "--out", "out/corpus"}}},
       true},
      {"corrections then uploads",
       {"--datasets", "D", "--skip-build", "--skip-tier2", "--skip-tier3", "--with-corrections", "--corrections", "c.jsonl",
        "--with-uploads", "--uploads-min-conf", "0.9"},
       {{"flywheel", {"--corrections", "c.jsonl", "--build", "--out", "out/corpus/correction_examples.jsonl"}},
        {"uploads", {"--corpus", "dataset/upload_corpus.jsonl", "--build", "--out", "out/corpus/upload_examples.jsonl",
                     "--min-confidence", "0.9"}},
        {"train", {"--examples", "out/corpus/examples_all.jsonl", "--out", "out/corpus"}}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    const ChainRun run = chain(c.argv, rec.tools());
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(rec.calls.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(rec.calls[i].program, c.expected[i].program);
      if (!c.expected[i].argv.empty()) {
        EXPECT_EQ(rec.calls[i].argv, c.expected[i].argv);
      }
    }
    EXPECT_TRUE(run.out.ends_with("\n[done] retrain complete. Metrics in " +
                                  std::string(c.argv.size() > 3 && c.argv[2] == "--out" ? "o" : "out/corpus") +
                                  "/models\n"));
  }
}

TEST_F(RetrainChain, CatalogLexicalPriorsUseAnEarlierRunsExamples) {
  dir_.write("out/corpus/examples.jsonl", "{}\n");
  Recorder rec;
  chain({"--datasets", "D", "--catalog", "cat.json", "--skip-build", "--skip-tier1", "--skip-tier2", "--skip-tier3"},
        rec.tools());
  ASSERT_EQ(rec.calls.size(), 3u);
  EXPECT_EQ(rec.calls[2].argv, (std::vector<std::string>{"--joints", "out/corpus_v2/joints.jsonl", "--permissive-only",
                                                         "--shapes-from", "out/corpus/examples.jsonl"}));
}

TEST_F(RetrainChain, OutcomesPrintAndEveryStepStillRuns) {
  Recorder rec;
  rec.status["corpus"] = 1;
  rec.throws["graphs"] = "graphs file broken";
  ChainTools tools = rec.tools();
  tools.train_segment = nullptr;
  const ChainRun run = chain({"--datasets", "D", "--with-segments", "--skip-tier2", "--skip-tier3"}, tools);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(rec.calls.size(), 7u);
  EXPECT_NE(run.out.find("\n=== build corpus jsonl ===\n  argv: --datasets D --out out/corpus\n  -> FAILED (rc=1)\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("\n=== build examples (Tier-1) ===\n  argv: --datasets D --out out/corpus\n  -> OK\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("  -> ERROR: graphs file broken\n"), std::string::npos);
  EXPECT_NE(run.out.find("\n=== train Segment GNN ===\n  argv: --out out/corpus --device cpu\n"
                         "  -> ERROR: vantorel-train-segment is not available in this build\n"),
            std::string::npos);
  EXPECT_TRUE(run.out.ends_with("\n\n[done] retrain complete. Metrics in out/corpus/models\n"));
}

TEST_F(RetrainChain, StepRejectingItsArgumentsEndsTheRun) {
  Recorder rec;
  rec.status["examples"] = 2;
  const ChainRun run = chain({"--datasets", "D"}, rec.tools());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(run.out.find("[done]"), std::string::npos);
  EXPECT_NE(run.err.find("usage: examples"), std::string::npos);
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

TEST_F(RetrainChain, MergeConcatenatesExistingSourcesOnly) {
  const std::vector<std::string> base = {"--datasets", "D", "--skip-build", "--skip-tier2", "--skip-tier3",
                                         "--with-corrections", "--corrections", "none.jsonl"};
  {
    SCOPED_TRACE("correction step failed and left no file, no examples either");
    Recorder rec;
    rec.status["flywheel"] = 1;
    const ChainRun run = chain(base, rec.tools());
    EXPECT_NE(run.out.find("\n[corrections] 0 correction record(s), 0 joint edit(s)"), std::string::npos);
    EXPECT_NE(run.out.find("  -> merged Tier-1 examples (1 extra source(s)) -> out/corpus/examples_all.jsonl\n"),
              std::string::npos);
    EXPECT_EQ(util::read_text_file("out/corpus/examples_all.jsonl"), "");
    EXPECT_EQ(rec.calls.back().argv[1], "out/corpus/examples_all.jsonl");
  }
  {
    SCOPED_TRACE("base and uploads, no line break inserted");
    dir_.write("out/corpus/examples.jsonl", "{\"a\": 1}\n{\"b\"");
    dir_.write("out/corpus/upload_examples.jsonl", ": 2}\n");
    std::vector<std::string> argv = base;
    argv.push_back("--with-uploads");
    Recorder rec;
    const ChainRun run = chain(argv, rec.tools());
    EXPECT_NE(run.out.find("\n[uploads] 0 file(s), 0 joint row(s), 0 high-confidence\n"), std::string::npos);
    EXPECT_NE(run.out.find("(2 extra source(s))"), std::string::npos);
    EXPECT_EQ(util::read_text_file("out/corpus/examples_all.jsonl"), "{\"a\": 1}\n{\"b\": 2}\n");
  }
  {
    SCOPED_TRACE("an output folder that does not exist: the merge is skipped");
    std::vector<std::string> argv = base;
    argv.insert(argv.end(), {"--out", "fresh"});
    Recorder rec;
    const ChainRun run = chain(argv, rec.tools());
    EXPECT_NE(run.out.find("  -> merge skipped: "), std::string::npos);
    EXPECT_EQ(rec.calls.back().argv[1], "fresh/examples.jsonl");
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
