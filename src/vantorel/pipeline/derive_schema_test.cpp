// The archetype schema and the serial-chain repair as the joint derivation
// stage runs them, over the shipped archetype library.

#include <gtest/gtest.h>

#include "vantorel/pipeline/derive_fixtures_test.h"
#include "vantorel/schema/archetypes.h"

namespace vantorel::pipeline {
namespace {

using models::JointKind;

// Inference hangs every part off the first one: the star that contact trees
// give when they root on the bulkiest part.
DeriveOps star_ops() {
  DeriveOps ops = ops_keeping_parts();
  ops.infer_joints = [](Parts& parts, const Mates*, Joints*, joints::NamePairs*, bool, joints::GroupJoins*, joints::NamePairs*) {
    Joints joints;
    // Starting at 1 keeps the first part from becoming its own child. Six parts give five joints,
    // and a list of one part or none gives no joint.
    for (std::size_t i = 1; i < parts.size(); ++i) {
      models::JointPrediction j;
      j.parent = parts[0].mesh.name;
      j.child = parts[i].mesh.name;
      j.kind = JointKind::REVOLUTE;
      j.confidence = 0.5;
      j.source = "geometric";
      joints.push_back(j);
    }
    return joints;
  };
  return ops;
}

// The order matters. star_ops makes parts[0] the parent of all the others, so "hub" has to stay
// first. The other names stand out of chain order, so the repair can't get the right chain by
// following the list.
Parts arm_parts() {
  Parts parts;
  for (const char* name : {"hub", "base_link", "wrist_1_link", "forearm_link", "shoulder_link", "upper_arm_link"}) {
    models::AssemblyPart p;
    p.mesh.name = name;
    parts.push_back(p);
  }
  return parts;
}

// Keyed by child, so the comparison doesn't depend on the order of the joints. A second joint onto
// the same child would overwrite the first here.
std::map<std::string, std::string> parents(const Joints& joints) {
  std::map<std::string, std::string> out;
  for (const auto& j : joints) out[j.child] = j.parent;
  return out;
}

TEST(DeriveWithSchema, AnArmClassAppliesItsRolesAndRepairsTheStar) {
  schema::clear_archetype_cache();
  PipelineOptions options = derive_steps_off();
  options.use_schema = options.repair_topology = true;
  options.robot_class = "6-axis manipulator";
  std::vector<Json> report;
  const auto [links, joints] = prepare_parts_and_joints("arm.obj", arm_parts(), options, {.schema_report = &report},
                                                        star_ops());
  // ASSERT rather than EXPECT, because report[0] and report[1] are read below. The schema report
  // comes first and the repair record second.
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0]["matched"], "serial_arm_6dof");
  EXPECT_TRUE(report[0]["confident"].get<bool>());
  const Json& applied = report[0]["applied"];
  EXPECT_EQ(applied["role_assignments"]["forearm_link"], "elbow");
  EXPECT_EQ(applied["role_assignments"]["upper_arm_link"], "upper_arm");
  EXPECT_TRUE(applied["dof_check"]["ok"].get<bool>());
  const Json& repair = report[1]["topology_repair"];
  EXPECT_TRUE(repair["applied"].get<bool>());
  // The star has five joints, all from "hub". The one onto "base_link" already has its final
  // parent, so the repair has to move the other four.
  EXPECT_EQ(repair["relinked"].size(), 4u);
  EXPECT_EQ(parents(joints), (std::map<std::string, std::string>{{"base_link", "hub"},
                                                                 {"shoulder_link", "base_link"},
                                                                 {"upper_arm_link", "shoulder_link"},
                                                                 {"forearm_link", "upper_arm_link"},
                                                                 {"wrist_1_link", "forearm_link"}}));
  // The map compared above proves that "forearm_link" is a child, so this loop does reach its
  // checks. The role "elbow" brings the limits and the drive with it, as inference set neither.
  for (const auto& j : joints) {
    if (j.child == "forearm_link") {
      EXPECT_EQ(j.limits, (std::pair{-2.6, 2.6}));
      EXPECT_EQ(j.actuated, true);
    }
  }
}

TEST(DeriveWithSchema, RepairNeedsItsSwitchAndASerialArchetype) {
  schema::clear_archetype_cache();
  struct Case {
    const char* what;
    const char* robot_class;
    bool repair;
    // Entries expected in the schema report. One means the schema step's own report alone, and an
    // applied repair would add a second.
    std::size_t reports;
  };
  const Case cases[] = {
      {"repair switched off", "robot arm", false, 1},
      {"a tree archetype", "quadruped", true, 1},
      {"a weak match", "robot", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PipelineOptions options = derive_steps_off();
    options.use_schema = true;
    options.repair_topology = c.repair;
    options.robot_class = c.robot_class;
    std::vector<Json> report;
    const auto [links, joints] =
        prepare_parts_and_joints("arm.obj", arm_parts(), options, {.schema_report = &report}, star_ops());
    EXPECT_EQ(report.size(), c.reports);
    // With no repair applied, the star has to come out as inference made it, whatever the reason
    // the repair stayed away.
    for (const auto& j : joints) EXPECT_EQ(j.parent, "hub");
  }
}

}  // namespace
}  // namespace vantorel::pipeline
