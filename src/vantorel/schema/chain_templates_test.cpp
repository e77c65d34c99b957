#include "vantorel/schema/chain_templates.h"

#include <gtest/gtest.h>

namespace vantorel::schema {
namespace {

using models::JointKind;

models::JointPrediction link(std::string parent, std::string child, JointKind kind = JointKind::REVOLUTE,
                             std::string source = "geometric") {
  models::JointPrediction j;
  j.parent = std::move(parent);
  j.child = std::move(child);
  j.kind = kind;
  j.source = std::move(source);
  return j;
}

Archetype serial_arm(std::string topology = "serial") {
  Archetype a;
  a.id = "arm";
  a.topology = std::move(topology);
  for (const char* name : {"base", "shoulder", "elbow", "wrist"}) {
    RoleSpec r;
    r.role = name;
    r.tokens = {name};
    a.roles.push_back(r);
  }
  return a;
}

std::map<std::string, std::string> parents(const Joints& joints) {
  std::map<std::string, std::string> out;
  for (const auto& j : joints) out[j.child] = j.parent;
  return out;
}

TEST(RepairSerialTopology, AStarBecomesAChain) {
  const Joints star = {link("hub", "base_plate"), link("hub", "wrist_link"), link("hub", "shoulder_link"),
                       link("hub", "elbow_link")};
  const auto [joints, report] = repair_serial_topology({}, star, serial_arm());
  EXPECT_TRUE(report["applied"].get<bool>());
  EXPECT_EQ(report["reason"], "");
  EXPECT_EQ(parents(joints), (std::map<std::string, std::string>{{"base_plate", "hub"},
                                                                  {"shoulder_link", "base_plate"},
                                                                  {"elbow_link", "shoulder_link"},
                                                                  {"wrist_link", "elbow_link"}}));
  ASSERT_EQ(report["relinked"].size(), 3u);
  EXPECT_EQ(report["relinked"][0].dump(), R"({"child":"shoulder_link","from":"hub","to":"base_plate","role":"shoulder"})");
  EXPECT_EQ(report["chain"].size(), 4u);
  EXPECT_EQ(report["chain"][3].dump(), R"({"role":"wrist","link":"wrist_link"})");
  // Only parents change.
  for (std::size_t i = 0; i < star.size(); ++i) {
    auto expected = star[i];
    expected.parent = joints[i].parent;
    EXPECT_EQ(joints[i], expected);
  }
}

TEST(RepairSerialTopology, ReasonsWhenNothingIsApplied) {
  struct Case {
    const char* what;
    Joints joints;
    Archetype archetype;
    bool enabled;
    const char* reason;
  };
  const Joints chain = {link("base", "shoulder"), link("shoulder", "elbow"), link("elbow", "wrist")};
  const Case cases[] = {
      {"disabled, whatever the topology", chain, serial_arm("tree"), false, "disabled"},
      {"a tree archetype", chain, serial_arm("tree"), true, "archetype topology 'tree' is not serial"},
      {"a case difference is not serial", chain, serial_arm("Serial"), true, "archetype topology 'Serial' is not serial"},
      {"generic names", {link("Part_1", "Part_2"), link("Part_1", "Part_3")}, serial_arm(), true,
       "only 0 roles matched (< 3)"},
      {"two roles", {link("base", "x"), link("base", "elbow")}, serial_arm(), true, "only 2 roles matched (< 3)"},
      {"already in order", chain, serial_arm(), true, "inferred chain already matches the template"},
      {"reverse order closes a loop", {link("wrist", "elbow"), link("elbow", "shoulder"), link("shoulder", "base")},
       serial_arm(), true, "rollback: re-link would have created a cycle"},
      {"a cycle before the repair", {link("elbow", "base"), link("base", "shoulder"), link("base", "elbow")},
       serial_arm(), true, "rollback: re-link would have created a cycle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [joints, report] = repair_serial_topology({}, c.joints, c.archetype, c.enabled);
    EXPECT_EQ(report["reason"], c.reason);
    EXPECT_FALSE(report["applied"].get<bool>());
    EXPECT_TRUE(report["relinked"].empty());
    EXPECT_FALSE(report.contains("chain"));
    EXPECT_EQ(joints, c.joints);
  }
}

TEST(RepairSerialTopology, FixedAndProtectedJointsKeepTheirParents) {
  const Joints star = {link("hub", "base"), link("hub", "shoulder", JointKind::FIXED),
                       link("hub", "elbow", JointKind::REVOLUTE, "onshape:mate"), link("hub", "wrist")};
  const auto [joints, report] = repair_serial_topology({}, star, serial_arm());
  EXPECT_TRUE(report["applied"].get<bool>());
  EXPECT_EQ(parents(joints), (std::map<std::string, std::string>{
                                 {"base", "hub"}, {"shoulder", "hub"}, {"elbow", "hub"}, {"wrist", "elbow"}}));
  EXPECT_EQ(report["relinked"].size(), 1u);
}

TEST(MatchChain, TiesAndTakenNames) {
  Archetype a = serial_arm();
  a.roles[2].tokens = {"elbow", "link"};
  // "elbow_link" scores 2 for elbow, "x_link" 1; "shoulder" takes the first
  // of two equal candidates in joint order (parent before child).
  const Joints joints = {link("shoulder_b", "base"), link("base", "shoulder_a"), link("x_link", "elbow_link")};
  const auto matched = match_chain({}, joints, chain_template(a));
  ASSERT_EQ(matched.size(), 3u);
  EXPECT_EQ(matched[0].second, "base");
  EXPECT_EQ(matched[1].second, "shoulder_b");
  EXPECT_EQ(matched[2].second, "elbow_link");
  EXPECT_TRUE(has_cycle({link("a", "a")}));
  EXPECT_FALSE(has_cycle({link("a", "b"), link("b", "c")}));
  EXPECT_TRUE(has_cycle({link("a", "b"), link("c", "a"), link("b", "c")}));
}

TEST(RepairSerialTopology, ALinkWithTwoJointsUsesTheLater) {
  const Joints joints = {link("hub", "base"), link("hub", "shoulder"), link("hub", "elbow"), link("base", "elbow")};
  const auto [out, report] = repair_serial_topology({}, joints, serial_arm());
  EXPECT_EQ(out[2].parent, "hub");
  EXPECT_EQ(out[3].parent, "shoulder");
}

}  // namespace
}  // namespace vantorel::schema
