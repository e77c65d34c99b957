#include "vantorel/pipeline/learned_answers.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace vantorel::pipeline {
namespace {

using models::JointKind;
using models::JointPrediction;

TEST(LearnedAnswers, TheFilesBehindEachSource) {
  test_support::TempDir with_axis;
  with_axis.write("joint_axis.joblib", "x");
  test_support::TempDir without_axis;
  const struct {
    const char* source;
    JointKind kind;
    std::vector<std::string> files;          // with an axis classifier beside the models
    std::vector<std::string> without_axis;   // without one
  } cases[] = {
      {"brep:coaxial-pair", JointKind::REVOLUTE, {}, {}},
      {"geometric:fixed-default", JointKind::FIXED, {}, {}},
      {"", JointKind::FIXED, {}, {}},
      {"ml:tier1", JointKind::REVOLUTE, {"joint_type.joblib", "joint_axis.joblib"}, {"joint_type.joblib"}},
      {"ml:tier1", JointKind::FIXED, {"joint_type.joblib"}, {"joint_type.joblib"}},
      {"ml:gnn", JointKind::REVOLUTE, {"joint_gnn.pt"}, {"joint_gnn.pt"}},
      {"ml:gnn+screw", JointKind::SCREW, {"joint_gnn.pt"}, {"joint_gnn.pt"}},
      {"ml:gnn+tier1", JointKind::PRISMATIC, {"joint_gnn.pt", "joint_axis.joblib"}, {"joint_gnn.pt"}},
      {"ml:tier1+pointnet", JointKind::REVOLUTE, {"joint_type.joblib", "joint_pointnet.pt"},
       {"joint_type.joblib", "joint_pointnet.pt"}},
      {"ml:pointnet", JointKind::CONTINUOUS, {"joint_pointnet.pt"}, {"joint_pointnet.pt"}},
      // A rule that refined a model's kind keeps the model's kind file.
      {"corpus:prior(continuous|ml:tier1)", JointKind::CONTINUOUS, {"joint_type.joblib"}, {"joint_type.joblib"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + std::string(" ") + std::string(models::to_string(c.kind)));
    JointPrediction joint{"a", "b", c.kind};
    joint.source = c.source;
    EXPECT_EQ(answering_model_files(joint, with_axis.path()), c.files);
    EXPECT_EQ(answering_model_files(joint, without_axis.path()), c.without_axis);
  }
}

TEST(LearnedAnswers, OnlyServedFilesThatAnsweredAJoint) {
  const std::vector<std::filesystem::path> served = {"/m/joint_gnn.pt", "/m/joint_type.joblib", "/m/joint_axis.joblib"};
  JointPrediction rule{"a", "b", JointKind::REVOLUTE};
  rule.source = "brep:coaxial-pair";
  JointPrediction learned{"b", "c", JointKind::FIXED};
  learned.source = "ml:tier1";
  EXPECT_TRUE(answering_files(served, {rule}).empty());
  EXPECT_TRUE(answering_files({}, {learned}).empty());
  EXPECT_EQ(answering_files(served, {rule, learned}), std::vector<std::filesystem::path>{"/m/joint_type.joblib"});
  learned.kind = JointKind::REVOLUTE;
  EXPECT_EQ(answering_files(served, {learned}),
            (std::vector<std::filesystem::path>{"/m/joint_type.joblib", "/m/joint_axis.joblib"}));
  // Without the axis classifier among the served files its axis is the default, not a model's.
  EXPECT_EQ(answering_files({"/m/joint_type.joblib"}, {learned}),
            std::vector<std::filesystem::path>{"/m/joint_type.joblib"});
}

// A model whose answer lost to a rule's but changed which rule won answered
// the joint too, whatever the rule's source says: its kind's file, never the
// axis classifier's, which gave the rule's answer no axis.
TEST(LearnedAnswers, AModelThatSwayedARuleAnswered) {
  const std::vector<std::filesystem::path> served = {"/m/joint_gnn.pt", "/m/joint_type.joblib", "/m/joint_axis.joblib"};
  const struct {
    const char* source;
    std::vector<std::string> swayed_by;
    std::vector<std::filesystem::path> answered;
  } cases[] = {
      {"guess:no-motion(seat)", {}, {}},
      {"guess:no-motion(seat)", {"ml:gnn"}, {"/m/joint_gnn.pt"}},
      {"geometric:screw", {"ml:tier1"}, {"/m/joint_type.joblib"}},
      {"ml:tier1", {"ml:gnn"}, {"/m/joint_gnn.pt", "/m/joint_type.joblib", "/m/joint_axis.joblib"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + ::testing::PrintToString(c.swayed_by));
    JointPrediction joint{"a", "b", JointKind::REVOLUTE};
    joint.source = c.source;
    joint.swayed_by = c.swayed_by;
    EXPECT_EQ(answering_files(served, {joint}), c.answered);
  }
}

}  // namespace
}  // namespace vantorel::pipeline
