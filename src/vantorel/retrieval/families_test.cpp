/*
 * Checks the family tables, the matching of words and paths, the rotor count and the family keys
 * against literal expectations. The matching checks follow the data: tokens become terms, terms
 * are sought in a path, and a hit becomes a bonus. Case tables run under SCOPED_TRACE with EXPECT
 * checks, so a failure names its case and later cases still run.
 */
#include "vantorel/retrieval/families.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel::retrieval {
namespace {

using Terms = std::set<std::string>;

TEST(RobotFamilies, TheTableInItsOrder) {
  std::vector<std::string> keys;
  for (const auto& [key, substrings] : robot_families()) {
    keys.emplace_back(key);
    // Every key but a1 is one of its own substrings.
    if (key != "a1") {
      // name_terms hands on the substrings and not the key, so a family lacking its key here would
      // miss paths that carry just the key.
      EXPECT_NE(std::find(substrings.begin(), substrings.end(), key), substrings.end()) << key;
    }
  }
  // Vector equality covers order and length too, so adding, dropping or moving a family fails
  // until this list changes with it.
  EXPECT_EQ(keys, (std::vector<std::string>{"panda", "ur3", "ur5", "ur10", "iiwa", "abb", "xarm", "sawyer",
                                            "jaco", "so_arm", "spot", "anymal", "go1", "go2", "a1", "husky",
                                            "jackal", "turtlebot", "racecar", "iris", "crazyflie", "allegro",
                                            "robotiq", "shadow"}));
}

TEST(RobotFamilies, NamedAndImpliedTerms) {
  struct Case {
    std::vector<std::string> tokens;
    Terms named, implied;
  };
  // One match brings the whole family: "ur16" gives both ur10 and ur16. Tokens must match in full,
  // so "ur5e" names nothing here, although the path test finds "ur5" in ur5e_robot.urdf.
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{"ur5", "arm"}, {"ur5"}, {}},
      {{"franka", "panda"}, {"panda", "franka", "emika", "fr3"}, {}},
      {{"Kinova", "arm"}, {"jaco", "kinova"}, {}},
      {{"a1"}, {"unitree_a1", "/a1"}, {}},
      {{"/a1"}, {}, {}},  // tokens keep their slashes
      {{"ur5e"}, {}, {}},
      {{"ur16", "SPOT"}, {"ur10", "ur16", "spot"}, {}},
      {{"quadcopter"}, {}, {"iris", "crazyflie", "cf2"}},
      {{"Quad", "iris"}, {"iris"}, {"iris", "crazyflie", "cf2"}},
      {{"quads"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tokens.empty() ? "(none)" : c.tokens.front());
    EXPECT_EQ(name_terms(c.tokens), c.named);
    EXPECT_EQ(implied_terms(c.tokens), c.implied);
  }
}

TEST(RobotFamilies, PathsCarryTermsAtWordBoundaries) {
  struct Case {
    Terms terms;
    std::string path;
    bool hit;
  };
  // Both ends of a match count: in "mitten" the slash bounds the start, but the letter after "mit"
  // spoils the end. "xa1" fails because the slash is part of the term "/a1".
  const std::vector<Case> cases = {
      {{"ur5"}, "datasets/src/ur__desc/urdf/ur5_robot.urdf", true},
      {{"irb"}, "datasets/corpus/abb_irb1200_support/urdf/irb1200_5_90.urdf", true},
      {{"mit"}, "datasets/src/limited/arm_limited.urdf", false},
      {{"mit"}, "datasets/src/mit_racecar/racecar.urdf", true},
      {{"spot"}, "datasets/src/lights/spotlight.urdf", false},
      {{"spot"}, "datasets/src/bd/spot.urdf", true},
      {{"/a1"}, "datasets/src/unitree/a1_description/a1.urdf", true},
      {{"/a1"}, "datasets/src/unitree/xa1/xa1.urdf", false},
      {{"/a1"}, "datasets/src/unitree/a1b/robot.urdf", true},  // a component beginning "a1"
      {{"ur5"}, "datasets/src/ur/ur5e_robot.urdf", true},       // a term's digit end bounds itself
      {{"mit"}, "datasets/src/gear/mitten.urdf", false},
      {{"iris"}, "datasets/robots/iris_description/urdf/iris.urdf", true},
      {{"ur5"}, "datasets/src/x/ur50.urdf", true},  // a digit is no letter
      {{"so-arm"}, "datasets/src/so-arm100/so_arm.urdf", true},
      {{}, "datasets/src/panda/panda.urdf", false},
      {{"panda"}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_hit(c.terms, c.path), c.hit);
  }
  // The row's path is lower-cased; a row without one is never hit.
  EXPECT_TRUE(row_path_hit({"ur5"}, Json{{"path", "datasets/s/UR5.urdf"}}));
  // A null path reads as empty text, in which no term occurs; a number as path throws instead.
  EXPECT_FALSE(row_path_hit({"ur5"}, Json{{"path", nullptr}}));
  EXPECT_EQ(name_bonus({"ur5"}, Json{{"path", "a/ur5.urdf"}}), 1.0);
  EXPECT_EQ(name_bonus({}, Json{{"path", "a/ur5.urdf"}}), 0.0);
  EXPECT_THROW(row_path_hit({"ur5"}, Json{{"path", 5}}), std::invalid_argument);
}

