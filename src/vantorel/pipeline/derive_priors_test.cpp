// The name-token and motion priors and the confidence calibration inside the
// joint derivation stage: the stage's own table, with only the part filters
// and inference stood in for, reads fixture prior tables from the package
// data folder and calibration files from the run's folders.

#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>

#include "test_support/joint_tables.h"
#include "test_support/meshes.h"
#include "test_support/part_tables.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/joints/motion_prior.h"
#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/pipeline/derive_fixtures_test.h"
#include "vantorel/schema/archetypes.h"
#include "vantorel/schema/classify.h"

namespace vantorel::pipeline {
namespace {

using models::JointKind;

PipelineOptions priors_only() {
  PipelineOptions options = derive_steps_off();
  options.use_priors = true;
  return options;
}

// The robot class keywords and the archetypes are read once per process:
// read them from the real data folder before a test points the package data
// elsewhere, or an empty table would stay for every later test.
void read_shared_tables() {
  schema::class_keywords();
  schema::load_archetypes();
}

TEST(DeriveWithPriors, PackageTablesPromoteThenFillFromTheCorpus) {
  read_shared_tables();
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
  ops.infer_joints = [](Parts&, const Mates*, Joints*, joints::NamePairs*, bool, joints::GroupJoins*, joints::NamePairs*) {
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

TEST(DeriveWithPriors, MotionPriorsClassifyTheRobotWithTheSharedClassifier) {
  read_shared_tables();
  test_support::TempDir dir;
  test_support::ScopedEnv data("VANTOREL_DATA_DIR", dir.path().string());
  test_support::ScopedEnv no_motion("VANTOREL_NO_MOTION_PRIORS", std::nullopt);
  // Fixture table: only the class tier knows anything, so each answer shows
  // which class the stage looked under.
  dir.write("joints/motion_priors.json", R"({
      "class": {"humanoid\trevolute": {"n": 9, "limits": {"revolute": {"lower": -0.8, "upper": 0.8}}},
                "wheeled\tcontinuous": {"n": 9, "actuated_frac": 0.95}},
      "kind": {"revolute": {"n": 9, "limits": {"revolute": {"lower": -3.0, "upper": 3.0}}},
               "continuous": {"n": 9, "actuated_frac": 0.5}}})");
  joints::load_motion_priors(dir.path().string());

  DeriveOps ops = ops_keeping_parts();
  PipelineOptions options = priors_only();

  // Free text names the class: "humanoid robot" is no class label, so it is
  // classified from its words.
  ops.infer_joints = [](Parts&, const Mates*, Joints*, joints::NamePairs*, bool, joints::GroupJoins*, joints::NamePairs*) {
    return Joints{test_support::make_joint("Base", "j1", JointKind::REVOLUTE, 0.5)};
  };
  options.robot_class = "humanoid robot";
  const auto [links, named] =
      prepare_parts_and_joints("r.glb", test_support::named_parts({"Base", "j1"}), options, {}, ops);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].limits_source, "corpus:motion(class)");
  EXPECT_EQ(named[0].limits, (std::pair{-0.8, 0.8}));

