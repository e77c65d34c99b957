// The joint derivation stage with the real skeleton transplant and
// structural roles: a stand-in archetype match, everything else as shipped.
#include <stdexcept>

#include <gtest/gtest.h>

#include "test_support/box_bodies.h"
#include "vantorel/pipeline/derive.h"
#include "vantorel/util/pytext.h"

namespace vantorel::pipeline {
namespace {

// The stage's ops with a library that confidently matches every class text
// to the archetype `id`.
DeriveOps ops_matching(const std::string& id, double score = 0.9) {
  DeriveOps ops = default_derive_ops();
  // The lambda copies id and score, so the returned ops stay valid after the arguments are gone.
  // It ignores the class text, which means robot_class in the tests never decides which archetype
  // comes back.
  ops.match_archetype = [id, score](const std::optional<std::string>&) {
    schema::ArchetypeMatch m;
    m.archetype.id = id;
    m.score = score;
    // The optional match and the one-element list carry the same entry, so the two halves of the
    // result cannot disagree.
    return std::pair{std::optional(m), std::vector{m}};
  };
  return ops;
}

TEST(DeriveTransplant, HumanoidMeshEndsTheStageWithTheSkeleton) {
  DeriveOps ops = ops_matching("humanoid");
  // The explicit return type is needed because the body only throws: it would otherwise deduce
  // void and not fit a hook that returns Joints.
  ops.infer_joints = [](const Parts&, const Mates*, Joints*, joints::NamePairs*, bool, joints::GroupJoins*, joints::NamePairs*) -> Joints {
    throw std::logic_error("joint inference must not run after a transplant");
  };
  PipelineOptions options;
  options.robot_class = "humanoid robot";
  std::vector<Json> schema_report;
  const Parts islands = test_support::box_parts(test_support::standing_humanoid(1.6));
  const auto [parts, joints] =
      prepare_parts_and_joints("body.obj", islands, options, {.schema_report = &schema_report}, ops);
  // The expected counts fit a tree, where each part but the root hangs from one joint: 25 parts,
  // 24 joints. With 23 movable, one joint is left that does not move.
  EXPECT_EQ(parts.size(), 25u);
  EXPECT_EQ(parts.front().mesh.name, "pelvis");
  EXPECT_EQ(joints.size(), 24u);
  // ASSERT stops the test here if the report is empty, since the next line indexes its first
  // entry.
  ASSERT_EQ(schema_report.size(), 1u);
  const Json& report = schema_report[0].at("transplant");
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  // Comparing vectors checks the order of the keys as well as their names, so reordering the
  // report's fields fails this test.
  EXPECT_EQ(keys, (std::vector<std::string>{"skeleton", "links", "movable", "empty_links", "islands_registered",
                                            "guessed"}));
  EXPECT_EQ(report.at("movable"), 23);
  EXPECT_EQ(report.at("islands_registered"), 15);
}

TEST(DeriveTransplant, NoTransplantLeavesInferenceToRun) {
  struct Case {
    std::string what;
    std::string id;
    double score;
    std::string input;
    std::size_t parts;
  };
  // Each row changes one field of a setup with a humanoid match at 0.9, an .obj input and 15
  // islands, so a failing row points at a single condition.
  const std::vector<Case> cases = {
      {"a class without a skeleton", "quadruped", 0.9, "body.obj", 15},
      {"a weak match", "humanoid", 0.3, "body.obj", 15},
      {"a STEP input", "humanoid", 0.9, "body.step", 15},
      {"five islands", "humanoid", 0.9, "body.obj", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeriveOps ops = ops_matching(c.id, c.score);
    // Declared inside the loop so that a call seen in one row cannot satisfy the check in the
    // next.
    bool inferred = false;
    ops.infer_joints = [&](const Parts&, const Mates*, Joints*, joints::NamePairs*, bool, joints::GroupJoins*, joints::NamePairs*) {
      inferred = true;
      return Joints{};
    };
    PipelineOptions options;
    options.robot_class = "humanoid";
    Parts islands = test_support::box_parts(test_support::standing_humanoid(1.6));
    // Keeps only the leading islands; the last row cuts the body down to 5.
    islands.resize(c.parts);
    std::vector<Json> schema_report;
    prepare_parts_and_joints(c.input, islands, options, {.schema_report = &schema_report}, ops);
    EXPECT_TRUE(inferred);
    // An empty report passes this loop too, so the inferred flag is what shows that the stage took
    // the other path.
    for (const Json& r : schema_report) EXPECT_FALSE(r.contains("transplant"));
  }
}

// A weak class match transplants nothing, but the motion priors still get
// the roles the shipped humanoid archetype's structure gives the parts.
TEST(DeriveTransplant, StructuralRolesReachTheMotionPriors) {
  DeriveOps ops = ops_matching("humanoid", 0.3);
  ops.infer_joints = [](const Parts&, const Mates*, Joints*, joints::NamePairs*, bool, joints::GroupJoins*, joints::NamePairs*) { return test_support::ten_box_joints(); };
  ops.motion_priors_enabled = [] { return true; };
  // Empty until the hook runs, which tells a hook that was never called from one that received an
  // empty map.
  std::optional<joints::RoleMap> seen;
  ops.apply_motion_priors = [&](const Parts&, Joints js, const std::optional<std::string>&,
                                const joints::RoleMap& roles) {
    // Copies the map, because the reference is only known to be good during the call. The joints
    // then pass through unchanged with a count of 0.
    seen = roles;
    return joints::JointsAndCount{std::move(js), 0};
  };
  PipelineOptions options;
  options.robot_class = "humanoid";
  prepare_parts_and_joints("body.obj", test_support::box_parts(test_support::ten_box_humanoid()), options, {}, ops);
  ASSERT_TRUE(seen);
  // Roles need not equal part names: forearm_l gets upper_arm and torso gets pelvis. Left and
  // right parts share one role, so ten parts yield fewer distinct roles.
  EXPECT_EQ(*seen, (joints::RoleMap{{"torso", "pelvis"},
                                    {"head", "torso"},
                                    {"upper_arm_l", "shoulder"},
                                    {"upper_arm_r", "shoulder"},
                                    {"forearm_l", "upper_arm"},
                                    {"forearm_r", "upper_arm"},
                                    {"thigh_l", "hip"},
                                    {"thigh_r", "hip"},
                                    {"shank_l", "knee"},
                                    {"shank_r", "knee"}}));
}

}  // namespace
}  // namespace vantorel::pipeline
