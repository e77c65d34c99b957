/*
 * Tests the cleaning of limits, the name tokens and the whole catalogue-to-files run. The fixture
 * writes two small robot descriptions, and its helpers compose catalogue records that point at
 * them with extra members added per test. The build tests then compare the returned report with
 * the records put in, and one also compares the written text, so key order and number format are
 * fixed as well as values.
 */
#include "vantorel/dataset/training_corpus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::dataset {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

TEST(CleanLimit, KeepsFiniteSaneNumbersAsReals) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    Json input;
    std::optional<std::string> expected;  // json_dumps of the result
  } cases[] = {
      {nullptr, std::nullopt},
      {Json::object(), std::nullopt},
      {Json{{"lower", -3.14}, {"upper", 3.14}}, R"({"lower": -3.14, "upper": 3.14})"},
      {Json{{"upper", 0}, {"effort", 10}}, R"({"upper": 0.0, "effort": 10.0})"},
      {Json{{"velocity", 2.0}, {"lower", 1.0}, {"other", 5}}, R"({"lower": 1.0, "velocity": 2.0})"},
      {Json{{"lower", 1000000.0}, {"upper", -1000000.0}, {"effort", inf}, {"velocity", std::nan("")}}, std::nullopt},
      {Json{{"lower", "1.0"}, {"upper", nullptr}, {"effort", Json::array({1})}, {"velocity", true}}, std::nullopt},
      {Json{{"effort", 999999.5}}, R"({"effort": 999999.5})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    const auto got = clean_limit(c.input);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      // Comparing the dumped text also checks key order and number form: the integer 0 must come
      // out as 0.0, and lower must precede velocity although it was given second.
      EXPECT_EQ(util::json_dumps(*got), *c.expected);
    }
  }
}

TEST(TokenizeNames, EachNameInTurnRepeatsKept) {
  // Left and link2 leave no token, and the absent and empty names are skipped; the second shoulder
  // comes from the last name.
  EXPECT_EQ(tokenize_names({"Left_Shoulder_Pitch", std::nullopt, "", "shoulder link2"}),
            (std::vector<std::string>{"shoulder", "pitch", "shoulder"}));
}

// The first robot has four joints, three of them of kept types: one with a limit whose effort is
// over the sentinel, one that mimics it, and a fixed one. The universal joint is dropped, which
// leaves the second robot, having no other joint, without rows.
class TrainingCorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.write("r/panda_arm.urdf", R"(<robot name="p">
  <link name="base"/><link name="upper_arm"/><link name="gripper_finger"/><link name="cam"/>
  <joint name="shoulder" type="revolute"><parent link="base"/><child link="upper_arm"/>
    <axis xyz="0 0 1"/><limit lower="-1" upper="1" effort="5e6" velocity="2"/></joint>
  <joint name="slide" type="prismatic"><parent link="upper_arm"/><child link="gripper_finger"/>
    <mimic joint="shoulder" multiplier="2"/></joint>
  <joint name="odd" type="universal"><parent link="base"/><child link="cam"/></joint>
  <joint name="cam_mount" type="fixed"><parent link="base"/><child link="cam"/></joint>
</robot>)");
    tmp_.write("r/only_odd.urdf", R"(<robot name="o"><link name="a"/><link name="b"/>
  <joint name="j" type="universal"><parent link="a"/><child link="b"/></joint></robot>)");
  }

  fs::path catalog(const std::string& records) { return tmp_.write("catalog.json", "[" + records + "]"); }

  std::string rec(const std::string& file, const std::string& extra) {
    return R"({"kind": "robot", "fmt": "urdf", "path": ")" + (tmp_.path() / "r" / file).string() +
           R"(", "repo": "Fr\u00e9d_repo", "source": "src")" + extra + "}";
  }

  TempDir tmp_;
};

