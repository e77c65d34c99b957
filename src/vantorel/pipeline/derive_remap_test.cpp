#include "vantorel/pipeline/derive_remap.h"

#include <gtest/gtest.h>

#include "test_support/joint_tables.h"

namespace vantorel::pipeline {
namespace {

using joints::name_pair;
using joints::NamePairs;
using models::JointKind;
using models::JointPrediction;

models::AssemblyPart link(std::string name, std::vector<std::string> merged_from = {}) {
  models::AssemblyPart part;
  part.mesh.name = std::move(name);
  part.mesh.merged_from = std::move(merged_from);
  return part;
}

JointPrediction joint(std::string parent, std::string child, JointKind kind = JointKind::REVOLUTE) {
  return test_support::make_joint(std::move(parent), std::move(child), kind);
}

TEST(RemapPairs, RestatesPairsOnTheLinks) {
  // A absorbed a and c; B absorbed A after a second merge; b stands alone.
  const std::vector<models::AssemblyPart> parts = {link("A", {"a", "c"}), link("b"), link("B", {"A", "a", "c", "d"}),
                                                   link("E", {})};
  struct Case {
    const char* what;
    NamePairs pairs;
    NamePairs expected;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"both inside one link", {name_pair("a", "c")}, {}},
      {"twice merged maps to the last link", {name_pair("a", "b")}, {name_pair("B", "b")}},
      {"two raw pairs collapse into one", {name_pair("a", "b"), name_pair("c", "b")}, {name_pair("B", "b")}},
      {"unknown name passes through", {name_pair("gone", "E")}, {name_pair("E", "gone")}},
      {"one name twice is dropped", {name_pair("b", "b")}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(remap_pairs(c.pairs, parts), c.expected);
  }
  EXPECT_EQ(remap_pairs({name_pair("x", "y")}, {}), (NamePairs{name_pair("x", "y")}));
}

TEST(RemapLoopJoints, KeepsLoopsBetweenDistinctLiveLinks) {
  const std::vector<models::AssemblyPart> parts = {link("L1", {"a", "b"}), link("L2", {"c"}), link("L3"),
                                                   link("L4", {"e"})};
  const std::vector<JointPrediction> tree = {joint("L1", "L2"), joint("L2", "L3"), joint("L3", "L4")};
  std::vector<JointPrediction> loops = {
      joint("a", "c", JointKind::FIXED),  // fixed: never a loop joint
      joint("a", "b"),                    // inside L1
      joint("gone", "L3"),                // names a part no link holds
      joint("c", "a"),                    // the tree joint L1-L2, reversed
      joint("e", "a"),                    // kept as L4 > L1
      joint("L1", "L4"),                  // same links as the one before
      joint("L3", "a", JointKind::PRISMATIC),
  };
  const auto kept = remap_loop_joints(loops, parts, tree);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].parent, "L4");
  EXPECT_EQ(kept[0].child, "L1");
  EXPECT_TRUE(kept[0].is_loop);
  EXPECT_EQ(kept[1].parent, "L3");
  EXPECT_EQ(kept[1].child, "L1");
  EXPECT_EQ(kept[1].kind, JointKind::PRISMATIC);
  // The candidates themselves carry the new names; dropped ones are untouched.
  EXPECT_EQ(loops[4], kept[0]);
  EXPECT_EQ(loops[1].parent, "a");
  EXPECT_FALSE(loops[1].is_loop);
}

}  // namespace
}  // namespace vantorel::pipeline
