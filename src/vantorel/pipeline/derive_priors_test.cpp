// The name-token and motion priors inside the joint derivation stage: the
// stage's own table, with only the part filters and inference stood in for,
// reads fixture prior tables from the package data folder.

#include <gtest/gtest.h>

#include <numbers>

#include "test_support/joint_tables.h"
#include "test_support/test_support.h"
#include "vantorel/joints/motion_prior.h"
#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/pipeline/derive_fixtures_test.h"

namespace vantorel::pipeline {
namespace {

using models::JointKind;

PipelineOptions priors_only() {
  PipelineOptions options = derive_steps_off();
  options.use_priors = true;
  return options;
}

TEST(DeriveWithPriors, PackageTablesPromoteThenFillFromTheCorpus) {
  test_support::TempDir dir;
  test_support::ScopedEnv data("VANTOREL_DATA_DIR", dir.path().string());
  // Fixture tables, not corpus statistics.
  dir.write("joints/joint_priors.json",
            R"({"tokens": {"hinge": {"n": 30, "types": {"revolute": 30}}}})");
  dir.write("joints/motion_priors.json", R"({"kind": {}, "token": {"hinge\trevolute":
      {"n": 12, "limits": {"revolute": {"lower": -1.2, "upper": 1.2}}, "actuated_frac": 0.9}}})");
  // Each cache holds one entry keyed by its argument: loading another path
  // first makes the stage's default load read the folder above.
  joints::load_priors(dir.path().string());
  joints::load_motion_priors(dir.path().string());

  DeriveOps ops = ops_keeping_parts();
  ops.infer_joints = [](Parts&, const Mates*, Joints*) {
    auto j = test_support::make_joint("Base", "Door_Hinge", JointKind::FIXED, 0.5);
    j.source = "geometric:fixed-default";
    return Joints{j};
  };
  Parts parts = test_support::named_parts({"Base", "Door_Hinge"});
  parts[1].mesh.brep = models::BRepFeatures{{{models::Vec3::Zero(), models::Vec3(0, 0, 3), 0.01, 1e-3}}, {}, {}};

  struct Case {
    const char* label;
    const char* no_priors;
    const char* no_motion;
    JointKind kind;
    std::optional<std::pair<double, double>> limits;
    std::optional<std::string> limits_source;
  };
  const double pi = std::numbers::pi;
  for (const auto& c : std::vector<Case>{
           {"both passes", nullptr, nullptr, JointKind::REVOLUTE, std::pair{-1.2, 1.2}, "corpus:motion(token)"},
           {"motion priors off", nullptr, "1", JointKind::REVOLUTE, std::pair{-pi, pi}, std::nullopt},
           {"semantic priors off", "1", nullptr, JointKind::FIXED, std::nullopt, std::nullopt},
       }) {
    SCOPED_TRACE(c.label);
    test_support::ScopedEnv no_priors("VANTOREL_NO_PRIORS", c.no_priors ? std::optional<std::string>(c.no_priors) : std::nullopt);
    test_support::ScopedEnv no_motion("VANTOREL_NO_MOTION_PRIORS",
                                      c.no_motion ? std::optional<std::string>(c.no_motion) : std::nullopt);
    const auto [links, joints] = prepare_parts_and_joints("door.glb", parts, priors_only(), {}, ops);
    ASSERT_EQ(joints.size(), 1u);
    const auto& j = joints[0];
    EXPECT_EQ(j.kind, c.kind);
    EXPECT_EQ(j.limits, c.limits);
    EXPECT_EQ(j.limits_source, c.limits_source);
    if (c.kind == JointKind::REVOLUTE) {
      EXPECT_EQ(j.source, "corpus:prior(revolute)");
      ASSERT_TRUE(j.axis);
      EXPECT_TRUE(j.axis->isApprox(models::Vec3::UnitZ()));
      EXPECT_EQ(j.actuated, c.limits_source ? std::optional<bool>(true) : std::nullopt);
    }
  }
}

}  // namespace
}  // namespace vantorel::pipeline
