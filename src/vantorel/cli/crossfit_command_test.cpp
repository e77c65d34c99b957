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
  tmp.write("robots/a/README.md", "license: MIT\n");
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

// A fold count the folders cannot fill is refused before anything is
// written: with fewer groups of folders than folds, a fold would be scored
// on no robot.
TEST(CrossfitCommand, FoldsStepRefusesMoreFoldsThanGroups) {
  const test_support::TempDir tmp;
  for (const char* robot : {"a", "b", "c"}) {
    tmp.write(std::string("robots/") + robot + "/" + robot + ".urdf",
              std::string("<robot name=\"") + robot + "\"><link name=\"l\"/></robot>\n");
  }
  tmp.write("robots/a/README.md", "license: MIT\n");
  const struct {
    const char* k;
    int status;
    std::string err;
  } cases[] = {
      {"3", 0, ""},
      {"4", 2,
       "vantorel-crossfit folds: error: argument --k: 4 folds need at least 4 groups of folders kept together, and "
       "the shared folders hold 3: give --k at most 3\n"},
      {"100", 2,
       "vantorel-crossfit folds: error: argument --k: 100 folds need at least 100 groups of folders kept together, "
       "and the shared folders hold 3: give --k at most 3\n"},
      {"1", 2, "vantorel-crossfit folds: error: argument --k: cross-fitting needs at least 2 folds, got 1\n"},
  };
  const auto k_refused = [](int groups) {
    return "vantorel-crossfit folds: error: argument --k: 5 folds need at least 5 groups of folders kept together, "
           "and the shared folders hold " +
           std::to_string(groups) +
           ": no fold count splits them; cross-fitting needs robot folders of at least 2 groups\n";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k);
    const fs::path run = tmp.path() / (std::string("run") + c.k);
    std::ostringstream out, err;
    EXPECT_EQ(crossfit_main(std::vector<std::string>{"folds", "--out", run.string(), "--k", c.k, "--folders",
                                                     (tmp.path() / "robots").string()},
                            out, err),
              c.status);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(fs::exists(run / "folds.json"), c.status == 0);
    if (c.status != 0) {
      EXPECT_EQ(out.str(), "");
    }
  }
  // Below two groups there is no fold count to advise: every one is refused.
  tmp.write("one/a/a.urdf", "<robot name=\"a\"><link name=\"l\"/></robot>\n");
  fs::create_directories(tmp.path() / "none");
  for (const auto& [folder, groups] : {std::pair{"none", 0}, std::pair{"one", 1}}) {
    SCOPED_TRACE(folder);
    std::ostringstream out, err;
    EXPECT_EQ(crossfit_main(std::vector<std::string>{"folds", "--out", (tmp.path() / "run-few").string(), "--folders",
                                                     (tmp.path() / folder).string()},
                            out, err),
              2);
    EXPECT_EQ(err.str(), k_refused(groups));
  }
}

// A score file of robots that were all skipped measured nothing: it is
// written with their reasons, and the step fails as the benchmark does; a
// list of no robot asks for nothing and is still a run.
TEST(CrossfitCommand, ScoreStepFailsWhenNoListedRobotWasScored) {
  const test_support::TempDir tmp;
  tmp.write("robots/a/a.urdf", "<robot name=\"a\"><link name=\"l\"/></robot>\n");
  const struct {
    const char* listed;
    int status;
    std::size_t skipped;
  } cases[] = {{"nosuch\n", 1, 1}, {"nosuch\nother\n", 1, 2}, {"", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    const fs::path list = tmp.write("robots.txt", c.listed);
    const fs::path score = tmp.path() / "score.json";
    fs::remove(score);
    std::ostringstream out, err;
    EXPECT_EQ(crossfit_main(std::vector<std::string>{"score", "--robots-file", list.string(), "--config", "rules",
                                                     "--out", score.string(), "--folders",
                                                     (tmp.path() / "robots").string()},
                            out, err),
              c.status)
        << err.str();
    EXPECT_EQ(err.str().find("no robot was scored") != std::string::npos, c.status != 0) << err.str();
    const std::optional<Json> doc = util::read_json_file(score);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->at("skipped").size(), c.skipped);
    EXPECT_EQ(doc->at("robots").size(), 0u);
  }
}

// A fault of the folders themselves is no fold count's: it is thrown with
// its own cause, naming the path, before anything is written, whatever --k
// was given.
TEST(CrossfitCommand, FoldsStepNamesAFaultOfTheFoldersAsItsOwn) {
  const struct {
    const char* name;
    std::string robot;  // the one description beside robots a and b
    std::string cause;
  } cases[] = {
      {"a folder name that is not UTF-8", "c\xff/c.urdf", "robots/c\uFFFD' is not UTF-8 text"},
      {"a file name that is not UTF-8", "c/c\xff.urdf", "robots/c/c\uFFFD.urdf' is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::TempDir tmp;
    tmp.write("robots/a/a.urdf", "<robot name=\"a\"><link name=\"l\"/></robot>\n");
    tmp.write("robots/b/b.urdf", "<robot name=\"b\"><link name=\"l\"/></robot>\n");
    tmp.write("robots/" + c.robot, "<robot name=\"c\"><link name=\"l\"/></robot>\n");
    const fs::path run = tmp.path() / "run";
    std::ostringstream out, err;
    try {
      crossfit_main(std::vector<std::string>{"folds", "--out", run.string(), "--k", "2", "--folders",
                                             (tmp.path() / "robots").string()},
                    out, err);
      ADD_FAILURE() << "laid out: " << out.str() << err.str();
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
    }
    EXPECT_EQ(err.str().find("--k"), std::string::npos) << err.str();
    EXPECT_FALSE(fs::exists(run));
  }
}

}  // namespace
}  // namespace vantorel::cli
