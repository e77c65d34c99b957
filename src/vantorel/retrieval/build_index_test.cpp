#include "vantorel/retrieval/build_index.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support/measured_run.h"
#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::retrieval {
namespace {

namespace fs = std::filesystem;

std::string lines(const std::vector<Json>& rows) {
  std::string text;
  for (const Json& r : rows) text += util::json_dumps(r) + "\n";
  return text;
}

Json robot(const std::string& name, Json extra = Json::object()) {
  Json r = {{"robot", name},
            {"repo", name + "_description"},
            {"license_class", "permissive"},
            {"robot_class", "arm"},
            {"dof", {{"movable", 2}, {"revolute", 2}, {"prismatic", 0}, {"continuous", 0}}},
            {"joint_type_hist", {{"revolute", 2}, {"fixed", 1}}},
            {"tokens", {"base", "chassis", "wheel", "world"}}};
  for (auto& [key, value] : extra.items()) r[key] = value;
  return r;
}

Json revolute(const std::string& name, Json lower, Json upper, const std::string& type = "revolute") {
  return Json{{"robot", name}, {"type", type}, {"limit", {{"lower", lower}, {"upper", upper}}}};
}

TEST(RobotIndexMedian, MiddleOrMeanOfTheMiddleRounded) {
  EXPECT_EQ(median({0.5, 6.28318, 3.14159}), 3.1416);
  EXPECT_EQ(median({4, 1, 3, 2}), 2.5);
  EXPECT_EQ(median({2}), 2.0);
  EXPECT_EQ(median({}), std::nullopt);
  // Rounded on the stored value: 0.00015 is stored below the half, 0.00025
  // above it.
  EXPECT_EQ(median({0.00015}), 0.0001);
  EXPECT_EQ(median({0.00025}), 0.0003);
}

TEST(RobotIndex, RowsCarryTheCorpusSignatureAndTheirSpanMedian) {
  test_support::TempDir tmp;
  Json many = Json::array();
  for (char c = 'a'; c < 'a' + 30 / 2; ++c) many.push_back(std::string("t") + c), many.push_back(std::string("u") + c);
  const fs::path robots = tmp.write(
      "robots.jsonl",
      lines({robot("arm"), robot("arm", {{"repo", "fork"}}),
             Json{{"license_class", "permissive"}, {"tokens", nullptr}},  // nothing but the licence
             robot("many", {{"tokens", many}}), robot("kept_out", {{"license_class", "unknown"}}),
             [] { Json r = robot("no_class"); r.erase("license_class"); return r; }(),
             robot("rover", {{"license_class", "nonpermissive"}})}) +
          "\n   \n");
  const fs::path joints = tmp.write(
      "joints.jsonl",
      lines({revolute("arm", 0.0, 0.5), revolute("arm", -3.14159, 3.14159), revolute("arm", 1, 4),
             // none of these adds a span
             revolute("arm", 1.0, 1.0), revolute("arm", "0", 1.0), revolute("arm", true, 2.0),
             revolute("arm", 0.0, 9.0, "continuous"), revolute("arm", 2.0, 1.0), Json{{"robot", "arm"}, {"type", "revolute"}},
             Json{{"robot", "arm"}, {"type", "revolute"}, {"limit", {{"upper", 1.0}}}},
             Json{{"robot", "arm"}, {"type", "revolute"}, {"limit", nullptr}},
             // a nameless joint joins the nameless robot
             Json{{"type", "revolute"}, {"limit", {{"lower", -1}, {"upper", 1}}}},
             revolute("only_in_joints", 0.0, 1.0)}));

  const Json index = build_index(robots, joints);
  EXPECT_EQ(index.at("version"), 1);
  EXPECT_EQ(index.at("n_robots"), 4);
  const Json& rows = index.at("robots");
  ASSERT_EQ(rows.size(), 4u);
  // Every value copied but the class, tokens less the generic words; spans
  // 0.5, 6.28318 and 3 give 3.0, and both rows of the name share it. The
  // joint lines name no repository, so no row has a tree: no joints, class
  // "other" (the words' "wheel" is no class a jointless body can be).
  EXPECT_EQ(util::json_dumps(rows[0]),
            R"({"robot": "arm", "repo": "arm_description", "robot_class": "other", "dof": {"movable": 2, "revolute": 2, )"
            R"("prismatic": 0, "continuous": 0}, "type_hist": {"revolute": 2, "fixed": 1}, "tokens": ["chassis", )"
            R"("wheel"], "rev_span_median": 3.0})");
  EXPECT_EQ(rows[1].at("repo"), "fork");
  EXPECT_EQ(rows[1].at("rev_span_median"), 3.0);
  EXPECT_EQ(util::json_dumps(rows[2]),
            R"({"robot": null, "repo": null, "robot_class": "other", "dof": {}, "type_hist": {}, "tokens": [], )"
            R"("rev_span_median": 2.0})");
  EXPECT_EQ(rows[3].at("tokens").size(), 24u);
  EXPECT_EQ(rows[3].at("tokens").front(), "ta");
  EXPECT_EQ(rows[3].at("rev_span_median"), nullptr);

  // Every licence class, rows without one included.
  EXPECT_EQ(build_index(robots, joints, false).at("n_robots"), 7);
  // No joints table, or a missing one: every median is null.
  for (const auto& none : {std::optional<fs::path>(), std::optional<fs::path>(tmp.path() / "gone.jsonl")}) {
    EXPECT_EQ(build_index(robots, none).at("robots").at(0).at("rev_span_median"), nullptr);
  }
  EXPECT_EQ(build_index(tmp.write("blank.jsonl", "\n  \n"), joints).dump(), R"({"version":1,"n_robots":0,"robots":[]})");
}

TEST(RobotIndex, ClassComesFromTheJointTreeOfTheSameRobotAndRepository) {
  test_support::TempDir tmp;
  // Both rows say "arm", as a name-based classifier says for a humanoid whose
  // links are r_arm and l_arm; the joints table holds a humanoid tree for one
  // repository and a six-joint chain for the other.
  const fs::path robots = tmp.write(
      "robots.jsonl", lines({robot("jvrc", {{"repo", "humanoids"}, {"tokens", {"arm", "leg", "jvrc"}}}),
                             robot("jvrc", {{"repo", "arms"}, {"tokens", {"arm", "jvrc"}}})}));
  std::vector<Json> joint_lines;
  const auto chain = [&](const std::string& repo, const std::string& from, const std::string& name, int n) {
    std::string at = from;
    for (int i = 1; i <= n; ++i) {
      const std::string link = name + std::to_string(i);
      joint_lines.push_back(Json{{"robot", "jvrc"}, {"repo", repo}, {"type", "revolute"}, {"parent", at}, {"child", link}});
      at = link;
    }
    return at;
  };
  chain("humanoids", "pelvis", "l_leg", 6);
  chain("humanoids", "pelvis", "r_leg", 6);
  const std::string chest = chain("humanoids", "pelvis", "waist", 3);
  chain("humanoids", chest, "l_arm", 7);
  chain("humanoids", chest, "r_arm", 7);
  chain("arms", "base", "link", 6);
  const fs::path joints = tmp.write("joints.jsonl", lines(joint_lines));

  const Json rows = build_index(robots, joints).at("robots");
  EXPECT_EQ(rows.at(0).at("robot_class"), "humanoid");
  EXPECT_EQ(rows.at(1).at("robot_class"), "arm");
  // Without a joints table the robots table's class stands.
  EXPECT_EQ(build_index(robots, std::nullopt).at("robots").at(0).at("robot_class"), "arm");
}

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run(const std::vector<std::string>& argv) {
  std::ostringstream out, err;
  const int status = build_index_main(argv, out, err);
  return {status, out.str(), err.str()};
}

TEST(RobotIndexCommand, TheLaterLicenceFlagWins) {
  test_support::TempDir tmp;
  const std::string robots =
      tmp.write("robots.jsonl", lines({robot("a"), robot("b", {{"license_class", "unknown"}})})).string();
  const std::string out = (tmp.path() / "index.json").string();
  struct Case {
    std::vector<std::string> flags;
    int rows;
  };
  const std::vector<Case> cases = {{{}, 1},
                                   {{"--all-licenses"}, 2},
                                   {{"--all-licenses", "--permissive-only"}, 1},
                                   {{"--permissive-only", "--all-licenses"}, 2},
                                   {{"--all-licenses", "--all-licenses", "--permissive-only", "--all-licenses"}, 2}};
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"--robots", robots, "--joints", "none.jsonl", "--out", out};
    argv.insert(argv.begin() + 2, c.flags.begin(), c.flags.end());
    ASSERT_EQ(run(argv).status, 0);
    EXPECT_EQ(util::json_loads(util::read_text_file(out)).at("n_robots"), c.rows);
  }
  EXPECT_EQ(run({"--robots", robots, "--out", out, "--all-licenses=yes"}).status, 2);
}

