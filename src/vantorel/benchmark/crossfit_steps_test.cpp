/*
 * Runs two of the cross-fit steps and checks what comes out of them. The layout tests build small
 * robot folders in a temporary directory, call `lay_out_folds`, and read back the plan, training
 * roots and robot lists it left on disk, or check that a refused run left nothing. The last test
 * needs no files: it hands `crossfit_left_out` a plan and score files built in memory and compares
 * the answer whole. Each layout makes its own temporary directory, so no run sees another's
 * output.
 */
#include "vantorel/benchmark/crossfit_steps.h"

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/corpus/discovery.h"
#include "vantorel/util/files.h"

namespace vantorel::benchmark {
namespace {

namespace fs = std::filesystem;

// Lists one level of `dir`. Each entry must be a real directory entry and not a link; the check is
// an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
std::set<std::string> folder_names(const fs::path& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    EXPECT_FALSE(e.is_symlink()) << e.path();
    names.insert(e.path().filename().string());
  }
  return names;
}

TEST(CrossfitCommand, EachFoldTrainsOnTheOtherFoldsFoldersOnly) {
  const test_support::TempDir tmp;
  for (const char* robot : {"a", "b", "c", "d"}) {
    tmp.write(std::string("robots/") + robot + "/" + robot + ".urdf",
              std::string("<robot name=\"") + robot + "\"><link name=\"l\"/></robot>\n");
  }
  // A folder of the second shared folder, to show that training roots gather folders from both
  // under the first one's name.
  tmp.write("corpus/e/e.urdf", "<robot name=\"e\"><link name=\"l\"/></robot>\n");
  // The one licence on record: without it no fold would hold a robot to score and the layout would
  // throw.
  tmp.write("robots/a/README.md", "license: MIT\n");
  // A link from one description folder into another: never followed into
  // a training root, where it could bring a held-out robot's file.
  fs::create_symlink(tmp.path() / "robots" / "b" / "b.urdf", tmp.path() / "robots" / "a" / "b_copy.urdf");
  const fs::path run = tmp.path() / "run";
  std::ostringstream out, err;
  ASSERT_EQ(lay_out_folds({.run_dir = run, .k = 2, .folders = {tmp.path() / "robots", tmp.path() / "corpus"}}, out, err),
            run / "folds.json")
      << err.str();
  const std::optional<Json> plan = util::read_json_file(run / "folds.json");
  ASSERT_TRUE(plan);
  std::set<std::string> seen;
  for (int fold = 0; fold < 2; ++fold) {
    std::set<std::string> own;
    for (const Json& member : plan->at("folds").at(fold)) {
      const std::string key = member.at("key").get<std::string>();
      // Plan keys carry the shared folder ("robots/a") while a training root holds bare names
      // ("a"), so the part up to the slash is dropped. This works because no name occurs in both
      // shared folders.
      own.insert(key.substr(key.find('/') + 1));
      EXPECT_TRUE(seen.insert(key).second) << key << " in two folds";
    }
    // The root is named after the first shared folder.
    const fs::path root = run / ("fold" + std::to_string(fold)) / "train" / "robots";
    const std::set<std::string> links = folder_names(root);
    // Together with the disjointness check below, the sum makes the root the exact complement of
    // the fold: with two folders held out, three must be linked.
    EXPECT_EQ(links.size() + own.size(), 5u);
    for (const std::string& name : own) EXPECT_FALSE(links.contains(name)) << name;
    // The table builders' walk finds every other folder's URDF, and only those.
    std::set<std::string> urdfs;
    for (const fs::path& urdf : corpus::find_urdf_files(root)) urdfs.insert(urdf.stem().string());
    // Folder names can stand in for URDF stems since each URDF is named after its folder. A
    // followed link would add the stem "b_copy" and break the equality.
    std::set<std::string> expected(links.begin(), links.end());
    EXPECT_EQ(urdfs, expected);
    EXPECT_TRUE(fs::exists(run / ("fold" + std::to_string(fold)) / "robots.txt"));
  }
  // No key was seen twice, so five keys mean every folder landed in exactly one fold.
  EXPECT_EQ(seen.size(), 5u);
}

// Folds with no robot to score are refused before anything is written,
// saying what the descriptions lack; one robot of a licence on record is
// enough to lay them out.
TEST(CrossfitCommand, FoldsWithNoRobotToScoreAreRefused) {
  struct Case {
    const char* readme;  // a's README.md, or nullptr
    bool laid_out;
  };
  // Only a ever gets a README; b and c have no licence in any case, so the outcome rests on a's
  // alone.
  const Case cases[] = {{nullptr, false}, {"license: Proprietary\n", false}, {"license: BSD-3-Clause\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readme ? c.readme : "no README");
    const test_support::TempDir tmp;
    for (const char* robot : {"a", "b", "c"}) {
      tmp.write(std::string("mine/") + robot + "/urdf/" + robot + ".urdf",
                std::string("<robot name=\"") + robot + "\"><link name=\"l\"/></robot>\n");
    }
    if (c.readme != nullptr) tmp.write("mine/a/README.md", c.readme);
    const fs::path run = tmp.path() / "run";
    std::ostringstream out, err;
    if (c.laid_out) {
      ASSERT_EQ(lay_out_folds({.run_dir = run, .k = 2, .folders = {tmp.path() / "mine"}}, out, err), run / "folds.json");
      std::string listed;
      // The two lists are joined because the test doesn't fix which fold a falls in; the exact
      // text also shows that b and c are listed in neither.
      for (int fold = 0; fold < 2; ++fold) listed += util::read_text_file(run / ("fold" + std::to_string(fold)) / "robots.txt");
      EXPECT_EQ(listed, "a/a\n");
      continue;
    }
    // Caught by hand instead of with EXPECT_THROW so that the message can be checked too.
    try {
      lay_out_folds({.run_dir = run, .k = 2, .folders = {tmp.path() / "mine"}}, out, err);
      ADD_FAILURE() << "folds with no robot to score were laid out";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("no fold holds a robot to score: none of the 3 robot description(s) in the "
                                           "folders has a permissive licence on record"),
                std::string::npos)
          << e.what();
    }
    // The run folder itself must not exist, not merely be empty.
    EXPECT_FALSE(fs::exists(run));
  }
}

// Every folder and robot the scores lack, per mode, with why: a robot the
// runner skipped, a folder of meshes only, one whose robots' licences keep
// them out, one the catalogue lists nothing of.
TEST(CrossfitCommand, TheProvenanceNamesEveryFolderAndRobotLeftOut) {
  const auto folder = [](const char* key, Json robots, Json extra = Json::object()) {
    Json member{{"key", key}, {"robots", std::move(robots)}, {"urdfs", 1}};
    // `extra` is merged last, so it can override the default of one URDF, as the meshes-only
    // folder does with 0.
    member.update(extra);
    return member;
  };
  const Json plan{{"k", 2},
                  {"folds", Json::array({Json::array({folder("corpus/a", {"a1", "a2"}, {{"package_refs", {"m"}}}),
                                                      folder("corpus/m", Json::array(), {{"urdfs", 0}})}),
                                         Json::array({folder("corpus/s", {"s1"}),
                                                      folder("corpus/g", Json::array(), {{"not_permissive", {"g1"}}}),
                                                      folder("corpus/e", Json::array())})})}};
  const auto scores = [](const char* mode, Json names, Json skipped) {
    Json robots = Json::array();
    for (const Json& name : names) robots.push_back(Json{{"name", name}});
    return Json{{"mode", mode}, {"robots", std::move(robots)}, {"skipped", std::move(skipped)}};
  };
  // By links every listed robot is scored; by bodies only a1 is, with s1 skipped for a reason and
  // a2 in neither list.
  const std::vector<Json> docs = {
      scores("links", {"a1", "a2", "s1"}, Json::array()),
      scores("bodies", {"a1"}, Json::array({Json{{"robot", "s1"}, {"reason", "inference failed: no parts"}}}))};
  const Json out = crossfit_left_out(plan, docs);
  const char* kNoDescription = "holds no robot description of its own: meshes that corpus/a uses";
  // Arrays compare in order: folders as the plan lists them, and within a folder the modes as the
  // score files come. Only s differs between modes, being scored by links, so it has a single
  // entry, whose reason is prefixed with the robot's name.
  const Json folders = Json::array({
      Json{{"folder", "corpus/m"}, {"mode", "links"}, {"reason", kNoDescription}},
      Json{{"folder", "corpus/m"}, {"mode", "bodies"}, {"reason", kNoDescription}},
      Json{{"folder", "corpus/s"}, {"mode", "bodies"}, {"reason", "s1: inference failed: no parts"}},
      Json{{"folder", "corpus/g"}, {"mode", "links"}, {"reason", "no robot of a permissive licence"}},
      Json{{"folder", "corpus/g"}, {"mode", "bodies"}, {"reason", "no robot of a permissive licence"}},
      Json{{"folder", "corpus/e"}, {"mode", "links"}, {"reason", "no robot of it in the catalogue"}},
      Json{{"folder", "corpus/e"}, {"mode", "bodies"}, {"reason", "no robot of it in the catalogue"}},
  });
  EXPECT_EQ(out.at("folders"), folders);
  // a keeps its folder with a1 scored, but a2 is named.
  const Json robots = Json::array({
      Json{{"robot", "a2"}, {"folder", "corpus/a"}, {"mode", "bodies"}, {"reason", "not scored"}},
      Json{{"robot", "s1"}, {"folder", "corpus/s"}, {"mode", "bodies"}, {"reason", "inference failed: no parts"}},
  });
  // g1 is absent here: a robot held back by its licence shows only through its folder's entry.
  EXPECT_EQ(out.at("robots"), robots);
}

}  // namespace
}  // namespace vantorel::benchmark
