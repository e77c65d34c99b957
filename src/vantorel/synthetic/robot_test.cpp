/*
 * Checks generated robots by their rules instead of by fixed values. One helper walks a robot and
 * tests the tree shape and the range of the drawn numbers; the tests then look at many robots,
 * unusual link counts and repeated states. Where the number of draws matters, a second generator
 * with the same seed is moved by hand and compared. The last test sends a robot through JSON and
 * back.
 */
#include "vantorel/synthetic/robot.h"

#include <gtest/gtest.h>

#include <set>

namespace vantorel::synthetic {
namespace {

// The tree invariants every generated robot keeps, and the per-type values.
void expect_valid(const SynthRobot& robot) {
  // A failed ASSERT only leaves this helper, which is enough to keep front() from running on an
  // empty vector; the calling test goes on.
  ASSERT_FALSE(robot.links.empty());
  EXPECT_EQ(robot.joints.size() + 1, robot.links.size());
  const SynthLink& base = robot.links.front();
  EXPECT_EQ(base.name, "base");
  EXPECT_EQ(base.shape, "box");
  ASSERT_EQ(base.dims.size(), 3U);
  EXPECT_TRUE(base.dims[0] == base.dims[1] && base.dims[1] == base.dims[2]);
  EXPECT_GE(base.dims[0], 0.1);
  EXPECT_LT(base.dims[0], 0.2);
  EXPECT_EQ(base.mass, 1.0);
  std::set<std::string> made = {"base"};
  for (std::size_t k = 0; k < robot.joints.size(); ++k) {
    const SynthJoint& j = robot.joints[k];
    const std::string i = std::to_string(k + 1);
    SCOPED_TRACE(j.name);
    EXPECT_EQ(j.name, "j_" + i);
    EXPECT_EQ(j.child, "link_" + i);
    EXPECT_EQ(robot.links[k + 1].name, j.child);
    // The set holds the links made so far, starting with base, so a parent that appears later in
    // the list fails.
    EXPECT_TRUE(made.count(j.parent)) << "parent must stand before its child";
    made.insert(j.child);
    EXPECT_EQ(robot.links[k + 1].dims.size(), robot.links[k + 1].shape == "box" ? 3U : 2U);
    EXPECT_TRUE(j.axis == AXES[0] || j.axis == AXES[1] || j.axis == AXES[2]);
    if (j.jtype == "revolute" || j.jtype == "prismatic") {
      // Negation is exact in floating point, so the two limits can be compared without a
      // tolerance.
      EXPECT_EQ(j.lower, -j.upper);
      EXPECT_GE(j.upper, 0.5);
      EXPECT_LT(j.upper, 1.5);
    } else {
      EXPECT_EQ(j.lower, 0.0);
      EXPECT_EQ(j.upper, 0.0);
    }
    if (j.jtype == "fixed") {
      EXPECT_EQ(j.effort, 0.0);
    }
    EXPECT_TRUE(j.effort == 0.0 || (j.effort >= 1.0 && j.effort < 5.0)) << j.effort;
  }
}

TEST(GenerateRobot, KeepsTheTreeInvariantsOverManyRobotsAndDrawsEveryJointType) {
  PyRandom rng(7);
  std::set<std::string> types;
  std::set<std::size_t> sizes;
  bool branched = false;
  // The fixed seed makes the outcome repeatable. The 200 robots must reach every size from 3 to 8
  // and all four types, since the sets below are compared whole.
  for (int n = 0; n < 200; ++n) {
    const SynthRobot robot = generate_robot(rng, "r" + std::to_string(n));
    expect_valid(robot);
    sizes.insert(robot.links.size());
    for (std::size_t k = 0; k < robot.joints.size(); ++k) {
      types.insert(robot.joints[k].jtype);
      const std::string previous = k == 0 ? "base" : robot.joints[k - 1].child;
      branched = branched || robot.joints[k].parent != previous;
    }
  }
  EXPECT_EQ(sizes, (std::set<std::size_t>{3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(types, (std::set<std::string>{"revolute", "prismatic", "continuous", "fixed"}));
  EXPECT_TRUE(branched);
}

TEST(GenerateRobot, LinkCountEdgeCasesAndHowFarTheGeneratorMoves) {
  {  // one link or fewer: the base alone, after its single uniform draw
    for (int n : {1, -4}) {
      PyRandom rng(3), reference(3);
      const SynthRobot robot = generate_robot(rng, "solo", n);
      EXPECT_EQ(robot.links.size(), 1U);
      EXPECT_TRUE(robot.joints.empty());
      // One uniform draw moves the generator as far as one random(), so equal next values show
      // that the base's edge was the only draw.
      reference.random();
      EXPECT_EQ(rng.random(), reference.random());
    }
  }
  {  // two links: the only joint hangs on the base and no choice is drawn
    for (std::int64_t seed = 0; seed < 30; ++seed) {
      PyRandom rng(seed);
      const SynthRobot robot = generate_robot(rng, "pair", 2);
      ASSERT_EQ(robot.joints.size(), 1U);
      EXPECT_EQ(robot.joints[0].parent, "base");
    }
  }
  {  // 0 and none both draw the count
    PyRandom a(11), b(11);
    EXPECT_EQ(generate_robot(a, "x", 0), generate_robot(b, "x"));
  }
}

TEST(GenerateRobot, SameStateGivesTheSameRobotAndOneGeneratorMovesOn) {
  PyRandom a(42), b(42);
  const SynthRobot first = generate_robot(a, "name with <odd> text");
  EXPECT_EQ(first.name, "name with <odd> text");
  EXPECT_EQ(first, generate_robot(b, "name with <odd> text"));
  // The first call moved a on, so the same name now gives another robot.
  EXPECT_NE(generate_robot(a, "name with <odd> text"), first);
}

TEST(SynthRecords, JsonRoundTripKeepsEveryFieldInDeclarationOrder) {
  PyRandom rng(2);
  const SynthRobot robot = generate_robot(rng, "rt", 6);
  const Json j = to_json(robot);
  // An object sorted by key would begin with joints, so a leading name shows that insertion order
  // is kept.
  EXPECT_EQ(j.begin().key(), "name");
  EXPECT_EQ(j["joints"][0].size(), 9U);
  EXPECT_EQ(j["joints"][0]["axis"].dump().find('.'), std::string::npos);  // integers
  EXPECT_EQ(j.get<SynthRobot>(), robot);
  EXPECT_THROW(Json({{"name", "x"}}).get<SynthRobot>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace vantorel::synthetic
