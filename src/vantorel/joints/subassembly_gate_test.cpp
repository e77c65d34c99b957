/*
 * Checks how parts are grouped into physical instances, which joints inside them the gate makes
 * fixed, and which pairs still count as movable. Small tables of part names and paths stand for
 * the model, and the joints between those names decide how a shared path splits into instances.
 * Most cases sit on or next to a limit: confidence 0.84, a 0.6 share of the parts, or two groups.
 */
#include "vantorel/joints/subassembly_gate.h"

#include <gtest/gtest.h>

#include "test_support/joint_tables.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using test_support::make_joint;

Parts parts_with_paths(const std::vector<std::pair<std::string, std::vector<std::string>>>& table) {
  Parts parts;
  for (const auto& [name, path] : table) {
    models::AssemblyPart p;
    p.mesh.name = name;
    p.mesh.assembly_path = path;
    parts.push_back(std::move(p));
  }
  return parts;
}

// The default 0.83 lies just under the gate's 0.84. Axis, rotation and mimic are filled in so that
// the comparison with a fresh fixed joint shows that demotion clears them.
models::JointPrediction doubtful(const std::string& parent, const std::string& child, double confidence = 0.83) {
  auto j = make_joint(parent, child, JointKind::REVOLUTE, confidence);
  j.source = "geometric:local-circularity";
  j.axis = models::Vec3::UnitZ();
  j.origin_xyz = models::Vec3(1, 2, 3);
  j.origin_rpy = models::Vec3(0.1, 0, 0);
  j.mimic = std::make_pair(std::string("x"), 1.0);
  return j;
}

// Ten parts: a base, a4 placements of one caster under one path, and two more.
Parts casters() {
  // X and Y have one-entry paths and so join no group, but they count towards the ten parts and
  // serve as the exits of the two instances.
  std::vector<std::pair<std::string, std::vector<std::string>>> t = {{"X", {"top"}}, {"Y", {"top"}}};
  for (const char* n : {"c1", "c2", "c3", "c4", "d1", "d2", "d3", "d4"}) t.push_back({n, {"top", "caster"}});
  return parts_with_paths(t);
}

TEST(SubassemblyGate, DemotesDoubtfulHingesInsideOneInstance) {
  const auto parts = casters();
  // The chains under X and Y give the eight caster parts two different exits. Without joints they
  // would form one group of 8, which is over the limit of 6 for ten parts.
  const Joints joints = {make_joint("X", "c1"), doubtful("c1", "c2"), make_joint("c1", "c3"), make_joint("c3", "c4"),
                         make_joint("Y", "d1"), doubtful("d1", "d2", 0.84), make_joint("d2", "d3"),
                         make_joint("d3", "d4"), doubtful("X", "Y")};
  const auto groups = gatable_groups(parts, &joints);
  ASSERT_EQ(groups.size(), 2u);  // 8 parts share the path, but two placements of 4 are gatable
  EXPECT_EQ(groups[0].first.exit, std::optional<std::string>("X"));
  EXPECT_EQ(groups[1].second, (std::vector<std::string>{"d1", "d2", "d3", "d4"}));
  auto [out, count] = gate_subassembly_internal_joints(parts, joints);
  // Only these fields are set; the rest must equal the defaults, which makes the comparison cover
  // every field of the type that equality looks at.
  models::JointPrediction want;
  want.parent = "c1";
  want.child = "c2";
  want.origin_xyz = models::Vec3(1, 2, 3);
  want.confidence = 0.7;
  want.source = "brep:rigid-contact";
  EXPECT_EQ(out[1], want);
  // 0.84 is not below the threshold, make_joint's 0.5 is; the joint between groups stays.
  EXPECT_EQ(out[5], joints[5]);
  EXPECT_EQ(out[8], joints[8]);
  // One is the doubtful c1 to c2; the four are c1 to c3, c3 to c4, d2 to d3 and d3 to d4. The
  // joints from X and Y to the casters cross a group border and do not count.
  EXPECT_EQ(count, 1 + 4);
}

TEST(SubassemblyGate, NothingIsGatableWithoutTwoProperGroups) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::vector<std::string>>> table;
  };
  // The rows fail for different reasons: no path with two entries, only one group, and a group of
  // 2 where 0.6 of three parts allows 1.8.
  const Case cases[] = {
      {"flat", {{"a", {}}, {"b", {}}, {"c", {"top"}}}},
      {"one leaf group", {{"a", {"top", "arm"}}, {"b", {"top", "arm"}}, {"c", {"top"}}}},
      {"two groups over 0.6 of three parts", {{"a", {"t", "x"}}, {"b", {"t", "x"}}, {"c", {"t", "y"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parts = parts_with_paths(c.table);
    // At 0.1 the joint is far below the threshold, so only the missing groups can keep it from
    // being demoted.
    const Joints joints = {doubtful("a", "b", 0.1)};
    EXPECT_TRUE(gatable_groups(parts, &joints).empty());
    EXPECT_EQ(gate_subassembly_internal_joints(parts, joints).second, 0);
    EXPECT_TRUE(internal_movable_pairs(parts, joints).empty());
  }
}

TEST(SubassemblyGate, DominantShareIsInclusive) {
  for (const int members : {6, 7}) {
    SCOPED_TRACE(members);
    std::vector<std::pair<std::string, std::vector<std::string>>> t;
    for (int i = 0; i < 10; ++i) t.push_back({"p" + std::to_string(i), {"top", i < members ? "big" : "small"}});
    // With 6 and 4 parts both groups pass, since 6 equals the limit; with 7 and 3 only the smaller
    // is left.
    const auto groups = gatable_groups(parts_with_paths(t), nullptr);
    EXPECT_EQ(groups.size(), members == 6 ? 2u : 1u);
  }
}

TEST(SubassemblyGate, MovablePairsFollowTheGateAndProtection) {
  const auto parts = casters();
  // Its confidence of 0.1 would be demoted with a doubtful source; the servo source alone keeps it
  // movable.
  auto servo = doubtful("c2", "c3", 0.1);
  servo.source = "brep:servo-output";
  auto contact = make_joint("c3", "c4", JointKind::FIXED);
  const Joints joints = {make_joint("X", "c1"), doubtful("c1", "c2"), servo, contact, make_joint("Y", "d1")};
  EXPECT_EQ(internal_movable_pairs(parts, joints), (NamePairs{name_pair("c2", "c3")}));
  // Lowering the threshold to 0.8 keeps the 0.83 joint c1 to c2 movable, and protecting c4 adds
  // its fixed joint. The joint from X to c1 stays out because X is in no group.
  EXPECT_EQ(internal_movable_pairs(parts, joints, 0.8, {"c4"}),
            (NamePairs{name_pair("c1", "c2"), name_pair("c2", "c3"), name_pair("c3", "c4")}));
}

}  // namespace
}  // namespace vantorel::joints
