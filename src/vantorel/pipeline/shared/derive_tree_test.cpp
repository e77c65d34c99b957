/*
 * Pins down how a list of joints becomes a forest in which no part has two parents.
 * enforce_spanning_tree drops joints it cannot use and returns the rest as they stand if they form
 * one tree. Otherwise it rebuilds: rival joints over one pair are settled by tree_edge_weight,
 * cycles lose their lightest joint, and what remains is walked from a root chosen by degree.
 * Joints met against their direction are turned, along with their limits and the mimic entries
 * that follow them. reroot_tree does the same turning on a finished tree. The edge lists are
 * compared in order, so order matters too.
 */
#include "vantorel/pipeline/shared/derive_tree.h"

#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "test_support/joint_tables.h"

#include "vantorel/pipeline/shared/options.h"

namespace vantorel::pipeline {
namespace {

using models::JointKind;
using models::JointPrediction;

using test_support::named_parts;
// With the default arguments a joint weighs 2.5: 2 for being movable plus its confidence of 0.5.
// Many cases rely on such joints tying, which leaves list order to decide.
const auto joint = [](std::string parent, std::string child, JointKind kind = JointKind::REVOLUTE,
                      double confidence = 0.5) {
  return test_support::make_joint(std::move(parent), std::move(child), kind, confidence);
};
const auto edges = [](const std::vector<JointPrediction>& joints) { return test_support::joint_edges(joints); };

// The weight is the confidence, plus 2 for a movable kind, plus 0.5 for a mimic: the follower
// gives 0.3 + 2 + 0.5 = 2.8. A fixed joint at full confidence (1.0) thus still loses to a movable
// one at zero confidence (2.0).
TEST(TreeEdgeWeight, MovableConfidenceAndCoupling) {
  auto follower = joint("a", "b", JointKind::REVOLUTE, 0.3);
  follower.mimic = std::pair<std::string, double>{"c", 1.0};
  EXPECT_DOUBLE_EQ(tree_edge_weight(joint("a", "b", JointKind::FIXED, 1.0)), 1.0);
  EXPECT_DOUBLE_EQ(tree_edge_weight(joint("a", "b", JointKind::REVOLUTE, 0.6)), 2.6);
  EXPECT_DOUBLE_EQ(tree_edge_weight(follower), 2.8);
  EXPECT_DOUBLE_EQ(tree_edge_weight(joint("a", "b", JointKind::FIXED, 0.0)), 0.0);
  // A NaN confidence counts as zero. Left in the sum it would make the weight NaN, which no
  // comparison can rank.
  EXPECT_DOUBLE_EQ(tree_edge_weight(joint("a", "b", JointKind::PRISMATIC, std::nan(""))), 2.0);
  for (auto kind : MOVABLE) {
    SCOPED_TRACE(std::string(models::to_string(kind)));
    EXPECT_DOUBLE_EQ(tree_edge_weight(joint("a", "b", kind, 0.25)), 2.25);
  }
}

TEST(EnforceSpanningTree, ValidTreeComesBackUntouched) {
  // Rooted at A although B has the highest degree; listed out of order.
  const auto parts = named_parts({"A", "B", "C", "D"});
  const std::vector<JointPrediction> joints = {joint("B", "D", JointKind::FIXED, 0.1), joint("A", "B"),
                                               joint("B", "C")};
  // A rebuild would root the tree at B, which has three joints, and turn A>B round. Equality with
  // the input, order included, shows that a valid tree bypasses that.
  const auto result = enforce_spanning_tree(parts, joints);
  EXPECT_FALSE(result.rebuilt);
  EXPECT_EQ(result.tree, joints);
  EXPECT_TRUE(result.cut.empty());
  EXPECT_TRUE(result.warnings.empty());
}

TEST(EnforceSpanningTree, EmptyAndSinglePart) {
  auto none = enforce_spanning_tree({}, {});
  EXPECT_TRUE(none.tree.empty());
  EXPECT_TRUE(none.cut.empty());
  auto one = enforce_spanning_tree(named_parts({"A"}), {});
  EXPECT_FALSE(one.rebuilt);
  EXPECT_TRUE(one.tree.empty());
  // A joint from the one part to itself is dropped with a warning.
  auto self = enforce_spanning_tree(named_parts({"A"}), {joint("A", "A")});
  // The self joint is removed before the shape is judged, so a complete one-part tree remains and
  // no rebuild follows.
  EXPECT_FALSE(self.rebuilt);
  EXPECT_TRUE(self.tree.empty());
  ASSERT_EQ(self.warnings.size(), 1u);
  EXPECT_EQ(self.warnings[0], "joint A -> A dropped: it joins a part to itself");
}

TEST(EnforceSpanningTree, SelfAndMissingPartJointsAreDroppedOnBothPaths) {
  const auto parts = named_parts({"A", "B", "C"});
  // Without B>B and A>X the list is the chain A>B, B>C, which passes as valid. The warnings keep
  // the order of the list.
  auto fast = enforce_spanning_tree(parts, {joint("A", "B"), joint("B", "B"), joint("A", "X"), joint("B", "C")});
  EXPECT_FALSE(fast.rebuilt);
  EXPECT_EQ(edges(fast.tree), (std::vector<std::string>{"A>B", "B>C"}));
  EXPECT_EQ(fast.warnings, (std::vector<std::string>{"joint B -> B dropped: it joins a part to itself",
                                                     "joint A -> X dropped: no part is named 'X'"}));
  // With Y>C gone, B still has two parents, A and C, which forces the rebuild. A dropped joint
  // shows up in the warnings and not in `cut`.
  auto rebuilt = enforce_spanning_tree(parts, {joint("Y", "C"), joint("A", "B"), joint("C", "B")});
  EXPECT_TRUE(rebuilt.rebuilt);
  EXPECT_EQ(rebuilt.tree.size(), 2u);
  EXPECT_TRUE(rebuilt.cut.empty());
  EXPECT_EQ(rebuilt.warnings, (std::vector<std::string>{"joint Y -> C dropped: no part is named 'Y'"}));
}

TEST(EnforceSpanningTree, RingBesideAChainIsRebuilt) {
  // Every part but R has one parent and the counts fit, yet B, C, D form a
  // ring that R cannot reach.
  const auto parts = named_parts({"R", "A", "B", "C", "D"});
  auto result = enforce_spanning_tree(parts, {joint("R", "A"), joint("B", "C"), joint("C", "D"), joint("D", "B")});
  EXPECT_TRUE(result.rebuilt);
  // The ring's joints all weigh 2.5, so the last one listed goes. C is then in the middle of B-C-D
  // with degree 2 and becomes the root, which turns B>C into C>B. R and A tie at degree 1, and R
  // stays the root as the earlier part.
  EXPECT_EQ(edges(result.cut), (std::vector<std::string>{"D>B"}));
  EXPECT_TRUE(result.cut[0].is_loop);
  EXPECT_EQ(edges(result.tree), (std::vector<std::string>{"R>A", "C>B", "C>D"}));
}

TEST(EnforceSpanningTree, HeavierJointOfAPairWins) {
  // Revolute A>B (2.5) beats fixed B>A (1.0): B>A is cut with its direction.
  const auto parts = named_parts({"A", "B"});
  auto result =
      enforce_spanning_tree(parts, {joint("A", "B", JointKind::REVOLUTE, 0.5), joint("B", "A", JointKind::FIXED, 1.0)});
  EXPECT_TRUE(result.rebuilt);
  EXPECT_EQ(edges(result.tree), (std::vector<std::string>{"A>B"}));
  EXPECT_EQ(edges(result.cut), (std::vector<std::string>{"B>A"}));
  // Being cut sets the flag; the joint that wins the pair stays unmarked.
  EXPECT_TRUE(result.cut[0].is_loop);
  EXPECT_FALSE(result.tree[0].is_loop);
  // On equal weight the first met stays.
  auto tie = enforce_spanning_tree(parts, {joint("B", "A"), joint("A", "B")});
  EXPECT_EQ(edges(tie.cut), (std::vector<std::string>{"A>B"}));
}

TEST(EnforceSpanningTree, TwoParentsMakeTheChildTheRootAndReverseWithLimits) {
  auto a = joint("A", "C");
  a.limits = std::pair{-0.5, 1.5};
  a.origin_xyz = models::Vec3(1, 2, 3);
  a.axis = models::Vec3::UnitZ();
  const auto parts = named_parts({"A", "B", "C"});
  auto result = enforce_spanning_tree(parts, {a, joint("B", "C")});
  EXPECT_TRUE(result.rebuilt);
  // C touches two joints while A and B touch one, so C is the root and both joints are turned
  // without a cut.
  EXPECT_EQ(edges(result.tree), (std::vector<std::string>{"C>A", "C>B"}));
  EXPECT_TRUE(result.cut.empty());
  // Turning a joint swaps and negates its limits: -0.5 to 1.5 becomes -1.5 to 0.5. Negating
  // without the swap would put the lower bound above the upper one. Origin and axis stay as they
  // were.
  const auto& reversed = result.tree[0];
  ASSERT_TRUE(reversed.limits);
  EXPECT_EQ(*reversed.limits, (std::pair{-1.5, 0.5}));
  EXPECT_EQ(reversed.origin_xyz, a.origin_xyz);
  EXPECT_EQ(reversed.axis, a.axis);
}

TEST(EnforceSpanningTree, CycleLosesItsLightestThenItsLastJoint) {
  const auto parts = named_parts({"A", "B", "C"});
  auto triangle = enforce_spanning_tree(parts, {joint("A", "B"), joint("B", "C"), joint("C", "A")});
  EXPECT_EQ(edges(triangle.cut), (std::vector<std::string>{"C>A"}));
  // The weights are 2.5, 0.9 and 2.9. B>C has the same confidence as C>A but is cut because it is
  // fixed.
  auto light = enforce_spanning_tree(
      parts, {joint("A", "B"), joint("B", "C", JointKind::FIXED, 0.9), joint("C", "A", JointKind::REVOLUTE, 0.9)});
  EXPECT_EQ(edges(light.cut), (std::vector<std::string>{"B>C"}));
}

TEST(EnforceSpanningTree, BreadthFirstFromTheHighestDegreeHeaviestFirst) {
  // P2 has two parents; it has the highest forest degree and becomes the
  // root. Its joints are walked heaviest first, then in pair order.
  const auto parts = named_parts({"P0", "P1", "P2", "P3", "P4"});
  // P2>P4 weighs 2.9 against 2.5 for the others, so it is walked first although it is listed last.
  // P1>P0 is listed first but comes out last, because P0 lies two steps from the root.
  auto result = enforce_spanning_tree(parts, {joint("P1", "P0"), joint("P1", "P2"), joint("P3", "P2"),
                                              joint("P2", "P4", JointKind::REVOLUTE, 0.9)});
  EXPECT_EQ(edges(result.tree), (std::vector<std::string>{"P2>P4", "P2>P1", "P2>P3", "P1>P0"}));
}

TEST(EnforceSpanningTree, CutOrderDuelsFirstThenCycles) {
  const auto parts = named_parts({"A", "B", "C"});
  // In the pair A and B, the movable B>A (2.1) beats the fixed A>B (1.0). The winner then closes a
  // cycle with B>C (2.5) and C>A (2.9) and, being the lightest there, is cut as well.
  auto result = enforce_spanning_tree(
      parts, {joint("A", "B", JointKind::FIXED, 1.0), joint("B", "C", JointKind::REVOLUTE, 0.5),
              joint("C", "A", JointKind::REVOLUTE, 0.9), joint("B", "A", JointKind::REVOLUTE, 0.1)});
  EXPECT_EQ(edges(result.cut), (std::vector<std::string>{"A>B", "B>A"}));
  EXPECT_EQ(edges(result.tree), (std::vector<std::string>{"C>A", "C>B"}));
}

TEST(EnforceSpanningTree, SeparateChainsComeBackAsSeparateTrees) {
  // Components in order of their first part; each rooted at its part of
  // highest degree; a part without joints is a root of its own.
  const auto parts = named_parts({"Z", "X1", "Y1", "X2", "Y2", "Y3", "L"});
  // No part has two parents here, but the joints leave three components, so this is not one tree.
  // X1>X2 comes before X1>Z because its joint is listed earlier, although Z is the earlier part.
  auto result =
      enforce_spanning_tree(parts, {joint("Y1", "Y2"), joint("X1", "X2"), joint("Y2", "Y3"), joint("Z", "X1")});
  EXPECT_TRUE(result.rebuilt);
  EXPECT_EQ(edges(result.tree), (std::vector<std::string>{"X1>X2", "X1>Z", "Y2>Y1", "Y2>Y3"}));
  EXPECT_TRUE(result.cut.empty());
}

TEST(EnforceSpanningTree, TurnedLeaderRepointsItsFollowers) {
  auto leader = joint("B", "A", JointKind::REVOLUTE, 0.5);
  leader.limits = std::pair{-1.0, 2.0};
  auto follower = joint("B", "C", JointKind::REVOLUTE, 0.3);
  follower.mimic = std::pair<std::string, double>{"A", 1.5};
  const auto parts = named_parts({"A", "B", "C", "D"});
  auto result =
      enforce_spanning_tree(parts, {leader, follower, joint("A", "D", JointKind::FIXED, 1.0),
                                    joint("C", "D", JointKind::FIXED, 0.5)});
  // C>D (0.5) is the lightest joint of the loop through all four parts and is cut. A and B then
  // tie at degree 2; A is the earlier part, so it becomes the root and B>A has to turn.
  EXPECT_EQ(edges(result.tree), (std::vector<std::string>{"A>B", "A>D", "B>C"}));
  EXPECT_EQ(*result.tree[0].limits, (std::pair{-2.0, 1.0}));
  ASSERT_TRUE(result.tree[2].mimic);
  // A mimic names its leader by the leader's child. Turning the leader changes that child from A
  // to B and reverses its motion, so 1.5 becomes -1.5. The follower B>C keeps its direction, so
  // the sign flips once.
  EXPECT_EQ(*result.tree[2].mimic, (std::pair<std::string, double>{"B", -1.5}));
  EXPECT_EQ(edges(result.cut), (std::vector<std::string>{"C>D"}));
}

TEST(EnforceSpanningTree, FollowerNeverGivesALinkASecondParent) {
  // Both the leader and the follower point at the root B: both turn round,
  // so the follower's sign flips twice and it follows the leader's new child.
  auto leader = joint("A", "B", JointKind::REVOLUTE, 0.5);
  leader.limits = std::pair{-1.0, 2.0};
  auto follower = joint("C", "B", JointKind::REVOLUTE, 0.4);
  follower.mimic = std::pair<std::string, double>{"B", 2.0};
  follower.limits = std::pair{0.0, 1.0};
  auto result = enforce_spanning_tree(named_parts({"A", "B", "C"}), {leader, follower});
  // The follower weighs 2.9 with its coupling and the leader 2.5, so the follower is walked first
  // and sits at index 0.
  EXPECT_EQ(edges(result.tree), (std::vector<std::string>{"B>C", "B>A"}));
  EXPECT_EQ(*result.tree[0].limits, (std::pair{-1.0, -0.0}));
  // In the input, B is the child of both joints. The entry must resolve to the leader and become
  // A; resolving to the follower itself would give C.
  EXPECT_EQ(*result.tree[0].mimic, (std::pair<std::string, double>{"A", 2.0}));
  EXPECT_EQ(*result.tree[1].limits, (std::pair{-2.0, 1.0}));
  // Every part has at most one parent.
  std::set<std::string> children;
  for (const auto& j : result.tree) EXPECT_TRUE(children.insert(j.child).second) << j.child;
}

TEST(EnforceSpanningTree, LoopFlagIsNeverCleared) {
  auto flagged = joint("A", "C");
  flagged.is_loop = true;
  auto result = enforce_spanning_tree(named_parts({"A", "B", "C"}), {flagged, joint("B", "C")});
  // C has two parents, so A>C comes back turned, as C>A at index 0. The flag has to survive the
  // turn even though the joint was kept.
  ASSERT_EQ(result.tree.size(), 2u);
  EXPECT_TRUE(result.tree[0].is_loop);
}

}  // namespace
}  // namespace vantorel::pipeline

