// Joint inference with the assembly graph network on: a small network
// written through the tensor plugin, reached through the learned-services
// seam bound to its own model directory.
#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/joints/inference.h"
#include "vantorel/ml/gnn_checkpoint_test.h"
#include "vantorel/ml/predict_gnn.h"

namespace vantorel::joints {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::Vec3;
using test_support::box_mesh;
using test_support::make_part;

// The real graph-network entry points on `dir`; the other models absent.
LearnedServices gnn_services(const fs::path& dir) {
  return LearnedServices{
      [dir] { return ml::gnn_available(dir); },
      [] { return false; },
      [] { return false; },
      [dir](const auto& parts, const auto& edges) { return ml::predict_graph(parts, edges, dir); },
      [dir](const auto& parts, const auto& candidates) { return ml::predict_structure(parts, candidates, std::nullopt, dir); },
      [](const auto&, const auto&, const auto&) { return std::optional<models::JointPrediction>(); },
      [](const auto&, const auto&, const auto&) { return std::optional<models::JointPrediction>(); },
  };
}

// A plate, a post standing on it, and a block touching nothing beside the
// plate, which the contact tree hangs from the plate, its nearest part.
std::vector<models::AssemblyPart> plate_post_floater() {
  return {make_part("plate", box_mesh(Vec3(0.2, 0.2, 0.02), Vec3(0, 0, 0.01))),
          make_part("post", box_mesh(Vec3(0.05, 0.03, 0.1), Vec3(0, 0, 0.07))),
          make_part("floater", box_mesh(Vec3::Constant(0.02), Vec3(0.3, 0, 0.0)))};
}

TEST(InferJointsWithGraphNetwork, PredictionsArriveAndOrphansReattach) {
  const vt_torch_api* api = ml::testing::gnn_plugin();
  if (api == nullptr) GTEST_SKIP() << "no tensor plugin with the graph network beside libvantorel";
  test_support::TempDir tmp;
  ml::testing::GnnBiases biases;
  biases.structure = 1.0F;          // every candidate pair a joint at 0.73
  biases.type = {0, 10, 0, 0};      // revolute, surely
  biases.axis = {0, 0, 1};
  biases.actuated = 3.0F;
  ml::testing::write_biased_gnn(*api, tmp.path(), biases, /*has_axis_reg=*/false);

  test_support::ScopedEnv off("VANTOREL_USE_ML", "0");
  auto plain = plate_post_floater();
  const auto geometric = infer_joints(plain, nullptr, nullptr, gnn_services(tmp.path()));
  ASSERT_EQ(geometric.size(), 2u);
  EXPECT_EQ(plain[2].parent_index, 0);  // hung from the plate
  for (const auto& j : geometric) EXPECT_NE(j.source, "ml:gnn");

  test_support::ScopedEnv on("VANTOREL_USE_ML", "1");
  auto parts = plate_post_floater();
  const auto joints = infer_joints(parts, nullptr, nullptr, gnn_services(tmp.path()));
  ASSERT_EQ(joints.size(), 2u);
  // Equal odds above 0.5: the floater moves onto the last connected pair
  // scanned, the post.
  EXPECT_EQ(parts[2].parent_index, 1);
  for (const auto& j : joints) {
    SCOPED_TRACE(j.child);
    // The network decides the kind; the contact's screw may supply the line.
    EXPECT_EQ(j.source.substr(0, j.source.find('+')), "ml:gnn");
    EXPECT_EQ(j.kind, JointKind::REVOLUTE);
    EXPECT_EQ(j.actuated, true);
    ASSERT_TRUE(j.axis);
    EXPECT_NEAR(j.axis->norm(), 1.0, 1e-9);
  }
  EXPECT_EQ(joints[1].parent, "post");
  EXPECT_EQ(joints[1].child, "floater");

  // Structure odds below one half leave the orphan where it was.
  test_support::TempDir unsure;
  biases.structure = -1.0F;
  ml::testing::write_biased_gnn(*api, unsure.path(), biases, false);
  auto kept = plate_post_floater();
  infer_joints(kept, nullptr, nullptr, gnn_services(unsure.path()));
  EXPECT_EQ(kept[2].parent_index, 0);
}

}  // namespace
}  // namespace vantorel::joints