TEST_F(TrainingCorpusTest, RowsReportAndSelection) {
  const fs::path cat = catalog(rec("panda_arm.urdf", R"(, "license_class": "permissive")") + ", " +
                               rec("panda_arm.urdf", R"(, "duplicate_of": "x", "license_class": "gpl")") + ", " +
                               rec("panda_arm.urdf", R"(, "needs_xacro_expansion": true)") + ", " +
                               R"({"kind": "object", "path": "nowhere"}, {"path": "nowhere"}, )" +
                               rec("only_odd.urdf", "") + ", " + rec("panda_arm.urdf", ""));
  std::vector<std::vector<std::string>> calls;
  const ClassifyRobot classify = [&](const std::vector<std::string>& tokens, const Dof& dof) {
    calls.push_back(tokens);
    // The same counts are expected at every call, including the retry; the fixed joint is in none
    // of them.
    EXPECT_EQ(dof, (Dof{2, 1, 1, 0}));
    // A confidence of exactly the floor is final; "other" asks again.
    return calls.size() == 1 ? RobotClass{"arm", 0.6} : RobotClass{"other", 0.0};
  };
  const fs::path out = tmp_.path() / "out" / "corpus";
  const CorpusReport report = build_training_corpus(cat, out, false, classify);
  // The first and the last record pass every gate, with three kept joints each. The object record
  // and the one without a kind appear in no counter.
  EXPECT_EQ(report.robots, 2);
  EXPECT_EQ(report.joints, 6);
  EXPECT_EQ(report.skipped_dupes, 1);
  EXPECT_EQ(report.skipped_nonpermissive, 0);
  EXPECT_EQ(report.parse_empty, 1);
  EXPECT_EQ(report.skipped_needs_xacro, 1);
  // One per robot: only the shoulder joint has limits. Its effort of 5e6 is cleaned away, hence
  // the zero below.
  EXPECT_EQ(report.limits_present, 2);
  EXPECT_EQ(report.effort_present, 0);
  EXPECT_EQ(report.velocity_present, 2);
  // The first robot is settled by one call, the second needs two. An ASSERT is used because
  // calls[2] is read further down.
  ASSERT_EQ(calls.size(), 3u);
  // "é" is no letter a-z: it splits "Fréd" into runs too short to keep.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"panda", "arm", "repo"}));
  // The retry appends the kept joints' child and joint names.
  EXPECT_EQ(calls[2], (std::vector<std::string>{"panda", "arm", "repo", "arm", "shoulder", "gripper", "finger",
                                                 "slide", "cam", "cam", "mount"}));

  const std::string robots = util::read_text_file(out / "robots.jsonl");
  const std::string first_robot = robots.substr(0, robots.find('\n'));
  EXPECT_EQ(first_robot,
            R"({"robot": "panda_arm", "repo": "Fr\u00e9d_repo", "source": "src", "path": ")" +
                (tmp_.path() / "r" / "panda_arm.urdf").string() +
                R"(", "fmt": "urdf", "license_class": "permissive", "robot_class": "arm", "class_confidence": 0.6, )"
                R"("n_joints": 3, "dof": {"movable": 2, "revolute": 1, "prismatic": 1, "continuous": 0}, )"
                R"("joint_type_hist": {"revolute": 1, "prismatic": 1, "fixed": 1}, )"
                R"("tokens": ["arm", "cam", "finger", "gripper", "mount", "panda", "repo", "shoulder", )"
                R"("slide"]})");
  // The last record names no licence class, so it falls back to unknown, and its class is the
  // retry's answer.
  EXPECT_NE(robots.find(R"("license_class": "unknown", "robot_class": "other", "class_confidence": 0.0)"),
            std::string::npos);
  const std::string joints = util::read_text_file(out / "joints.jsonl");
  // The limit has no effort key, and the tokens are those of this joint's child and name, not the
  // robot's.
  EXPECT_EQ(joints.substr(0, joints.find('\n')),
            R"({"robot": "panda_arm", "repo": "Fr\u00e9d_repo", "fmt": "urdf", "license_class": "permissive", )"
            R"("robot_class": "arm", "type": "revolute", "parent": "base", "child": "upper_arm", "joint": "shoulder", )"
            R"("axis": [0.0, 0.0, 1.0], "axis_canonical": "+Z", "limit": {"lower": -1.0, "upper": 1.0, )"
            R"("velocity": 2.0}, "mimic": null, "tokens": ["arm", "shoulder"]})");
  EXPECT_TRUE(joints.ends_with("\n"));
  const std::string report_text = util::read_text_file(out / "build_report.json");
  EXPECT_TRUE(report_text.starts_with("{\n  \"robots\": 2,\n"));
  // The two classes stand in the order in which they were first counted.
  EXPECT_NE(report_text.find("\"by_license\": {\n    \"permissive\": 1,\n    \"unknown\": 1\n  },"),
            std::string::npos);
  EXPECT_FALSE(report_text.ends_with("\n"));
}