namespace vantorel::pipeline {
namespace {

TEST(RerootTree, TurnsThePathToTheNewRootAndItsFollowers) {
  // base -> a -> b -> tip, and base -> c; a follower on c mimics the joint
  // whose child is a.
  const auto make = [](std::string parent, std::string child) {
    return test_support::make_joint(std::move(parent), std::move(child), JointKind::REVOLUTE, 1.0);
  };
  // Moving the root from base to b turns the joints between them, base>a and a>b, in place in the
  // list. The other two already lead away from b and keep their direction.
  std::vector<JointPrediction> joints = {make("base", "a"), make("a", "b"), make("b", "tip"), make("base", "c")};
  joints[0].limits = std::pair{-1.0, 2.0};
  // After the turn, "a" is the child of joints[1], so leaving the name alone would tie this
  // follower to the wrong joint.
  joints[3].mimic = std::pair<std::string, double>{"a", 0.5};
  const auto before = joints;

  ASSERT_TRUE(reroot_tree(joints, "b"));
  EXPECT_EQ(joints[0].parent, "a");
  EXPECT_EQ(joints[0].child, "base");
  EXPECT_EQ(joints[0].limits, (std::pair{-2.0, 1.0}));
  EXPECT_EQ(joints[1].parent, "b");
  EXPECT_EQ(joints[1].child, "a");
  EXPECT_EQ(joints[2], before[2]);  // off the path
  // The follower's leader now has "base" as its child, turned.
  EXPECT_EQ(joints[3].mimic, (std::pair<std::string, double>{"base", -0.5}));

  // Already the root, or not in the tree: nothing changes.
  auto again = joints;
  EXPECT_FALSE(reroot_tree(again, "b"));
  EXPECT_FALSE(reroot_tree(again, "nowhere"));
  EXPECT_EQ(again, joints);
}

}  // namespace
}  // namespace vantorel::pipeline