  // No class given: two spinning joints and names without class words make
  // a wheeled robot by its joint counts.
  ops.infer_joints = [](Parts&, const Mates*, Joints*, joints::NamePairs*, bool, joints::GroupJoins*, joints::NamePairs*) {
    return Joints{test_support::make_joint("Base", "j1", JointKind::CONTINUOUS, 0.5),
                  test_support::make_joint("Base", "j2", JointKind::CONTINUOUS, 0.5)};
  };
  options.robot_class = std::nullopt;
  const auto [links2, derived] =
      prepare_parts_and_joints("r.glb", test_support::named_parts({"Base", "j1", "j2"}), options, {}, ops);
  ASSERT_EQ(derived.size(), 2u);
  for (const auto& j : derived) EXPECT_EQ(j.actuated, std::optional<bool>(true)) << j.child;
}

// A guessed hinge (Base -> Arm, mesh classifier) and a declared one (Base ->
// Lid, a STEP pair), both at 0.8.
Joints guessed_and_declared(Parts&, const Mates*, Joints*, joints::NamePairs*, bool, joints::GroupJoins*, joints::NamePairs*) {
  auto guessed = test_support::make_joint("Base", "Arm", JointKind::REVOLUTE, 0.8);
  guessed.source = "geometric:whole-symmetry";
  auto declared = test_support::make_joint("Base", "Lid", JointKind::REVOLUTE, 0.8);
  declared.source = "step:ap242-revolute";
  return Joints{guessed, declared};
}

// Datasheet travel set by the servo-limits pass survives the rigid merge that
// follows it, so the motion priors after the merge leave it alone.
TEST(DeriveWithPriors, DatasheetLimitsSurviveConsolidationAndTheMotionPriors) {
  read_shared_tables();
  test_support::TempDir dir;
  test_support::ScopedEnv data("VANTOREL_DATA_DIR", dir.path().string());
  test_support::ScopedEnv no_priors("VANTOREL_NO_PRIORS", std::nullopt);
  test_support::ScopedEnv no_motion("VANTOREL_NO_MOTION_PRIORS", std::nullopt);
  // Fixture table: the class tier would widen every arm revolute.
  dir.write("joints/motion_priors.json",
            R"({"kind": {}, "class": {"arm\trevolute": {"n": 9, "limits": {"revolute": {"lower": -2.8973, "upper": 2.8973}}}}})");
  joints::load_motion_priors(dir.path().string());

  PipelineOptions options = priors_only();
  options.use_library = true;
  options.consolidate_rigid = true;
  options.robot_class = "arm";
  options.catalog_path = dir.write("catalog.json", R"({"entries": [{"name": "wrist servo", "class": "servo",
      "name_patterns": ["servo"], "joint": {"limits_deg": [-90, 90], "actuated": true}}]})").string();
  DeriveOps ops = ops_keeping_parts();
  ops.infer_joints = [](Parts&, const Mates*, Joints*, joints::NamePairs*, bool, joints::GroupJoins*, joints::NamePairs*) {
    // The servo is screwed to the base; its output turns the horn.
    return Joints{test_support::joint_between("Base", "Wrist_Servo", JointKind::FIXED, std::nullopt,
                                              models::Vec3::Zero(), "fastener:fixed"),
                  test_support::joint_between("Wrist_Servo", "Horn", JointKind::REVOLUTE, models::Vec3::UnitZ(),
                                              models::Vec3(0, 0, 0.1), "geometric:coaxial")};
  };
  const Parts parts = {test_support::make_part("Base", test_support::box_mesh({0.1, 0.1, 0.05})),
                       test_support::make_part("Wrist_Servo", test_support::box_mesh({0.04, 0.02, 0.04}, {0, 0, 0.1})),
                       test_support::make_part("Horn", test_support::box_mesh({0.02, 0.02, 0.005}, {0, 0, 0.13}))};

  const auto [links, joints] = prepare_parts_and_joints("arm.stl", parts, options, {}, ops);
  ASSERT_EQ(links.size(), 2u);  // the servo merged into the base
  ASSERT_EQ(joints.size(), 1u);
  EXPECT_EQ(joints[0].parent, "Base");
  EXPECT_EQ(joints[0].child, "Horn");
  EXPECT_EQ(joints[0].limits, (std::pair{-std::numbers::pi / 2, std::numbers::pi / 2}));
  EXPECT_EQ(joints[0].limits_source, "library:servo");
}

// The stored calibration of the run's output folder rescales the confidence
// of each source it knows, whatever folder the process runs in; a file the
// options name wins.
TEST(DeriveWithCalibration, OutputFoldersCalibrationRescalesKnownSources) {
  test_support::TempDir out;
  out.write("dataset/calibration.json", R"({"reliability": {"geometric": 0.0}})");
  const auto named = out.write("named.json", R"({"reliability": {"geometric": 0.5}})");
  DeriveOps ops = ops_keeping_parts();
  ops.shipped_calibration = [] { return std::optional<joints::Calibration>(); };
  ops.infer_joints = guessed_and_declared;
  struct Case {
    const char* label;
    std::optional<std::string> calibration_path;
    double guessed;
  };
  for (const auto& c : std::vector<Case>{{"the output folder's file", std::nullopt, 0.4},
                                         {"a named file", named.string(), 0.6}}) {
    SCOPED_TRACE(c.label);
    PipelineOptions options = derive_steps_off();
    options.calibrate_confidence = true;
    options.calibration_path = c.calibration_path;
    const auto [links, joints] = prepare_parts_and_joints(
        "arm.obj", test_support::named_parts({"Base", "Arm", "Lid"}), options, {.output_dir = out.path()}, ops);
    ASSERT_EQ(joints.size(), 2u);
    EXPECT_DOUBLE_EQ(joints[0].confidence, c.guessed);
    EXPECT_DOUBLE_EQ(joints[1].confidence, 0.8);
  }
}