// An empty text marks nothing: neither a duplicate nor a description that
// still needs expanding.
TEST_F(TrainingCorpusTest, EmptyTextsAreFalse) {
  // The first record must get past the duplicate gate to be refused for its licence, so
  // skipped_dupes 0 with skipped_nonpermissive 1 shows the order of the gates. The second must
  // reach extraction to count as a robot.
  const fs::path cat = catalog(rec("missing.urdf", R"(, "duplicate_of": "", "license_class": "gpl")") + ", " +
                               rec("panda_arm.urdf", R"(, "needs_xacro_expansion": "", "license_class": "permissive")"));
  const CorpusReport report = build_training_corpus(cat, tmp_.path() / "e", true);
  EXPECT_EQ(report.skipped_dupes, 0);
  EXPECT_EQ(report.skipped_nonpermissive, 1);
  EXPECT_EQ(report.robots, 1);
}

TEST_F(TrainingCorpusTest, PermissiveOnlyGatesBeforeExtraction) {
  const fs::path cat = catalog(rec("panda_arm.urdf", R"(, "license_class": "permissive")") + ", " +
                               rec("missing.urdf", R"(, "license_class": "Permissive")") + ", " +
                               rec("missing.urdf", "") + ", " +
                               rec("missing.urdf", R"(, "duplicate_of": "a", "license_class": "gpl")"));
  const CorpusReport report = build_training_corpus(cat, tmp_.path() / "p", true);
  EXPECT_EQ(report.robots, 1);
  // These two are the capitalised "Permissive" and the record without a class. The gpl record is a
  // duplicate and was counted there first. All three name a file that does not exist, and
  // parse_empty stays 0 because extraction is not reached.
  EXPECT_EQ(report.skipped_nonpermissive, 2);
  EXPECT_EQ(report.skipped_dupes, 1);
  EXPECT_EQ(report.parse_empty, 0);
  // The shared classifier is the default: "arm" is one of its keywords.
  EXPECT_EQ(report.by_class.entries.front().first, "arm");
}

TEST_F(TrainingCorpusTest, BadCatalogueTouchesNothing) {
  const fs::path out = tmp_.path() / "never";
  // Three kinds of failure: a byte that is not valid UTF-8, malformed JSON and an absent file.
  // Each must throw before the output folder is created, which the exists check confirms for all
  // three together.
  EXPECT_ANY_THROW(build_training_corpus(tmp_.write("bad.json", "[\xff]"), out));
  EXPECT_ANY_THROW(build_training_corpus(tmp_.write("bad2.json", "{oops"), out));
  EXPECT_ANY_THROW(build_training_corpus(tmp_.path() / "absent.json", out));
  EXPECT_FALSE(fs::exists(out));
  // An empty catalogue still writes empty row files.
  const CorpusReport empty = build_training_corpus(catalog(""), out);
  EXPECT_EQ(empty, CorpusReport{});
  EXPECT_EQ(util::read_text_file(out / "robots.jsonl"), "");
  EXPECT_EQ(util::read_text_file(out / "joints.jsonl"), "");
}

}  // namespace
}  // namespace vantorel::dataset