TEST(RobotFamilies, RotorCount) {
  const auto row = [](Json tokens, Json dof, Json hist) {
    return Json{{"tokens", tokens}, {"dof", dof}, {"type_hist", hist}};
  };
  struct Case {
    std::string what;
    Json row;
    long rotors;
  };
  // Revolute and continuous joints must add up to the movable count: 2 + 2.0 matches 4.0 and gives
  // 4, while 4 continuous of 5 movable gives 0. Fixed joints stay out of the sum.
  const std::vector<Case> cases = {
      {"four spinning props", row({"propeller"}, {{"movable", 4}}, {{"continuous", 4}, {"fixed", 5}}), 4},
      {"six revolute", row({"rotor"}, {{"movable", 6}}, {{"revolute", 6}}), 6},
      {"fixed props", row({"prop"}, {{"movable", 0}}, {{"fixed", 4}}), 0},
      {"a slider among them", row({"rotor"}, {{"movable", 5}}, {{"continuous", 4}, {"prismatic", 1}}), 0},
      {"no rotor word", row({"wheel"}, {{"movable", 4}}, {{"continuous", 4}}), 0},
      {"words are exact", row({"Rotor", "rotors"}, {{"movable", 4}}, {{"continuous", 4}}), 0},
      {"absent fields", Json{{"tokens", {"rotor"}}}, 0},
      {"a real count", row({"rotor"}, {{"movable", 4.0}}, {{"revolute", 2}, {"continuous", 2.0}}), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rotor_count(c.row), c.rotors);
  }
  // Absent fields gave 0 above, but wrong shapes throw: a count held as text, then tokens that are
  // a bare string.
  EXPECT_THROW(rotor_count(row({"rotor"}, {{"movable", "4"}}, Json::object())), std::invalid_argument);
  EXPECT_THROW(rotor_count(Json{{"tokens", "rotor"}}), std::invalid_argument);
}

TEST(RobotFamilies, FamilyKeys) {
  struct Case {
    std::string path, key;
  };
  // "ur5e_robot" loses "robot", the 5 and the underscore, leaving "ure", the same key as "ur10e".
  // "model_1" would lose everything, so it keeps its raw stem. Noise is cut inside words too:
  // "kinova" loses "no" and becomes "kiva". A leading "/" is a component of its own, which makes
  // "s" the third in "/abs/s/o".
  const std::vector<Case> cases = {
      {"datasets/src/owner__repo/urdf/ur5e_robot.urdf", "owner:ure"},
      {"datasets/src/owner__repo/urdf/ur10e.urdf", "owner:ure"},
      {"datasets/src/owner__repo/model.urdf", "owner:model"},
      {"datasets/src/other__repo/model.urdf", "other:model"},
      {"datasets/src/owner__repo/model_1.urdf", "owner:model_1"},
      {"datasets/src/solo/urdf/panda_arm_hand.urdf", "solo:pandaarmhand"},
      {"ur5.urdf", ":ur"},
      {"", ":"},
      {"datasets/src/__repo/x.urdf", ":x"},
      {"datasets//src/./owner/robot_description.urdf", "owner:robot_description"},
      {"d/s/o/1234.urdf", "o:1234"},
      {"d/s/o/spheres_collision.urdf", "o:spheres_collision"},
      {"d/s/o/arm_no_collision.urdf", "o:arm"},
      {"d/s/o/kinova_gen3.urdf", "o:kivagen"},  // noise words go wherever they are
      {"d/s/o/x.urdf.xacro", "o:xurdf"},
      {"/abs/s/o/Robot.URDF", "s:robot"},
      {"d/s/o/.urdf", "o:urdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(robot_family(c.path), c.key);
  }
  EXPECT_EQ(path_stem("datasets/src/husky/husky.urdf.xacro"), "husky.urdf");
  // A leading dot starts no suffix, so the whole name is the stem.
  EXPECT_EQ(path_stem("a/.urdf"), ".urdf");
  EXPECT_EQ(path_stem(""), "");
}

}  // namespace
}  // namespace vantorel::retrieval
