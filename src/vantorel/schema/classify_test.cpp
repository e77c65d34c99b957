/*
 * Checks classification and keyword mining by exact results, comparing label and confidence
 * together so that the numbers reflect the vote counts behind them. Many cases run against the
 * default keyword table, so a change to that data can break them with the code untouched. The
 * structural rules are reached by passing no names, or names without a keyword. The mining tests
 * build their own records and don't use the table.
 */
#include "vantorel/schema/classify.h"

#include <gtest/gtest.h>

#include <set>

#include "test_support/test_support.h"
#include "vantorel/joints/motion_prior.h"
#include "vantorel/joints/rotors.h"

namespace vantorel::schema {
namespace {

using models::JointKind;
using Tokens = std::vector<std::string>;

TEST(ClassKeywords, TableHoldsTheNinetyKeywordsInClassOrder) {
  const ClassKeywords& table = class_keywords();
  std::vector<std::string> labels;
  std::size_t total = 0;
  std::set<std::string> distinct;
  for (const auto& [label, words] : table) {
    labels.push_back(label);
    total += words.size();
    for (const auto& w : words) {
      distinct.insert(w);
      // The matchers join words with spaces, so a keyword that held a space could match across two
      // tokens.
      EXPECT_EQ(w.find(' '), std::string::npos) << w;
    }
  }
  // This is the table's own order, which vote lists follow. It differs from CLASS_PRIORITY, which
  // settles ties.
  EXPECT_EQ(labels, (Tokens{"gripper", "arm", "quadruped", "humanoid", "wheeled", "drone", "leg"}));
  EXPECT_EQ(total, 90u);
  // Being equal to the total, this shows that no keyword stands twice. One shared by two classes
  // would give both a vote and narrow the margin.
  EXPECT_EQ(distinct.size(), 90u);
  for (const std::string& label : labels) {
    // With every label in the priority list, ties are settled by that list and not by table order.
    EXPECT_NE(std::find(CLASS_PRIORITY.begin(), CLASS_PRIORITY.end(), label), CLASS_PRIORITY.end()) << label;
  }
}

TEST(ClassKeywords, MissingOrMalformedFileThrowsForTheReader) {
  test_support::TempDir dir;
  EXPECT_THROW(read_class_keywords(dir.path() / "none.json"), std::exception);
  // This is valid JSON, but "classes" is an array, so the reader's own type check throws.
  EXPECT_THROW(read_class_keywords(dir.write("a.json", R"({"classes": []})")), std::exception);
  const auto table = read_class_keywords(dir.write("b.json", R"({"classes": {"arm": ["arm"], "leg": []}})"));
  // The class with an empty word list still takes its place in the table.
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].first, "arm");
}

TEST(ClassifyRobot, TokensOfNames) {
  // The empty name adds no token, and the digit stays with the letters before it.
  EXPECT_EQ(class_tokens({"UR5_Arm-Left", "", "x"}), (Tokens{"ur5", "arm", "left", "x"}));
}

