// The staged retrain over a scripted retrain and scorers that read a model
// file's text as its score: due rule, failures that change nothing, the
// per-kind promotion rule, the frozen validation set and the lock.
#include "vantorel/flywheel/staged_retrain.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support/test_support.h"
#include "test_support/tier1_examples.h"
#include "vantorel/flywheel/examples.h"
#include "vantorel/flywheel/staged_retrain_fixtures_test.h"
#include "vantorel/ml/boosted_trees.h"
#include "vantorel/ml/train.h"
#include "vantorel/util/files.h"
#include "vantorel/util/jsonl.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"

namespace vantorel::flywheel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::kNow;
using testing::StagedRetrain;

TEST_F(StagedRetrain, NotDueTouchesNothing) {
  corrections(3);
  ml::RetrainState state;
  state.last_run = kNow - 86400.0 * 2;
  state.corrections_consumed = 0;
  ml::save_state(state, options_.state_path);
  const auto before = util::tree_entries(dir_.path());
  const RetrainResult r = run_retrain(options_, seams_);
  EXPECT_EQ(util::json_dumps(r.to_json()),
            "{\"ran\": false, \"reason\": \"only 3 new correction(s); 2d old \\u2014 not due\", \"promoted\": false, "
            "\"old_score\": null, \"new_score\": null, \"n_models\": 0, \"error\": \"\"}");
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(util::tree_entries(dir_.path()), before);
}

TEST_F(StagedRetrain, FailedRetrainLeavesStateAndLiveModelsByteIdentical) {
  corrections(30);
  ml::RetrainState state;
  state.last_run = kNow - 86400.0;
  state.corrections_consumed = 1;
  ml::save_state(state, options_.state_path);
  live("joint_type.joblib", "0.5");
  staged_ = {{"joint_type.joblib", "0.9"}, {"metrics.json", "{}"}};
  const std::string state_before = util::read_text_file(options_.state_path);
  struct Case {
    const char* name;
    std::function<void()> script;
    const char* error;
  };
  const Case cases[] = {
      {"status 2", [this] { status_ = 2; }, "retrain rc=2"},
      {"status 1 (a step failed)", [this] { status_ = 1; }, "retrain rc=1"},
      {"throws", [this] { status_ = 0; during_ = [] { throw std::runtime_error("out of disk"); }; }, "out of disk"},
      {"a step rejected its arguments", [this] { during_ = [] { throw ChainExit{2}; }; }, "retrain rc=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    during_ = nullptr;
    c.script();
    const RetrainResult r = run_retrain(options_, seams_);
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(r.promoted);
    EXPECT_EQ(util::read_text_file(options_.state_path), state_before);
    EXPECT_EQ(live_text("joint_type.joblib"), "0.5");
    EXPECT_FALSE(fs::exists(options_.out / "models" / "metrics.json"));
  }
}

TEST_F(StagedRetrain, RegressionRuleOnTheFrozenSet) {
  struct Case {
    const char* name;
    std::optional<std::string> live_score;
    std::string staged_score;
    bool promoted;
  };
  const Case cases[] = {
      {"equal", "0.8", "0.8", true},
      {"one millionth lower", "0.8", "0.799999", true},
      {"1e-5 lower", "0.8", "0.79999", false},
      {"higher", "0.5", "0.75", true},
      {"no live model", std::nullopt, "0.1", true},
      {"live model that cannot be scored", "broken", "0.1", true},
      {"staged model that cannot be scored", "0.5", "broken", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() / "out");
    fs::remove_all(dir_.path() / "dataset");
    corrections(7);
    if (c.live_score) live("joint_type.joblib", *c.live_score);
    staged_ = {{"joint_type.joblib", c.staged_score}, {"joint_axis.joblib", "axis"}, {"metrics.json", "{}"}};
    const RetrainResult r = run_retrain(options_, seams_);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.reason, "never trained; 7 corrections available");
    EXPECT_EQ(r.promoted, c.promoted);
    EXPECT_EQ(r.n_models, c.promoted ? 3 : 0);
    if (c.live_score) {
      EXPECT_EQ(live_text("joint_type.joblib"), c.promoted ? c.staged_score : *c.live_score);
    }
    const ml::RetrainState s = ml::load_state(options_.state_path);
    EXPECT_EQ(s.last_run, kNow);
    EXPECT_EQ(s.corrections_consumed, c.promoted ? 7 : 0);
    ASSERT_EQ(s.history.size(), 1u);
    EXPECT_EQ(s.history[0]["promoted"], c.promoted);
    EXPECT_EQ(s.history[0]["corrections"], 7);
    EXPECT_EQ(s.history[0]["reason"], r.reason);
    if (c.promoted && r.new_score) {
      EXPECT_EQ(s.score, *r.new_score);
    } else if (!c.promoted) {
      EXPECT_TRUE(s.score.is_null());
    }
  }
}

