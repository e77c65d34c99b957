// The training chain over recording fake tools: which steps run with which
// argument lists for each option, how outcomes print, the tier-1 merge.
#include "vantorel/flywheel/retrain_chain.h"

#include <gtest/gtest.h>

#include <sstream>

#include "vantorel/benchmark/in_sample.h"
#include "vantorel/flywheel/retrain_chain_fixtures_test.h"
#include "vantorel/util/files.h"

namespace vantorel::flywheel {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::ChainRun;
using testing::Recorder;
using testing::RetrainChain;

ChainRun chain(const ChainOptions& options, const ChainTools& tools) {
  return testing::capture([&](std::ostream& out, std::ostream& err) { return run_chain(options, tools, out, err); });
}

TEST_F(RetrainChain, FlagCombinationsGiveStepsAndArgumentLists) {
  struct Case {
    const char* name;
    ChainOptions options;
    std::vector<Call> expected;  // only the calls listed are compared, in order
    bool exact;                  // the whole call list
  };
  const Case cases[] = {
      {"datasets alone",
       {.datasets = "D"},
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
       {.datasets = "D", .out = "o/", .epochs = 10, .device = "auto", .skip_build = true, .skip_tier1 = true,
        .with_segments = true},
       {{"train_pointnet", {"--npz", "o/pointclouds.npz", "--out", "o/"}},
        {"train_gnn", {"--graphs", "o/graphs.npz", "--out", "o/", "--epochs", "10", "--device", "auto"}},
        {"train_segment", {"--out", "o/", "--device", "auto"}}},
       true},
      {"segment limit 0 is passed",
       {.datasets = "D", .skip_tier1 = true, .skip_tier2 = true, .skip_tier3 = true, .with_segments = true,
        .segment_limit = 0},
       {{"corpus", {}}, {"examples", {}}, {"pointclouds", {}}, {"graphs", {}}, {"priors", {}},
        {"segments", {"--datasets", "D", "--out", "out/corpus", "--limit", "0"}},
        {"train_segment", {"--out", "out/corpus", "--device", "cpu"}}},
       true},
      {"no segment limit, no --limit",
       {.datasets = "D", .skip_build = true, .skip_tier1 = true, .skip_tier2 = true, .skip_tier3 = true,
        .with_segments = true},
       {{"train_segment", {"--out", "out/corpus", "--device", "cpu"}}},
       true},
      {"empty catalog runs no catalog step",
       {.datasets = "D", .catalog = "", .skip_build = true, .skip_tier1 = true, .skip_tier2 = true, .skip_tier3 = true},
       {},
       true},
      {"catalog on a fresh output",
       {.datasets = "D", .catalog = "cat.json", .skip_tier1 = true, .skip_tier2 = true, .skip_tier3 = true},
       {{"build_catalog", {"--catalog", "cat.json", "--out", "out/corpus_v2", "--permissive-only"}},
        {"train_priors", {"--joints", "out/corpus_v2/joints.jsonl", "--permissive-only"}},
        {"priors", {"--joints", "out/corpus_v2/joints.jsonl", "--permissive-only"}},
        {"corpus", {}}, {"examples", {}}, {"pointclouds", {}}, {"graphs", {}},
        {"priors", {"--joints", "out/corpus/joints.jsonl"}}},
       true},
      {"uploads floor as shortest text",
       {.datasets = "D", .with_uploads = true, .uploads_min_conf = 1, .skip_build = true, .skip_tier2 = true,
        .skip_tier3 = true},
       {{"uploads", {"--corpus", "dataset/upload_corpus.jsonl", "--build", "--out", "out/corpus/upload_examples.jsonl",
                     "--min-confidence", "1.0"}},
        {"train", {"--examples", "out/corpus/examples_all.jsonl", "--out", "out/corpus"}}},
       true},
      {"corrections then uploads",
       {.datasets = "D", .with_corrections = true, .corrections = "c.jsonl", .with_uploads = true,
        .uploads_min_conf = 0.9, .skip_build = true, .skip_tier2 = true, .skip_tier3 = true},
       {{"flywheel", {"--corrections", "c.jsonl", "--build", "--out", "out/corpus/correction_examples.jsonl"}},
        {"uploads", {"--corpus", "dataset/upload_corpus.jsonl", "--build", "--out", "out/corpus/upload_examples.jsonl",
                     "--min-confidence", "0.9"}},
        {"train", {"--examples", "out/corpus/examples_all.jsonl", "--out", "out/corpus"}}},
       true},
  };
  dir_.write("c.jsonl", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    const ChainRun run = chain(c.options, rec.tools());
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(rec.calls.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(rec.calls[i].program, c.expected[i].program);
      if (!c.expected[i].argv.empty()) {
        EXPECT_EQ(rec.calls[i].argv, c.expected[i].argv);
      }
    }
    EXPECT_TRUE(run.out.ends_with("\n[done] retrain complete. Metrics in " +
                                  std::string(c.options.out == "o/" ? "o" : "out/corpus") + "/models\n"));
  }
}

TEST_F(RetrainChain, CatalogLexicalPriorsUseAnEarlierRunsExamples) {
  dir_.write("out/corpus/examples.jsonl", "{}\n");
  Recorder rec;
  chain({.datasets = "D", .catalog = "cat.json", .skip_build = true, .skip_tier1 = true, .skip_tier2 = true,
         .skip_tier3 = true},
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
  const ChainRun run =
      chain({.datasets = "D", .skip_tier2 = true, .skip_tier3 = true, .with_segments = true}, tools);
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
  // The last line says the run did not complete, naming what failed.
  EXPECT_TRUE(run.out.ends_with("\n\n[done] retrain finished with 3 failed step(s): build corpus jsonl, build graphs "
                                "(Tier-3, edge feats), train Segment GNN. Metrics in out/corpus/models\n"))
      << run.out;
  EXPECT_EQ(run.out.find("retrain complete"), std::string::npos);
}

// Corrections asked for that gave no training row (none logged, none whose
// source could be derived again, or a failed build) leave models trained
// without them: the run says so before its last line.
TEST_F(RetrainChain, CorrectionsThatGaveNoRowAreSaid) {
  dir_.write("c.jsonl", "");
  const ChainOptions base = {.datasets = "D", .with_corrections = true, .corrections = "c.jsonl",
                             .skip_build = true, .skip_tier2 = true, .skip_tier3 = true};
  const std::string note =
      "\n[corrections] no correction became a training row: no model was trained on corrections\n";
  const struct {
    const char* name;
    const char* rows;  // the correction rows the build left; nullptr: none
    bool with_corrections;
    bool said;
  } cases[] = {{"no rows file", nullptr, true, true},
               {"an empty rows file", "", true, true},
               {"one row", "{\"a\": 1}\n", true, false},
               {"corrections not asked for", nullptr, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("out/corpus/correction_examples.jsonl");
    if (c.rows != nullptr) dir_.write("out/corpus/correction_examples.jsonl", c.rows);
    ChainOptions options = base;
    options.with_corrections = c.with_corrections;
    Recorder rec;
    const ChainRun run = chain(options, rec.tools());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find(note) != std::string::npos, c.said) << run.out;
    EXPECT_TRUE(run.out.ends_with("\n[done] retrain complete. Metrics in out/corpus/models\n")) << run.out;
  }
}

// Models the chain trained on tables it built from a corpus say which
// folders they were fitted on, as the shipped models' records do, so the
// benchmark marks a robot of those folders in sample; tables from an earlier
// run, or no model trained, make no record.
TEST_F(RetrainChain, ModelsTrainedOnACorpusRecordItsFolders) {
  dir_.write("corpus/b_arm/urdf/b.urdf", "<robot name='b'/>");
  dir_.write("corpus/a_hand/a.urdf", "<robot name='a'/>");
  dir_.write("corpus/README.md", "not a robot");
  const fs::path models = dir_.path() / "out" / "corpus" / "models";
  struct Case {
    const char* name;
    ChainOptions options;
    bool trains;
    bool recorded;
  };
  const Case cases[] = {
      {"built and trained", {.datasets = "corpus", .skip_tier2 = true, .skip_tier3 = true}, true, true},
      {"tables of an earlier run", {.datasets = "corpus", .skip_build = true}, true, false},
      {"nothing trained", {.datasets = "corpus"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models);
    Recorder rec;
    ChainTools tools = rec.tools();
    if (c.trains) {
      tools.train = [&](std::span<const std::string>, std::ostream&, std::ostream&) {
        fs::create_directories(models);
        util::write_text_file(models / "joint_type.joblib", "{}");
        return 0;
      };
    }
    ASSERT_EQ(chain(c.options, tools).status, 0);
    const fs::path record = models / RETRAIN_PROVENANCE_FILE;
    ASSERT_EQ(fs::exists(record), c.recorded);
    if (!c.recorded) continue;
    const Json doc = Json::parse(util::read_text_file(record));
    EXPECT_EQ(doc["models"], Json::parse(R"(["joint_type.joblib"])"));
    EXPECT_EQ(doc["corpus"], "corpus");
    EXPECT_EQ(doc["corpus_folders"], Json::parse(R"(["a_hand", "b_arm"])"));
    // As the benchmark reads it.
    EXPECT_EQ(benchmark::training_folders(models), (std::set<std::string>{"a_hand", "b_arm"}));
  }
}

TEST_F(RetrainChain, StepRejectingItsArgumentsEndsTheRun) {
  Recorder rec;
  rec.status["examples"] = 2;
  const ChainRun run = chain({.datasets = "D"}, rec.tools());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(run.out.find("[done]"), std::string::npos);
  EXPECT_NE(run.err.find("usage: examples"), std::string::npos);
}

// The builders read every file below --datasets: an output folder there
// would be read back as input and nest one level deeper every step.
TEST_F(RetrainChain, AnOutputFolderInsideTheDatasetsIsRefusedBeforeAnyStep) {
  fs::create_directories("d/robot");
  fs::create_symlink(fs::absolute("d"), "linked");
  const struct {
    const char* what;
    ChainOptions options;
    std::string refusal;  // empty: the chain runs
  } cases[] = {
      {"below", {.datasets = "d", .out = "d/rt"}, "--out 'd/rt' lies inside --datasets 'd'"},
      {"the folder itself", {.datasets = "d", .out = "d"}, "--out 'd' lies inside --datasets 'd'"},
      {"spelt otherwise", {.datasets = "d/", .out = "./d/robot/../rt/"}, "--out './d/robot/../rt/' lies inside"},
      {"through a link", {.datasets = "d", .out = "linked/rt"}, "--out 'linked/rt' lies inside"},
      {"the catalog's corpus", {.datasets = "d", .catalog = "cat.json", .catalog_out = "d/v2"},
       "--catalog-out 'd/v2' lies inside --datasets 'd'"},
      {"a sibling of a like name", {.datasets = "d", .out = "dd/rt"}, ""},
      {"beside it", {.datasets = "d", .out = "out/corpus"}, ""},
      {"no build step reads the datasets", {.datasets = "d", .out = "d/rt", .skip_build = true}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder rec;
    const ChainRun run = chain(c.options, rec.tools());
    if (c.refusal.empty()) {
      EXPECT_FALSE(rec.calls.empty());
      EXPECT_EQ(run.err.find("lies inside"), std::string::npos) << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("error: " + c.refusal)) << run.err;
    EXPECT_NE(run.err.find("would read its own output"), std::string::npos) << run.err;
  }
}

TEST_F(RetrainChain, MergeConcatenatesExistingSourcesOnly) {
  dir_.write("c.jsonl", "");
  const ChainOptions base = {.datasets = "D", .with_corrections = true, .corrections = "c.jsonl",
                             .skip_build = true, .skip_tier2 = true, .skip_tier3 = true};
  {
    SCOPED_TRACE("correction step failed and left no file, no examples either");
    Recorder rec;
    rec.status["flywheel"] = 1;
    const ChainRun run = chain(base, rec.tools());
    EXPECT_NE(run.out.find("\n[corrections] 0 correction record(s), 0 joint edit(s)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  -> merged Tier-1 examples (1 extra source(s)) -> out/corpus/examples_all.jsonl\n"),
              std::string::npos);
    EXPECT_EQ(util::read_text_file("out/corpus/examples_all.jsonl"), "");
    EXPECT_EQ(rec.calls.back().argv[1], "out/corpus/examples_all.jsonl");
  }
  {
    SCOPED_TRACE("base and uploads, no line break inserted");
    dir_.write("out/corpus/examples.jsonl", "{\"a\": 1}\n{\"b\"");
    dir_.write("out/corpus/upload_examples.jsonl", ": 2}\n");
    ChainOptions options = base;
    options.with_uploads = true;
    Recorder rec;
    const ChainRun run = chain(options, rec.tools());
    EXPECT_NE(run.out.find("\n[uploads] 0 file(s), 0 joint row(s), 0 high-confidence\n"), std::string::npos);
    EXPECT_NE(run.out.find("(2 extra source(s))"), std::string::npos);
    EXPECT_EQ(util::read_text_file("out/corpus/examples_all.jsonl"), "{\"a\": 1}\n{\"b\": 2}\n");
  }
  {
    SCOPED_TRACE("an output folder that does not exist: the merge is skipped");
    ChainOptions options = base;
    options.out = "fresh";
    Recorder rec;
    const ChainRun run = chain(options, rec.tools());
    EXPECT_NE(run.out.find("  -> merge skipped: "), std::string::npos);
    EXPECT_EQ(rec.calls.back().argv[1], "fresh/examples.jsonl");
  }
}

}  // namespace
}  // namespace vantorel::flywheel
