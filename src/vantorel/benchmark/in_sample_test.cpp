/*
 * Checks the folder set and the lookups made on it, first with records written to a temporary
 * directory, then with the records under data/models in the source tree.
 */
#include "vantorel/benchmark/in_sample.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace vantorel::benchmark {
namespace {

TEST(InSample, TrainingFoldersComeFromTheProvenanceBesideTheModels) {
  test_support::TempDir dir;
  dir.write("joint_gnn.provenance.json", R"({"model": "joint_gnn.pt", "corpus_folders": ["arm_a", "leg_b"]})");
  dir.write("tier1.provenance.json", R"({"corpus_folders": ["leg_b", "hand_c"]})");
  // Truncated JSON: the parse throws, and the folders of the other two records must still come
  // back.
  dir.write("broken.provenance.json", "{");
  // Has the right key but not the ".provenance.json" suffix, so its folder must stay out.
  dir.write("metrics.json", R"({"corpus_folders": ["not_a_record"]})");
  EXPECT_EQ(training_folders(dir.path()), (std::set<std::string>{"arm_a", "hand_c", "leg_b"}));
  EXPECT_TRUE(training_folders(dir.path() / "missing").empty());

  const InSampleTest test = in_sample_of(training_folders(dir.path()));
  EXPECT_TRUE(test("arm_a/arm"));
  EXPECT_TRUE(test("leg_b"));
  // Folders match whole, not by prefix; in the next line the part looked up is "robots".
  EXPECT_FALSE(test("arm_ab/arm"));
  EXPECT_FALSE(test("robots/arm_a"));
  EXPECT_EQ(in_sample_note(0, 4), "");
}

// The shipped models learned from the corpus alone: every corpus robot is in
// sample for them, no robot of the scored folder is.
TEST(InSample, ShippedModelsWereTrainedOnTheCorpusOnly) {
  const auto folders = training_folders(test_support::source_dir() / "data/models");
  EXPECT_TRUE(folders.count("abb_irb1200_support"));
  for (const char* scored : {"panda_description", "ur_description", "anymal_c_simple_description"}) {
    EXPECT_FALSE(folders.count(scored)) << scored;
  }
}

}  // namespace
}  // namespace vantorel::benchmark
