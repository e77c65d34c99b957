#include "vantorel/schema/limb_segments.h"

#include <gtest/gtest.h>

#include "test_support/part_tables.h"

namespace vantorel::schema {
namespace {

using test_support::joint_between;
using Names = std::vector<std::string>;
using Children = std::map<std::string, Names>;
using ParentMap = std::map<std::string, std::string>;

TEST(KinematicTree, KeepsRepeatsAndTheLastParentWins) {
  EXPECT_TRUE(kinematic_tree({}).children.empty());
  EXPECT_TRUE(kinematic_tree({}).parent.empty());
  const KinematicTree t = kinematic_tree({joint_between("a", "b"), joint_between("c", "b"), joint_between("a", "b")});
  EXPECT_EQ(t.children, (Children{{"a", {"b", "b"}}, {"c", {"b"}}}));
  EXPECT_EQ(t.parent, (ParentMap{{"b", "a"}}));
  EXPECT_EQ(descendants("a", t.children), (Names{"a", "b"}));
}

TEST(Descendants, DepthFirstLastChildFirstAndCyclesEnd) {
  EXPECT_EQ(descendants("r", {{"r", {"a", "b"}}, {"a", {"c"}}}), (Names{"r", "b", "a", "c"}));
  EXPECT_EQ(descendants("x", {{"r", {"a"}}}), (Names{"x"}));
  EXPECT_EQ(descendants("r", {{"r", {"a"}}, {"a", {"r"}}}), (Names{"r", "a"}));
}

TEST(DepthFrom, CountsParentLinksAndStopsAtTopsAndCycles) {
  struct Case {
    std::string what;
    ParentMap parent;
    std::string node;
    int depth;
  };
  const std::vector<Case> cases = {
      {"two links", {{"c", "a"}, {"a", "r"}}, "c", 2},
      {"the root itself", {{"c", "a"}, {"a", "r"}}, "r", 0},
      {"no parent entry", {{"c", "a"}}, "z", 0},
      {"root never reached", {{"c", "a"}, {"a", "t"}}, "c", 2},
      {"a cycle", {{"x", "y"}, {"y", "x"}}, "x", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(depth_from("r", c.node, c.parent), c.depth);
  }
}

TEST(Span, DiagonalOfTheChainsCommonBox) {
  using test_support::part_from_points;
  const joints::Parts parts = {part_from_points({{0, 0, 0}, {1, 2, 2}}, "ab"), part_from_points({{0, 0, 0}}, "a"),
                               part_from_points({{1, 2, 2}}, "b"), part_from_points({}, "empty")};
  const NameIndex idx = {{"ab", 0}, {"a", 1}, {"b", 2}, {"empty", 3}, {"gone", 9}};
  EXPECT_DOUBLE_EQ(span({"ab"}, parts, idx), 3.0);
  EXPECT_DOUBLE_EQ(span({"a", "b"}, parts, idx), 3.0);
  EXPECT_DOUBLE_EQ(span({"a", "empty", "b"}, parts, idx), 3.0);
  EXPECT_EQ(span({}, parts, idx), 0.0);
  EXPECT_EQ(span({"empty"}, parts, idx), 0.0);
  EXPECT_EQ(span({"ab", "unknown"}, parts, idx), 0.0);
  EXPECT_EQ(span({"ab", "gone"}, parts, idx), 0.0);
}

RoleSpec role(std::string name, std::optional<std::string> group = std::nullopt,
              std::optional<std::int64_t> order = std::nullopt) {
  return RoleSpec{.role = std::move(name), .group = std::move(group), .order = order};
}

TEST(RolesByGroup, GroupsSortedByOrderStably) {
  const Archetype arch{.id = "standin",
                       .roles = {role("hip", "lower_limb", 1), role("ankle", "lower_limb", 3), role("head"),
                                 role("knee", "lower_limb", 2), role("spine", "", 1), role("late", "x", 1),
                                 role("first", "x"), role("second", "x")}};
  EXPECT_EQ(roles_by_group(arch),
            (RoleGroups{{"lower_limb", {"hip", "knee", "ankle"}}, {"x", {"first", "second", "late"}}}));
  EXPECT_TRUE(roles_by_group(Archetype{.id = "plain", .roles = {role("head"), role("torso", "")}}).empty());
}

TEST(AssignLimb, LargestSegmentsProximalFirst) {
  struct Case {
    std::string what;
    Names chain;
    std::vector<double> vols;  // by chain position (idx is the identity)
    ParentMap parent;
    Names roles;
    RoleAssignment before;
    RoleAssignment after;
  };
  const ParentMap rbc = {{"b", "r"}, {"a", "r"}, {"c", "b"}};
  const std::vector<Case> cases = {
      {"ranked by volume, handed out by depth", {"r", "b", "c", "a"}, {5, 9, 9, 1}, rbc, {"R1", "R2", "R3"}, {},
       {{"r", "R1"}, {"b", "R2"}, {"c", "R3"}}},
      {"equal depth keeps the larger first", {"r", "a", "b"}, {1, 4, 6}, {{"a", "r"}, {"b", "r"}}, {"R1", "R2"}, {},
       {{"b", "R1"}, {"a", "R2"}}},
      {"more roles than parts", {"r", "a"}, {2, 1}, {{"a", "r"}}, {"R1", "R2", "R3"}, {}, {{"r", "R1"}, {"a", "R2"}}},
      {"a taken segment keeps its role, the pairing does not shift", {"r", "a"}, {2, 1}, {{"a", "r"}}, {"R1", "R2"},
       {{"r", "torso"}}, {{"r", "torso"}, {"a", "R2"}}},
      {"no roles", {"r", "a"}, {2, 1}, {{"a", "r"}}, {}, {{"x", "y"}}, {{"x", "y"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NameIndex idx;
    for (std::size_t i = 0; i < c.chain.size(); ++i) idx[c.chain[i]] = i;
    RoleAssignment assigned = c.before;
    assign_limb(c.chain, c.roles, idx, c.vols, c.parent, "r", assigned);
    EXPECT_EQ(assigned, c.after);
  }
}

TEST(AssignLimb, UnknownNameFailsBeforeAssigning) {
  RoleAssignment assigned;
  EXPECT_THROW(assign_limb({"r", "ghost"}, {"R1"}, {{"r", 0}}, {1.0}, {}, "r", assigned), std::out_of_range);
  EXPECT_THROW(assign_limb({"r"}, {"R1"}, {{"r", 3}}, {1.0}, {}, "r", assigned), std::out_of_range);
  EXPECT_TRUE(assigned.empty());
}

}  // namespace
}  // namespace vantorel::schema