// The chain reads the whole log on every run, but the due rule counts only
// corrections past the consumed mark: one that made no row and were counted
// consumed would never make a retrain due again, however often its source
// came back. Only those that can never make a row are consumed unused, and
// the run says so.
TEST_F(StagedRetrain, CorrectionsThatMadeNoRowStayUnconsumed) {
  dir_.write("sources/arm.glb", "mesh");
  dir_.write("sources/leg.glb", "mesh");
  const test_support::ScopedEnv roots(SOURCES_ENV, (dir_.path() / "sources").string());
  auto record = [](const std::string& source, const char* robot) {
    return "{\"robot_name\": \"" + std::string(robot) + "\", \"source_input\": \"" + source +
           "\", \"corrections\": [{\"parent\": \"base\", \"child\": \"link1\", \"changes\": {}}]}\n";
  };
  dir_.write("dataset/corrections.jsonl",
             record((dir_.path() / "sources/arm.glb").string(), "arm") +  // makes a row
                 record((dir_.path() / "sources/leg.glb").string(), "leg") +  // gives its joint no more
                 record("/nowhere/gone.glb", "gone") +                       // not inside a source root
                 record("https://host/web.glb", "web") +                     // never loaded
                 "{\"source_input\": \"sources/arm.glb\", \"corrections\": []}\n"
                 "{\"source_input\": \"cut off\n");
  during_ = [this] {
    util::write_text_file(staging_dir(options_.out) / "correction_examples.jsonl",
                          "{\"robot\": \"arm\", \"source\": \"human:correction\", \"parent\": \"base\", \"child\": "
                          "\"link1\", \"features\": {}, \"type\": \"revolute\", \"axis_canonical\": \"+Z\"}\n");
  };
  staged_ = {{"joint_type.joblib", "0.9"}, {"metrics.json", "{}"}};
  options_.min_new = 2;
  const RetrainResult first = run_retrain(options_, seams_);
  ASSERT_EQ(first.error, "");
  EXPECT_TRUE(first.promoted);
  EXPECT_EQ(ml::load_state(options_.state_path).corrections_consumed, 4);
  const std::vector<std::string> said = {
      "2 correction record(s) made no training row and stay unconsumed for the next retrain: 1 whose source "
      "did not load or no longer gives its corrected joints, 1 whose source is not found inside the working "
      "directory or VANTOREL_FLYWHEEL_SOURCES",
      "3 correction record(s) can never make a training row and are dropped: 1 with a web address for a "
      "source, 1 with nothing corrected, 1 line that is no JSON record"};
  for (const std::string& line : said) {
    EXPECT_NE(std::find(first.warnings.begin(), first.warnings.end(), line), first.warnings.end()) << line;
  }

  // The two left over make no retrain due on their own, however long it has
  // been (a source gone for good would make every check due); new
  // corrections do, and a run that turns the two into rows consumes them.
  EXPECT_EQ(ml::load_state(options_.state_path).corrections_waiting, 2);
  EXPECT_FALSE(retrain_due(options_, seams_).due);
  ml::RetrainState stale = ml::load_state(options_.state_path);
  stale.last_run -= 365 * 86400.0;
  EXPECT_FALSE(ml::should_retrain(stale, 6, ml::DueRule{}).first);
  const std::string again = record((dir_.path() / "sources/arm.glb").string(), "arm");
  util::write_text_file(options_.corrections_path, util::read_text_file(options_.corrections_path) + again + again);
  EXPECT_EQ(retrain_due(options_, seams_).reason, "2 new corrections (>= 2)");
  during_ = [this] {
    std::string rows;
    for (const char* robot : {"arm", "leg", "gone", "arm", "arm"}) {
      rows += "{\"robot\": \"" + std::string(robot) + "\", \"parent\": \"base\", \"child\": \"link1\"}\n";
    }
    util::write_text_file(staging_dir(options_.out) / "correction_examples.jsonl", rows);
  };
  const RetrainResult second = run_retrain(options_, seams_);
  ASSERT_EQ(second.error, "");
  EXPECT_EQ(ml::load_state(options_.state_path).corrections_consumed, 8);
  EXPECT_EQ(ml::load_state(options_.state_path).corrections_waiting, 0);
  EXPECT_FALSE(retrain_due(options_, seams_).due);
}