TEST(RobotIndexCommand, WritesTheIndexWholeOrNotAtAll) {
  test_support::TempDir tmp;
  const std::string robots = tmp.write("robots.jsonl", lines({robot("M\u00fcller arm", {{"tokens", {"gr\u00fc"}}})})).string();
  const std::string joints = tmp.write("joints.jsonl", lines({revolute("M\u00fcller arm", -1.5, 1.5)})).string();
  const std::string out = (tmp.path() / "new/dir/robot_index.json").string();
  const Outcome ok = run({"--robots", robots, "--joints", joints, "--out", out});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "[build_index] 1 robots -> " + out + "\n");
  // One blank per level, ASCII escapes, a real median, no final line feed;
  // the joint line names no repository, so the row has no tree.
  EXPECT_EQ(util::read_text_file(out), R"({
 "version": 1,
 "n_robots": 1,
 "robots": [
  {
   "robot": "M\u00fcller arm",
   "repo": "M\u00fcller arm_description",
   "robot_class": "other",
   "dof": {
    "movable": 2,
    "revolute": 2,
    "prismatic": 0,
    "continuous": 0
   },
   "type_hist": {
    "revolute": 2,
    "fixed": 1
   },
   "tokens": [
    "gr\u00fc"
   ],
   "rev_span_median": 3.0
  }
 ]
})");
  if (test_support::python3_available()) {
    EXPECT_EQ(test_support::python_json_problem(out), "");
  }

  // A table that cannot be read whole keeps the old index.
  const std::string before = util::read_text_file(out);
  for (const std::string bad : {"{\"robot\": \"a\"\n", "[1, 2]\n", "{\"robot\": \"caf\xe9\"}\n"}) {
    const std::string broken = tmp.write("broken.jsonl", lines({robot("a")}) + bad).string();
    EXPECT_THROW(run({"--robots", broken, "--out", out}), std::runtime_error) << bad;
    EXPECT_EQ(util::read_text_file(out), before);
  }

  // A missing robots table: the message, status 1, nothing written.
  const std::string gone = (tmp.path() / "gone.jsonl").string();
  const std::string untouched = (tmp.path() / "never.json").string();
  const Outcome missing = run({"--robots", gone, "--out", untouched});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "[build_index] robots not found: " + gone + " \u2014 run vantorel-build-catalog first\n");
  EXPECT_FALSE(fs::exists(untouched));
}