// The shipped calibration makes a source's confidence the share of its
// answers that proved right; people's corrections in the output folder still
// weigh on top of it, and a source it has no curve for keeps its own.
TEST(DeriveWithCalibration, ShippedCurvesMakeConfidenceAShareOfRightAnswers) {
  test_support::TempDir out;
  DeriveOps ops = ops_keeping_parts();
  ops.shipped_calibration = [] {
    joints::Calibration shipped;
    shipped.curves["geometric:whole-symmetry"] = {{0.5, 0.3}, {0.75, 0.62}};
    return std::optional(shipped);
  };
  ops.infer_joints = guessed_and_declared;
  PipelineOptions options = derive_steps_off();
  options.calibrate_confidence = true;
  const auto run = [&] {
    return prepare_parts_and_joints("arm.obj", test_support::named_parts({"Base", "Arm", "Lid"}), options,
                                    {.output_dir = out.path()}, ops)
        .second;
  };
  Joints joints = run();
  ASSERT_EQ(joints.size(), 2u);
  EXPECT_DOUBLE_EQ(joints[0].confidence, 0.62);
  EXPECT_DOUBLE_EQ(joints[1].confidence, 0.8);
  out.write("dataset/calibration.json", R"({"reliability": {"geometric": 0.0}})");
  joints = run();
  EXPECT_DOUBLE_EQ(joints[0].confidence, 0.31);
  options.calibrate_confidence = false;
  EXPECT_DOUBLE_EQ(run()[0].confidence, 0.8);
}

// The contact screw's evidence curve maps its raw reading to a share of
// right answers first: a stored table fitted on raw readings (every table
// without the stamp) neither rescales what the curve gives nor replaces the
// curve, and the conversion says so once; a table stamped as fitted on
// calibrated confidences rescales them as before.
TEST(DeriveWithCalibration, AStoredRawTableNeverRescalesTheScrewsCalibratedShare) {
  test_support::TempDir out;
  DeriveOps ops = ops_keeping_parts();
  ops.shipped_calibration = [] {
    joints::Calibration shipped;
    shipped.curves["geometric:screw|rotary"] = {{0.66, 0.2}, {0.85, 0.96}};
    return std::optional(shipped);
  };
  ops.infer_joints = [](Parts&, const Mates*, Joints*, joints::NamePairs*, bool, joints::GroupJoins*, joints::NamePairs*) {
    auto screw = test_support::make_joint("Base", "Arm", JointKind::REVOLUTE, 0.9);
    screw.source = "geometric:screw";
    auto symmetric = test_support::make_joint("Base", "Lid", JointKind::REVOLUTE, 0.8);
    symmetric.source = "geometric:whole-symmetry";
    return Joints{screw, symmetric};
  };
  struct Case {
    const char* what;
    const char* table;
    double screw;
    double symmetric;
    bool said;
  };
  const std::vector<Case> cases = {
      {"a prefix reliability", R"({"reliability": {"geometric": 0.0}})", 0.96, 0.4, true},
      {"the screw's own reliability", R"({"reliability": {"geometric:screw": 0.5}})", 0.96, 0.8, true},
      {"a curve fitted on raw readings", R"({"curves": {"geometric:screw|rotary": [[0.5, 0.3]]}})", 0.96, 0.8, true},
      {"stamped as fitted after calibration", R"({"fitted_on": "calibrated", "reliability": {"geometric": 0.0}})",
       0.48, 0.4, false},
      {"about other sources only", R"({"reliability": {"ml": 0.0}})", 0.96, 0.8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    out.write("dataset/calibration.json", c.table);
    PipelineOptions options = derive_steps_off();
    options.calibrate_confidence = true;
    std::vector<std::string> warnings;
    const auto [links, joints] = prepare_parts_and_joints("arm.obj", test_support::named_parts({"Base", "Arm", "Lid"}),
                                                          options, {.warnings = &warnings, .output_dir = out.path()},
                                                          ops);
    ASSERT_EQ(joints.size(), 2u);
    EXPECT_DOUBLE_EQ(joints[0].confidence, c.screw);
    EXPECT_DOUBLE_EQ(joints[1].confidence, c.symmetric);
    const auto said = std::count_if(warnings.begin(), warnings.end(), [&](const std::string& line) {
      return line.find((out.path() / joints::DEFAULT_CALIBRATION).string()) != std::string::npos &&
             line.find("geometric:screw") != std::string::npos;
    });
    EXPECT_EQ(said, c.said ? 1 : 0);
  }
}

}  // namespace
}  // namespace vantorel::pipeline