// Corrections logged while a retrain runs are the next retrain's: the chain
// reads the log as it stood when the run began (up to its last whole line,
// a line being appended left out), and the run consumes just that, so they
// are counted new once, never trained on and counted again, nor held as
// waiting ones that made no row.
TEST_F(StagedRetrain, CorrectionsLoggedWhileItRunsAreNewForTheNextOne) {
  corrections(30);
  const std::string half = "{\"record_id\": \"late\", ";
  util::append_text(options_.corrections_path, half);
  staged_ = {{"joint_type.joblib", "0.5"}};
  during_ = [this] {
    std::string read;
    for (int i = 0; i < 30; ++i) read += "{}\n";
    EXPECT_EQ(util::read_text_file(calls_.back()[6]), read);
    std::string more = "\"corrections\": []}\n";
    for (int i = 0; i < 4; ++i) more += "{}\n";
    util::append_text(options_.corrections_path, more);
  };
  const RetrainResult r = run_retrain(options_, seams_);
  ASSERT_EQ(r.error, "");
  ASSERT_TRUE(r.promoted);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0][6], (staging_dir(options_.out) / CORRECTIONS_READ).string());
  EXPECT_EQ(ml::count_corrections(calls_[0][6]), 30);
  const ml::RetrainState state = ml::load_state(options_.state_path);
  EXPECT_EQ(state.corrections_consumed, 30);
  EXPECT_EQ(state.corrections_waiting, 0);
  options_.min_new = 5;
  EXPECT_EQ(retrain_due(options_, seams_).reason, "5 new corrections (>= 5)");
}

TEST_F(StagedRetrain, WorseSegmentationStaysOutWhileBetterGraphNetworkGoesIn) {
  corrections(30);
  live("joint_gnn.pt", "0.5");
  live("gnn_metrics.json", "old gnn");
  live("segment_gnn.pt", "0.9");
  live("segment_metrics.json", "old seg");
  live("joint_type.joblib", "0.7");
  staged_ = {{"joint_gnn.pt", "0.6"},    {"gnn_metrics.json", "new gnn"}, {"segment_gnn.pt", "0.8"},
             {"segment_metrics.json", "new seg"}, {"joint_type.joblib", "0.2"},
             {RETRAIN_PROVENANCE_FILE, "fitted on"}};
  const RetrainResult r = run_retrain(options_, seams_);
  EXPECT_TRUE(r.promoted);
  EXPECT_EQ(r.n_models, 2);
  // What the promoted network was fitted on goes live with it.
  EXPECT_EQ(live_text(RETRAIN_PROVENANCE_FILE), "fitted on");
  EXPECT_EQ(r.old_score, 0.5) << "the graph network's score heads the result";
  EXPECT_EQ(r.new_score, 0.6);
  EXPECT_EQ(live_text("joint_gnn.pt"), "0.6");
  EXPECT_EQ(live_text("gnn_metrics.json"), "new gnn");
  EXPECT_EQ(live_text("segment_gnn.pt"), "0.9");
  EXPECT_EQ(live_text("segment_metrics.json"), "old seg");
  EXPECT_EQ(live_text("joint_type.joblib"), "0.7");
  EXPECT_EQ(r.kind_lines, (std::vector<std::string>{"tier-1: live 0.7 staged 0.2 -> kept",
                                                     "graph network: live 0.5 staged 0.6 -> promoted",
                                                     "segmentation network: live 0.9 staged 0.8 -> kept"}));
}

TEST_F(StagedRetrain, ArgumentListStagingFolderAndLeftovers) {
  corrections(30);
  options_.out = dir_.path() / "out" / "corpus/";
  options_.retrain_argv = {"--skip-tier2"};
  dir_.write("out/corpus_staging/models/segment_gnn.pt", "0.99");  // an earlier run's leftover
  staged_ = {{"joint_type.joblib", "0.5"}};
  const RetrainResult r = run_retrain(options_, seams_);
  ASSERT_EQ(calls_.size(), 1u);
  const fs::path staging = dir_.path() / "out" / "corpus_staging";
  const fs::path train_root = staging / "roots" / "train" / "corpus";
  EXPECT_EQ(calls_[0], (std::vector<std::string>{"--datasets", train_root.string(), "--out", staging.string(),
                                                 "--with-corrections", "--corrections",
                                                 (staging / CORRECTIONS_READ).string(), "--skip-tier2"}));
  EXPECT_EQ(r.n_models, 1);
  EXPECT_FALSE(fs::exists(options_.out / "models" / "segment_gnn.pt"));
}