// A robot the licence filter drops is named with why, one line each, so a
// robot absent from the index never reads as one the corpus lacks.
TEST(RobotIndexCommand, NamesEachRobotItLeavesOutAndWhy) {
  test_support::TempDir tmp;
  Json nameless = robot("x", {{"license_class", "nonpermissive"}});
  nameless.erase("robot");
  nameless.erase("repo");
  Json classless = robot("d");
  classless.erase("license_class");
  tmp.write("robots.jsonl", lines({robot("a"), robot("b", {{"license_class", "unknown"}}),
                                   robot("c", {{"license_class", nullptr}}), nameless, classless}));
  const std::vector<std::string> left_out = {
      "[build_index] left out b (b_description): licence class 'unknown', not permissive (--all-licenses takes it)\n",
      "[build_index] left out c (c_description): no licence class (--all-licenses takes it)\n",
      "[build_index] left out (unnamed): licence class 'nonpermissive', not permissive (--all-licenses takes it)\n",
      "[build_index] left out d (d_description): no licence class (--all-licenses takes it)\n"};
  struct Case {
    std::vector<std::string> flags;
    std::string out;
  };
  std::string listed;
  for (const std::string& line : left_out) listed += line;
  const std::vector<Case> cases = {{{}, listed + "[build_index] 1 robots -> index.json\n"},
                                   {{"--all-licenses"}, "[build_index] 5 robots -> index.json\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.flags));
    std::vector<std::string> argv = {"--robots", "robots.jsonl", "--joints", "none.jsonl", "--out", "index.json"};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    const test_support::MeasuredRun run = test_support::run_measured("vantorel-build-index", argv, tmp.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
}

}  // namespace
}  // namespace vantorel::retrieval
