#include "vantorel/cli/crossfit_command.h"

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

// The fold layout itself is tested beside the steps (benchmark/crossfit_steps_test.cpp).
TEST(CrossfitCommand, AnUnknownStepIsAnArgumentError) {
  std::ostringstream out, err;
  EXPECT_EQ(crossfit_main(std::vector<std::string>{"train"}, out, err), 2);
  EXPECT_NE(err.str().find("choose a step"), std::string::npos);
}

// The folds step hands every flag to the layout: the plan records the fold
// count and seed it was given and draws on both shared folders, the first
// naming the training roots.
TEST(CrossfitCommand, FoldsStepTakesItsFlags) {
  const test_support::TempDir tmp;
  for (const char* robot : {"robots/a/a", "robots/b/b", "corpus/c/c"}) {
    const std::string name = fs::path(robot).filename().string();
    tmp.write(std::string(robot) + ".urdf", "<robot name=\"" + name + "\"><link name=\"l\"/></robot>\n");
  }
  const fs::path run = tmp.path() / "run";
  const std::vector<std::string> argv = {"folds", "--out",     run.string(), "--k", "3", "--seed",
                                         "7",     "--folders", (tmp.path() / "robots").string(),
                                         (tmp.path() / "corpus").string()};
  std::ostringstream out, err;
  ASSERT_EQ(crossfit_main(argv, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("Wrote " + (run / "folds.json").generic_string()), std::string::npos) << out.str();
  const std::optional<Json> plan = util::read_json_file(run / "folds.json");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->at("k"), 3);
  EXPECT_EQ(plan->at("seed"), 7);
  ASSERT_EQ(plan->at("folds").size(), 3u);
  std::set<std::string> keys;
  for (const Json& fold : plan->at("folds")) {
    for (const Json& member : fold) keys.insert(member.at("key").get<std::string>());
  }
  EXPECT_EQ(keys, (std::set<std::string>{"robots/a", "robots/b", "corpus/c"}));
  EXPECT_TRUE(fs::is_directory(run / "fold0" / "train" / "robots"));

  std::ostringstream out2, err2;
  EXPECT_EQ(crossfit_main(std::vector<std::string>{"folds", "--k", "3"}, out2, err2), 2);
  EXPECT_NE(err2.str().find("--out"), std::string::npos) << err2.str();
}

}  // namespace
}  // namespace vantorel::cli