TEST_F(StagedRetrain, FrozenValidationSetIsKeptAndChecked) {
  corrections(30);
  staged_ = {{"joint_type.joblib", "0.5"}};
  ASSERT_EQ(run_retrain(options_, seams_).error, "");
  const fs::path set_file = dir_.path() / "dataset" / "validation_set.json";
  const Json doc = util::json_loads(util::read_text_file(set_file));
  EXPECT_EQ(doc["schema"], VALIDATION_SET_SCHEMA);
  const auto held = doc["folders"].get<std::vector<std::string>>();
  ASSERT_EQ(held.size(), 2u) << "fold 0 of five over ten folders";
  const fs::path roots = dir_.path() / "out" / "corpus_staging" / "roots";
  for (int i = 0; i < 10; ++i) {
    const std::string name = "robot" + std::to_string(i);
    const bool is_held = std::find(held.begin(), held.end(), name) != held.end();
    SCOPED_TRACE(name);
    EXPECT_EQ(fs::exists(roots / "train" / "corpus" / name / "urdf" / (name + ".urdf")), !is_held);
    EXPECT_EQ(fs::exists(roots / "validation" / "corpus" / name / "urdf" / (name + ".urdf")), is_held);
  }
  // More folders later: the set stays as it was.
  dir_.write("corpus/robot10/urdf/robot10.urdf", "<robot name=\"robot10\"/>");
  corrections(60);
  ASSERT_EQ(run_retrain(options_, seams_).error, "");
  EXPECT_EQ(util::json_loads(util::read_text_file(set_file))["folders"], doc["folders"]);
  // A listed folder gone: the run fails before any retrain.
  fs::remove_all(dir_.path() / "corpus" / held[0]);
  corrections(90);
  const RetrainResult r = run_retrain(options_, seams_);
  EXPECT_NE(r.error.find("validation folder " + held[0] + " is gone"), std::string::npos) << r.error;
  EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(StagedRetrain, FirstPromotionKeepsShippedModelsItDoesNotReplace) {
  corrections(30);
  dir_.write("shipped/joint_type.joblib", "0.7");
  dir_.write("shipped/joint_pointnet.pt", "0.6");
  dir_.write("shipped/pointnet_metrics.json", "shipped pn");
  staged_ = {{"joint_type.joblib", "0.65"}, {"joint_gnn.pt", "0.4"}};
  RetrainResult r = run_retrain(options_, seams_);
  EXPECT_EQ(r.old_score, std::nullopt) << "no live graph network: the headline is the graph network's staged score";
  EXPECT_EQ(r.new_score, 0.4);
  EXPECT_EQ(r.n_models, 1) << "the tier-1 model scores below the shipped one";
  EXPECT_EQ(live_text("joint_gnn.pt"), "0.4");
  EXPECT_EQ(live_text("joint_type.joblib"), "0.7");
  EXPECT_EQ(live_text("joint_pointnet.pt"), "0.6");
  EXPECT_EQ(live_text("pointnet_metrics.json"), "shipped pn");
}

TEST_F(StagedRetrain, KindWithoutScorerNeverReplacesALiveModel) {
  seams_.scorers[1] = nullptr;
  corrections(30);
  staged_ = {{"joint_pointnet.pt", "new"}};
  EXPECT_EQ(run_retrain(options_, seams_).n_models, 1) << "nothing live of its kind";
  staged_ = {{"joint_pointnet.pt", "newer"}};
  corrections(60);
  EXPECT_EQ(run_retrain(options_, seams_).n_models, 0);
  EXPECT_EQ(live_text("joint_pointnet.pt"), "new");
}

TEST_F(StagedRetrain, SecondRunOnOneStateFileFailsAtOnce) {
  corrections(30);
  staged_ = {{"joint_type.joblib", "0.5"}};
  RetrainResult inner;
  during_ = [&] {
    during_ = nullptr;
    inner = run_retrain(options_, seams_);
  };
  const RetrainResult outer = run_retrain(options_, seams_);
  EXPECT_EQ(outer.error, "");
  EXPECT_FALSE(inner.ran);
  EXPECT_NE(inner.error.find("another retrain is running"), std::string::npos);
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(StagedRetrain, EmptyChainOrTableSeamIsAnError) {
  corrections(30);
  staged_ = {{"joint_type.joblib", "0.5"}};
  const RetrainSeams full = seams_;
  struct Case {
    const char* name;
    std::function<void(RetrainSeams&)> empty;
    const char* error;
  };
  const Case cases[] = {
      {"no retrain and no chain", [](RetrainSeams& s) { s.retrain = nullptr; },
       "no training chain to run (the retrain and chain seams are empty)"},
      {"no table builder", [](RetrainSeams& s) { s.build_tables = nullptr; },
       "no validation table builder (the build_tables seam is empty)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seams_ = full;
    c.empty(seams_);
    const RetrainResult r = run_retrain(options_, seams_);
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(r.ran);
    EXPECT_FALSE(fs::exists(options_.state_path)) << "nothing touched";
    EXPECT_FALSE(fs::exists(dir_.path() / "out"));
  }
  EXPECT_TRUE(calls_.empty());
}

// The build reads every file below --datasets: an output there (or its
// staging folder beside it) would be read back as input and nest one level
// deeper on every pass, so it is refused before anything is written.
TEST_F(StagedRetrain, AnOutputInsideTheDatasetsIsRefusedBeforeAnythingIsWritten) {
  corrections(30);
  staged_ = {{"joint_type.joblib", "0.5"}};
  const fs::path corpus = options_.datasets;
  const struct {
    const char* what;
    fs::path out;
    bool refused;
  } cases[] = {
      {"below", corpus / "rt", true},
      {"the folder itself", corpus, true},
      {"spelt otherwise", corpus / "robot" / ".." / "rt", true},
      {"beside it", dir_.path() / "out" / "corpus", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    calls_.clear();
    options_.out = c.out;
    const auto before = util::tree_entries(dir_.path());
    const RetrainResult r = run_retrain(options_, seams_);
    if (!c.refused) {
      EXPECT_EQ(r.error, "");
      EXPECT_FALSE(calls_.empty());
      continue;
    }
    EXPECT_EQ(r.error, "--out '" + c.out.string() + "' lies inside --datasets '" + corpus.string() +
                           "': the retrain reads every file there and would read its own output; give --out a "
                           "folder outside it");
    EXPECT_FALSE(r.ran);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(util::tree_entries(dir_.path()), before);
  }
}

// Every staged run trains with the corrections, and the chain would refuse a
// missing log only after the validation tables were built, naming an option
// this command does not have.
TEST_F(StagedRetrain, AMissingCorrectionLogIsRefusedBeforeAnyWorkNamingTheLogOption) {
  staged_ = {{"joint_type.joblib", "0.5"}};
  options_.force = true;
  const auto before = util::tree_entries(dir_.path());
  const RetrainResult r = run_retrain(options_, seams_);
  EXPECT_FALSE(r.ran);
  EXPECT_NE(r.error.find("correction log not found: " + util::pure_path_text(options_.corrections_path)),
            std::string::npos)
      << r.error;
  EXPECT_NE(r.error.find("name the log (--corrections PATH)"), std::string::npos) << r.error;
  EXPECT_EQ(r.error.find("--robot-out"), std::string::npos) << r.error;
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(util::tree_entries(dir_.path()), before);
}

TEST(Tier1Score, TypeAccuracyOnTheValidationTable) {
  if (!ml::boosted_trees_available()) GTEST_SKIP() << "no tree library";
  test_support::TempDir dir;
  const fs::path train_table = dir.write("train/examples.jsonl", test_support::toy_example_table(4));
  std::ostringstream log;
  ml::train(train_table, dir.path() / "trained", log);
  const fs::path models = dir.path() / "trained" / "models";
  // The same separable rows, then with every revolute row relabelled fixed.
  std::string table = test_support::toy_example_table(2);
  dir.write("same/examples.jsonl", table);
  for (std::size_t at; (at = table.find("\"revolute\"")) != std::string::npos;) table.replace(at, 10, "\"fixed\"");
  dir.write("relabelled/examples.jsonl", table);
  EXPECT_EQ(score_tier1(models, dir.path() / "same"), 1.0);
  EXPECT_EQ(score_tier1(models, dir.path() / "relabelled"), 0.75);
  EXPECT_EQ(score_tier1(dir.path() / "none", dir.path() / "same"), std::nullopt);
  EXPECT_EQ(score_tier1(models, dir.path() / "none"), std::nullopt);
}

TEST(StagingDir, SiblingNamedAfterOut) {
  EXPECT_EQ(staging_dir("out/corpus/"), fs::path("out/corpus_staging"));
  EXPECT_EQ(staging_dir("out/corpus"), fs::path("out/corpus_staging"));
  EXPECT_EQ(staging_dir("corpus"), fs::path("corpus_staging"));
}

}  // namespace
}  // namespace vantorel::flywheel
