#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/ml/predict.h"
#include "vantorel/ml/predict_gnn.h"
#include "vantorel/ml/predict_pointnet.h"

namespace vantorel::ml {
namespace {

models::AssemblyPart part(const std::string& name) {
  models::Vertices v(3, 3);
  v << 0, 0, 0, 1, 0, 0, 0, 1, 0;
  models::Faces f(1, 3);
  f << 0, 1, 2;
  return models::AssemblyPart{models::PartMesh{name, v, f}};
}

// With no usable model the learned entry points answer "unavailable" and give
// empty results, so joint inference falls back to its rules.
TEST(LearnedModels, NoModelMeansUnavailableAndEmpty) {
  test_support::TempDir empty_dir;
  const auto a = part("a");
  const auto b = part("b");
  {
    const std::filesystem::path dir = empty_dir.path();
    EXPECT_FALSE(models_available(dir));
    EXPECT_FALSE(gnn_available(dir));
    EXPECT_FALSE(pointnet_available(dir));
    EXPECT_FALSE(predict_joint(a, b, models::Vec3::Zero(), dir));
    EXPECT_FALSE(predict_joint_pointnet(a, b, models::Vec3::Zero(), dir));
    EXPECT_TRUE(predict_graph({a, b}, {{0, 1, models::Vec3::Zero()}}, dir).empty());
    EXPECT_TRUE(predict_structure({a, b}, {{0, 1}}, std::nullopt, dir).empty());
  }
}

// A local training run serves only when the variable names it; without the
// variable the shipped models serve whatever the working directory holds.
TEST(LearnedModels, TheModelDirectoryIsTheVariableElseTheShippedModels) {
  const std::filesystem::path shipped = "/pkg/vantorel_data/models";
  EXPECT_EQ(resolve_model_dir(std::string("/m"), shipped), "/m");
  EXPECT_EQ(resolve_model_dir(std::string("out/corpus/models"), shipped), "out/corpus/models");
  EXPECT_EQ(resolve_model_dir(std::string(), shipped), ".");
  EXPECT_EQ(resolve_model_dir(std::nullopt, shipped), shipped);
}

}  // namespace
}  // namespace vantorel::ml