TEST(ClassifyRobot, LexicalVoteTableOfCases) {
  struct Case {
    const char* what;
    Tokens tokens;
    Tokens names;
    std::optional<DofSignature> dof;
    RobotClassification expected;
  };
  // Left to the rules, this signature would be an arm. The two absent keys count as 0.
  const DofSignature six_revolute{{"movable", 6}, {"revolute", 6}};
  // The numbers follow 0.55 + 0.1 * top + 0.1 * margin. "arm" with "hand" is a one-to-one tie, so
  // 0.55 + 0.1 + 0 = 0.65, and gripper comes first in the priority order. Counts 3 and 3 give 0.55
  // + 0.3 + 0 = 0.85, and leg stands before arm.
  const Case cases[] = {
      {"nothing", {}, {}, std::nullopt, {"other", 0.0}},
      {"empty strings", {""}, {""}, std::nullopt, {"other", 0.0}},
      {"a keyword inside a longer token", {"left", "forearm"}, {}, std::nullopt, {"arm", 0.75}},
      {"ready tokens are not lower-cased", {"ARM"}, {}, std::nullopt, {"other", 0.0}},
      {"names are", {}, {"ARM"}, std::nullopt, {"arm", 0.75}},
      {"a tie goes to the priority order", {"arm", "hand"}, {}, std::nullopt, {"gripper", 0.65}},
      {"two hits in one token", {}, {"quadrotor"}, std::nullopt, {"drone", 0.95}},
      {"a service query", {}, {"UR5", "arm"}, std::nullopt, {"arm", 0.95}},
      {"counts 2 and 1", {"elbow", "wrist", "knee"}, {}, std::nullopt, {"arm", 0.85}},
      {"counts 3 and 3", {"elbow", "wrist", "waist", "knee", "hip", "shin"}, {}, std::nullopt, {"leg", 0.85}},
      {"a keyword beats the rules", {}, {"wheel"}, six_revolute, {"wheeled", 0.75}},
      {"a keyword with an underscore needs the underscore", {"mini_cheetah"}, {}, std::nullopt, {"quadruped", 0.95}},
      {"class_tokens split it", {}, {"mini_cheetah"}, std::nullopt, {"quadruped", 0.75}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(classify_robot(c.tokens, c.names, c.dof), c.expected);
  }
}

TEST(ClassifyRobot, StructuralRulesInOrder) {
  struct Case {
    int movable, revolute, prismatic, continuous;
    const char* expected;
  };
  // Several rows sit on a boundary: 8, 16 and 20 movable joints are the last or first counts of
  // their ranges, while 9 and 18 fall in the gaps. In {4, 2, 0, 2} the revolute count equals the
  // continuous one, which the wheeled rule still accepts.
  const Case cases[] = {
      {0, 0, 0, 0, "other"},      {6, 6, 0, 0, "arm"},        {6, 5, 1, 0, "other"},     {2, 1, 1, 0, "gripper"},
      {4, 0, 0, 4, "wheeled"},    {4, 2, 0, 2, "wheeled"},    {12, 12, 0, 0, "quadruped"}, {24, 24, 0, 0, "humanoid"},
      {9, 9, 0, 0, "other"},      {18, 18, 0, 0, "other"},    {5, 4, 0, 4, "wheeled"},   {2, 0, 1, 2, "gripper"},
      {8, 7, 0, 1, "arm"},        {16, 16, 0, 0, "quadruped"}, {20, 20, 0, 0, "humanoid"}, {3, 3, 0, 0, "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.movable) + " movable, " + std::to_string(c.revolute) + " revolute");
    const DofSignature dof{
        {"movable", c.movable}, {"revolute", c.revolute}, {"prismatic", c.prismatic}, {"continuous", c.continuous}};
    // Without tokens or names there are no votes, so the label comes from the rules alone.
    const auto [label, confidence] = classify_robot({}, {}, dof);
    EXPECT_EQ(label, c.expected);
    EXPECT_DOUBLE_EQ(confidence, std::string(c.expected) == "other" ? 0.0 : 0.5);
  }
}

// The parent can be the same throughout, because classification reads only a joint's child, kind
// and source.
models::JointPrediction joint(std::string child, JointKind kind, std::string source = "default") {
  models::JointPrediction j;
  j.parent = "base";
  j.child = std::move(child);
  j.kind = kind;
  j.source = std::move(source);
  return j;
}

TEST(ClassifyFromPartsAndJoints, RotorSourceClassTextPartsAndSignature) {
  const joints::Joints rotor{joint("blade", JointKind::CONTINUOUS, std::string(joints::ROTOR_SOURCE))};
  // The text alone would vote for arm, but the rotor source returns before any text is read.
  EXPECT_EQ(classify_from_parts_and_joints(nullptr, &rotor, "robot arm"), (RobotClassification{"drone", 0.9}));
  EXPECT_EQ(classify_from_parts_and_joints(nullptr, nullptr), (RobotClassification{"other", 0.0}));
  // "UR5" gives no token (letters only, three or more): the signature decides.
  joints::Joints six;
  // These names hold no keyword, so six revolute joints out of six movable ones decide, with the
  // rules' 0.5. The fixed joint added next is not counted as movable.
  for (int i = 0; i < 6; ++i) six.push_back(joint("Part_" + std::to_string(i), JointKind::REVOLUTE));
  six.push_back(joint("Part_9", JointKind::FIXED));
  EXPECT_EQ(classify_from_parts_and_joints(nullptr, &six, "UR5"), (RobotClassification{"arm", 0.5}));
  joints::Parts parts(1);
  parts[0].mesh.name = "Left_Wheel";
  // A single vote from the part name sets aside the arm signature of the six joints.
  EXPECT_EQ(classify_from_parts_and_joints(&parts, &six, std::nullopt), (RobotClassification{"wheeled", 0.75}));
  const joints::Joints named{joint("ShoulderLink", JointKind::REVOLUTE), joint("elbow", JointKind::REVOLUTE)};
  // The child names give arm 2 votes against 1 for quadruped from the text: 0.55 + 0.2 + 0.1 =
  // 0.85.
  EXPECT_EQ(classify_from_parts_and_joints(nullptr, &named, "quadruped"), (RobotClassification{"arm", 0.85}));
}

TEST(MineClassKeywords, ThresholdsSupportAndOrder) {
  const auto rec = [](const char* label, Tokens tokens) { return Json{{"robot_class", label}, {"tokens", tokens}}; };
  using Result = std::vector<std::pair<std::string, Tokens>>;
  EXPECT_TRUE(mine_class_keywords({}).empty());
  std::vector<Json> three_arms{rec("arm", {"zeta", "yoke", "abc"}), rec("arm", {"yoke", "zeta", "yoke", "abc"}),
                               rec("arm", {"zeta", "yoke", "abc"}), rec("other", {"zeta"}), Json{{"tokens", {"zeta"}}}};
  EXPECT_EQ(mine_class_keywords(three_arms), (Result{{"arm", {"yoke", "zeta"}}}));  // sorted; "abc" too short
  // The support of each token is 3: the repeated "yoke" counts once in its record, and the "other"
  // and unlabelled records add nothing to "zeta".
  EXPECT_TRUE(mine_class_keywords(three_arms, 4).empty());
  std::vector<Json> four_one{rec("arm", {"tool"}), rec("arm", {"tool"}), rec("arm", {"tool"}), rec("arm", {"tool"}),
                             rec("gripper", {"tool"})};
  EXPECT_EQ(mine_class_keywords(four_one), (Result{{"arm", {"tool"}}}));  // exactly 0.8
  four_one.erase(four_one.begin());
  EXPECT_TRUE(mine_class_keywords(four_one).empty());  // 0.75
  // "crawler" comes first in the records but is not in CLASSES, so it is listed after "drone".
  std::vector<Json> odd{rec("crawler", {"track"}), rec("crawler", {"track"}), rec("crawler", {"track"}),
                        rec("drone", {"prop"}), rec("drone", {"prop"}), rec("drone", {"prop"})};
  EXPECT_EQ(mine_class_keywords(odd), (Result{{"drone", {"prop"}}, {"crawler", {"track"}}}));
  EXPECT_ANY_THROW(mine_class_keywords({Json::array({1})}));
}

// A person's class text is read by words: a keyword counts where it
// begins one (letters may follow it), never inside another word; names keep
// finding keywords inside their compounds.
TEST(ClassifyFromPartsAndJoints, ClassTextIsReadByWords) {
  const joints::Joints none;
  joints::Parts spaceship_part(1);
  spaceship_part[0].mesh.name = "spaceship";
  // "mobile manipulator" is a one-to-one tie, hence 0.65, and wheeled stands before arm.
  // "quadrotor" scores 0.75 here against 0.95 as a name, because a keyword further inside the word
  // no longer counts.
  const struct {
    const char* text;
    const joints::Parts* parts;
    RobotClassification expected;
    std::string canonical;
  } cases[] = {
      {"spaceship", nullptr, {"other", 0.0}, "other"},  // "hip" sits inside "ship"
      {"warm chip", nullptr, {"other", 0.0}, "other"},
      {"legged robot", nullptr, {"leg", 0.75}, "leg"},
      {"Wheeled rover", nullptr, {"wheeled", 0.95}, "wheeled"},
      // An arm on a wheeled base is a vehicle first.
      {"mobile manipulator", nullptr, {"wheeled", 0.65}, "wheeled"},
      {"robot arms", nullptr, {"arm", 0.75}, "arm"},
      {"quadrotor", nullptr, {"drone", 0.75}, "drone"},  // one word, one keyword beginning it
      {"humanoid", nullptr, {"humanoid", 0.75}, "humanoid"},
      // A part's name is a CAD tool's and keeps its compound reading.
      {"", &spaceship_part, {"leg", 0.75}, "other"},
  };
  const joints::RobotClassNormaliser classes(classify_tokens, classify_class_text);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // An empty text becomes an absent one, so the last case rests on the part name.
    const std::optional<std::string> text = *c.text ? std::optional<std::string>(c.text) : std::nullopt;
    EXPECT_EQ(classify_from_parts_and_joints(c.parts, &none, text), c.expected);
    // canonical gets the text alone, which is why the spaceship part gives "leg" above and "other"
    // here.
    EXPECT_EQ(classes.canonical(text), c.canonical);
  }
  // The "hip" inside "spaceship" is passed over and the separate word counts, so the class gets
  // one vote.
  EXPECT_EQ(class_text_scores({"spaceship", "hip"}), (ClassVotes{{"leg", 1}}));
  EXPECT_EQ(lexical_scores({"spaceship"}), (ClassVotes{{"leg", 1}}));
}

}  // namespace
}  // namespace vantorel::schema
