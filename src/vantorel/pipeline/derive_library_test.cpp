// The standard-part library inside the joint derivation stage: the stage's
// own table, with only the part filters and inference stood in for, applies
// the catalogue the options name.

#include <gtest/gtest.h>

#include <numbers>

#include "test_support/joint_tables.h"
#include "test_support/test_support.h"
#include "vantorel/pipeline/derive_fixtures_test.h"

namespace vantorel::pipeline {
namespace {

using models::JointKind;

// Runs the whole stage twice over one canned revolute joint between two named parts, switching
// only use_library. With the step on, the catalogue file written to a temporary directory sets the
// joint's source, limits, actuation and confidence; with it off, source and limits stay as
// inferred. The kind is revolute both times.
TEST(DeriveWithLibrary, CatalogueOfTheOptionsEnrichesTheInferredJoint) {
  test_support::TempDir dir;
  PipelineOptions options = derive_steps_off();
  options.catalog_path = dir.write("catalog.json", R"({"entries": [{"name": "wrist servo", "class": "servo",
      "name_patterns": ["servo"], "joint": {"limits_deg": [-90, 90], "actuated": true}}]})").string();

  DeriveOps ops = ops_keeping_parts();
  // The output pointers are left unwritten, so this one joint is the entire result of inference.
  // Its limits of ±4.0 differ from the catalogue's, which shows whose range won.
  ops.infer_joints = [](Parts&, const Mates*, Joints*, joints::NamePairs*, bool, joints::GroupJoins*, joints::NamePairs*) {
    auto j = test_support::make_joint("Forearm", "Wrist_Servo", JointKind::REVOLUTE, 0.5);
    j.axis = models::Vec3::UnitZ();
    j.limits = std::pair{-4.0, 4.0};
    return Joints{j};
  };
  const Parts parts = test_support::named_parts({"Forearm", "Wrist_Servo"});

  for (const bool use_library : {true, false}) {
    SCOPED_TRACE(use_library);
    options.use_library = use_library;
    const auto [links, joints] = prepare_parts_and_joints("arm.glb", parts, options, {}, ops);
    ASSERT_EQ(joints.size(), 1u);
    const auto& j = joints[0];
    EXPECT_EQ(j.kind, JointKind::REVOLUTE);
    if (use_library) {
      EXPECT_EQ(j.source, "library:servo");
      // The catalogue speaks degrees and joints hold radians: 90 · π / 180 = π / 2.
      EXPECT_EQ(j.limits, (std::pair{-std::numbers::pi / 2, std::numbers::pi / 2}));
      EXPECT_EQ(j.actuated, true);
      EXPECT_EQ(j.confidence, 0.9);
    } else {
      EXPECT_EQ(j.source, "default");
      EXPECT_EQ(j.limits, (std::pair{-4.0, 4.0}));
    }
  }
}

}  // namespace
}  // namespace vantorel::pipeline
