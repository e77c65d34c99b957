#include "vantorel/ml/predict_gnn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/determinism.h"
#include "vantorel/ml/features.h"
#include "vantorel/ml/gnn_checkpoint_test.h"
#include "vantorel/ml/node_cloud.h"
#include "vantorel/ml/pointnet_frame.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::Vec3;
using test_support::box_mesh;
using test_support::make_part;

#define REQUIRE_GNN_PLUGIN()                                                   \
  const vt_torch_api* api = testing::gnn_plugin();                             \
  if (api == nullptr) GTEST_SKIP() << "no tensor plugin with the graph network beside libvantorel"

// A base, a rod along x standing on it and a small block at the rod's end.
std::vector<models::AssemblyPart> three_parts() {
  return {make_part("base", box_mesh(Vec3(2.0, 2.0, 1.0), Vec3(0, 0, -0.5))),
          make_part("rod", box_mesh(Vec3(4.0, 1.0, 0.5), Vec3(0, 0, 0.25))),
          make_part("tip", box_mesh(Vec3(0.5, 0.5, 0.5), Vec3(2.25, 0, 0.25)))};
}

// The principal frame the network's axis outputs are read in: that of the
// part's seeded node cloud.
Eigen::Matrix3d cloud_frame(const models::AssemblyPart& part) {
  const NodeCloud cloud = node_cloud(mesh::part_trimesh(part.mesh), static_cast<std::uint64_t>(determinism::sample_seed()));
  mesh::Points p(POINTS_PER_NODE, 3);
  for (int i = 0; i < POINTS_PER_NODE; ++i) {
    for (int c = 0; c < 3; ++c) p(i, c) = cloud.points[static_cast<std::size_t>(3 * i + c)];
  }
  return principal_axes(p);
}

TEST(GnnDecode, KindConfidenceAxisAndActuationTable) {
  struct Case {
    const char* what;
    std::array<float, 4> type;
    std::array<float, 3> axis_logits, reg;
    bool use_regression;
    std::optional<double> actuated_prob;
    JointKind kind;
    double confidence;
    std::optional<Vec3> axis;  // coefficients in the child's frame; nullopt: no axis
    std::optional<bool> actuated;
  };
  const double e3 = std::exp(3.0) / (std::exp(3.0) + 3.0);
  const std::vector<Case> cases = {
      {"fixed: no axis, no actuation even with a sure head", {3, 0, 0, 0}, {0, 0, 1}, {0, 0, 1}, true, 0.99, JointKind::FIXED, e3, std::nullopt, std::nullopt},
      {"class head column, actuation at exactly 0.8", {0, 3, 0, 0}, {0, 0, 1}, {1, 0, 0}, false, 0.8, JointKind::REVOLUTE, e3, Vec3(0, 0, 1), true},
      {"class head tie goes to column 0, exactly 0.2", {0, 0, 3, 0}, {1, 1, 0}, {0, 0, 0}, false, 0.2, JointKind::CONTINUOUS, e3, Vec3(1, 0, 0), false},
      {"regression normalised, 0.5 stays unknown", {0, 0, 0, 3}, {1, 0, 0}, {0, 0, 2}, true, 0.5, JointKind::PRISMATIC, e3, Vec3(0, 0, 1), std::nullopt},
      {"zero regression gives the zero axis; no head, no actuation", {0, 3, 0, 0}, {1, 0, 0}, {0, 0, 0}, true, std::nullopt, JointKind::REVOLUTE, e3, Vec3(0, 0, 0), std::nullopt},
      {"type tie goes to the earlier class", {0, 1, 1, 0}, {0, 1, 0}, {0, 0, 0}, false, 0.81, JointKind::REVOLUTE, std::exp(1.0) / (2 * std::exp(1.0) + 2), Vec3(0, 1, 0), true},
  };
  const models::AssemblyPart rod = three_parts()[1];
  const NodeCloud cloud = node_cloud(mesh::part_trimesh(rod.mesh), 0);
  mesh::Points points(POINTS_PER_NODE, 3);
  for (int i = 0; i < POINTS_PER_NODE; ++i) {
    for (int c = 0; c < 3; ++c) points(i, c) = cloud.points[static_cast<std::size_t>(3 * i + c)];
  }
  const Eigen::Matrix3d frame = principal_axes(points);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const models::JointPrediction p = detail::decode_graph_edge(c.type.data(), c.axis_logits.data(), c.reg.data(),
                                                                c.actuated_prob, points, c.use_regression);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_NEAR(p.confidence, c.confidence, 1e-6);
    EXPECT_EQ(p.source, "ml:gnn");
    EXPECT_EQ(p.actuated, c.actuated);
    ASSERT_EQ(p.axis.has_value(), c.axis.has_value());
    if (c.axis && c.axis->isZero()) {
      EXPECT_EQ(*p.axis, Vec3::Zero());
    } else if (c.axis) {
      EXPECT_TRUE(p.axis->isApprox(frame * *c.axis, 1e-8)) << p.axis->transpose();
      EXPECT_NEAR(p.axis->norm(), 1.0, 1e-8);
    }
  }
}

TEST(GnnStructure, QueriesAnsweredInEitherOrientation) {
  const std::vector<IndexPair> candidates = {{2, 5}, {0, 1}, {1, 0}, {3, 4}, {3, 4}};
  const std::vector<float> probs = {0.25F, 0.5F, 0.75F, 0.1F, 0.9F};
  struct Case {
    const char* what;
    std::optional<std::vector<IndexPair>> queries;
    std::map<IndexPair, double> expected;
  };
  const std::vector<Case> cases = {
      {"(5, 2) answered from (2, 5)", std::vector<IndexPair>{{5, 2}}, {{{5, 2}, 0.25}}},
      {"the exact orientation first", std::vector<IndexPair>{{1, 0}, {0, 1}}, {{{1, 0}, 0.75}, {{0, 1}, 0.5}}},
      {"a pair given twice answers from its last place", std::vector<IndexPair>{{4, 3}}, {{{4, 3}, static_cast<double>(0.9F)}}},
      {"a pair in neither orientation is left out", std::vector<IndexPair>{{1, 7}}, {}},
      {"an empty query list stays empty", std::vector<IndexPair>{}, {}},
      {"no queries: every distinct candidate", std::nullopt,
       {{{2, 5}, 0.25}, {{0, 1}, 0.5}, {{1, 0}, 0.75}, {{3, 4}, static_cast<double>(0.9F)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(detail::structure_answers(candidates, probs, c.queries), c.expected);
  }
}

// No checkpoint: nothing to answer, and a model written afterwards is seen
// on the next question (absence is not remembered).
TEST(GnnInference, NoCheckpointGivesNothingAndALaterOneIsSeen) {
  test_support::TempDir tmp;
  const auto parts = three_parts();
  EXPECT_FALSE(gnn_available(tmp.path()));
  EXPECT_TRUE(predict_graph(parts, {{0, 1, Vec3::Zero()}}, tmp.path()).empty());
  EXPECT_TRUE(predict_structure(parts, {{0, 1}}, std::nullopt, tmp.path()).empty());
  REQUIRE_GNN_PLUGIN();
  testing::write_biased_gnn(*api, tmp.path(), {}, true);
  EXPECT_TRUE(gnn_available(tmp.path()));
  EXPECT_TRUE(gnn_available(tmp.path().string()));
}

// A checkpoint that cannot be read is an error, not an absent model, and
// nothing is remembered: the next question reads the file again.
TEST(GnnInference, AnUnreadableCheckpointRaisesEveryTime) {
  REQUIRE_GNN_PLUGIN();
  test_support::TempDir tmp;
  std::ofstream(tmp.path() / kGnnCheckpoint) << "not a checkpoint";
  EXPECT_THROW(gnn_available(tmp.path()), std::runtime_error);
  EXPECT_THROW(predict_graph(three_parts(), {{0, 1, Vec3::Zero()}}, tmp.path()), std::runtime_error);
  testing::write_biased_gnn(*api, tmp.path(), {}, true);
  EXPECT_TRUE(gnn_available(tmp.path()));
}

// A loaded network is kept under its directory's text while its checkpoint
// is the file it was loaded from: a checkpoint replaced in place (a
// promotion) is loaded anew, and a removed one gives no network at once.
TEST(GnnInference, LoadedNetworksFollowTheirCheckpointFile) {
  REQUIRE_GNN_PLUGIN();
  test_support::TempDir tmp;
  testing::GnnBiases prismatic;
  prismatic.type = {0, 0, 0, 4};
  testing::GnnBiases fixed;
  fixed.type = {4, 0, 0, 0};
  testing::write_biased_gnn(*api, tmp.path(), prismatic, true);
  EXPECT_EQ(predict_graph(three_parts(), {{0, 1, Vec3::Zero()}}, tmp.path()).at({0, 1}).kind, JointKind::PRISMATIC);
  testing::write_biased_gnn(*api, tmp.path(), fixed, true);
  EXPECT_EQ(predict_graph(three_parts(), {{0, 1, Vec3::Zero()}}, tmp.path().string()).at({0, 1}).kind,
            JointKind::FIXED);
  fs::remove(tmp.path() / kGnnCheckpoint);
  EXPECT_FALSE(gnn_available(tmp.path().string()));
  EXPECT_TRUE(predict_graph(three_parts(), {{0, 1, Vec3::Zero()}}, tmp.path()).empty());
}

TEST(GnnInference, OnePassPredictsEveryEdge) {
  REQUIRE_GNN_PLUGIN();
  test_support::TempDir tmp;
  testing::GnnBiases biases;
  biases.type = {0, 0, 0, 4};
  biases.axis = {0, 0, 2};
  biases.actuated = 3.0F;  // probability 0.95: actuated
  testing::write_biased_gnn(*api, tmp.path(), biases, /*has_axis_reg=*/false);
  const auto parts = three_parts();
  const std::vector<GraphEdge> edges = {{0, 1, Vec3(0, 0, 0)}, {1, 2, Vec3(2, 0, 0.25)}, {0, 1, Vec3(0.5, 0, 0)}};
  const auto got = predict_graph(parts, edges, tmp.path());
  ASSERT_EQ(got.size(), 2u);
  const models::JointPrediction& rod = got.at({0, 1});
  EXPECT_EQ(rod.parent, "base");
  EXPECT_EQ(rod.child, "rod");
  EXPECT_EQ(rod.origin_xyz, Vec3(0.5, 0, 0));  // the later duplicate replaces the earlier
  EXPECT_EQ(rod.kind, JointKind::PRISMATIC);
  EXPECT_NEAR(rod.confidence, std::exp(4.0) / (std::exp(4.0) + 3.0), 1e-6);
  EXPECT_EQ(rod.source, "ml:gnn");
  EXPECT_EQ(rod.actuated, true);
  // The class head's largest-spread column of the rod's cloud: along x.
  ASSERT_TRUE(rod.axis);
  EXPECT_TRUE(rod.axis->isApprox(cloud_frame(parts[1]).col(2), 1e-12));
  EXPECT_GT(std::abs((*rod.axis)(0)), 0.99);
  EXPECT_EQ(got.at({1, 2}).child, "tip");
  EXPECT_TRUE(predict_graph(parts, {}, tmp.path()).empty());
  EXPECT_THROW(predict_graph(parts, {{0, 3, Vec3::Zero()}}, tmp.path()), std::out_of_range);
  EXPECT_THROW(predict_graph(parts, {{-1, 0, Vec3::Zero()}}, tmp.path()), std::out_of_range);
}

// A network trained with edge features and candidate axes takes both; the
// regression head serves axes when the checkpoint says so.
TEST(GnnInference, EdgeFeaturesAndCandidateAxesReachTheNetwork) {
  REQUIRE_GNN_PLUGIN();
  test_support::TempDir tmp;
  testing::GnnBiases biases;
  biases.type = {0, 3, 0, 0};
  biases.axis_reg = {0, 2, 0};
  testing::write_biased_gnn(*api, tmp.path(), biases, /*has_axis_reg=*/true, 8, 3, 3);
  const auto parts = three_parts();
  const auto got = predict_graph(parts, {{0, 1, Vec3::Zero()}, {1, 2, Vec3::Zero()}}, tmp.path());
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got.at({0, 1}).axis);
  EXPECT_TRUE(got.at({0, 1}).axis->isApprox(cloud_frame(parts[1]).col(1), 1e-6));
  EXPECT_EQ(got.at({0, 1}).actuated, std::nullopt);  // bias 0: probability 0.5
  const auto probs = predict_structure(parts, {{0, 1}, {1, 2}}, std::vector<IndexPair>{{2, 1}}, tmp.path());
  ASSERT_EQ(probs.size(), 1u);
  EXPECT_DOUBLE_EQ(probs.at({2, 1}), 0.5);
}

// Each edge's features reach the network as edge_features gives them: a
// network whose structure logit is one edge feature column answers that
// column's logistic.
TEST(GnnInference, StructureLogitCanReadEachEdgeFeature) {
  REQUIRE_GNN_PLUGIN();
  const auto parts = three_parts();
  const std::vector<IndexPair> candidates = {{0, 1}, {1, 2}, {0, 2}};
  constexpr std::size_t width = 4;
  constexpr std::size_t n_edge_feats = 3;
  for (std::size_t column = 0; column < n_edge_feats; ++column) {
    SCOPED_TRACE(column);
    test_support::TempDir tmp;
    vt_error err{};
    vt_gnn* raw = nullptr;
    check_plugin_call(api->gnn_create(7, width, n_edge_feats, 0, 0, &raw, &err), err);
    const GnnPtr net(raw, GnnDeleter{api});
    // Edge state 0 is the feature itself (all of them are non-negative, so
    // the activation keeps it); the structure head reads that state alone.
    std::vector<float> edge_weight(width * (2 * width + n_edge_feats), 0.0F);
    edge_weight[2 * width + column] = 1.0F;
    testing::set_gnn_param(*api, raw, "edge.0.weight", edge_weight);
    testing::set_gnn_param(*api, raw, "edge.0.bias", std::vector<float>(width, 0.0F));
    std::vector<float> head(width, 0.0F);
    head[0] = 1.0F;
    testing::set_gnn_param(*api, raw, "struct_head.weight", head);
    testing::set_gnn_param(*api, raw, "struct_head.bias", {0.0F});
    check_plugin_call(api->gnn_save(raw, (tmp.path() / kGnnCheckpoint).c_str(), 1, &err), err);
    const auto probs = predict_structure(parts, candidates, std::nullopt, tmp.path());
    ASSERT_EQ(probs.size(), candidates.size());
    for (const auto& [a, b] : candidates) {
      const double value = edge_features(parts[static_cast<std::size_t>(a)], parts[static_cast<std::size_t>(b)])[column];
      EXPECT_NEAR(probs.at({a, b}), 1.0 / (1.0 + std::exp(-value)), 1e-6) << a << "-" << b;
    }
  }
}

TEST(GnnInference, StructureProbabilitiesFromOnePass) {
  REQUIRE_GNN_PLUGIN();
  test_support::TempDir tmp;
  testing::GnnBiases biases;
  biases.structure = 2.0F;
  testing::write_biased_gnn(*api, tmp.path(), biases, true);
  const auto parts = three_parts();
  const auto probs = predict_structure(parts, {{0, 1}, {1, 2}, {0, 2}}, std::nullopt, tmp.path());
  ASSERT_EQ(probs.size(), 3u);
  for (const auto& [pair, p] : probs) EXPECT_NEAR(p, 1.0 / (1.0 + std::exp(-2.0)), 1e-6);
  EXPECT_TRUE(predict_structure(parts, {}, std::vector<IndexPair>{{0, 1}}, tmp.path()).empty());
  EXPECT_THROW(predict_structure(parts, {{0, 5}}, std::nullopt, tmp.path()), std::out_of_range);
  // The same inputs twice give the same answers.
  EXPECT_EQ(predict_structure(parts, {{0, 1}, {1, 2}, {0, 2}}, std::nullopt, tmp.path()), probs);
}

// Conversions run on several threads at once: a cold cache loaded by racing
// callers and one shared network answer every caller as a lone one would.
TEST(GnnInference, ConcurrentCallersShareOneNetwork) {
  REQUIRE_GNN_PLUGIN();
  test_support::TempDir tmp;
  const fs::path serial_dir = tmp.path() / "serial";
  const fs::path shared_dir = tmp.path() / "shared";
  for (const fs::path& dir : {serial_dir, shared_dir}) {
    // Fresh seeded weights, so every input moves the answers.
    vt_error err{};
    vt_gnn* raw = nullptr;
    check_plugin_call(api->gnn_create(7, 16, 3, 3, 5, &raw, &err), err);
    const GnnPtr net(raw, GnnDeleter{api});
    fs::create_directories(dir);
    check_plugin_call(api->gnn_save(raw, (dir / kGnnCheckpoint).c_str(), 1, &err), err);
  }
  const auto parts = three_parts();
  const std::vector<GraphEdge> edges = {{0, 1, Vec3(0, 0, 0)}, {1, 2, Vec3(2, 0, 0.25)}};
  const std::vector<IndexPair> candidates = {{0, 1}, {1, 2}, {0, 2}};
  const auto joints = predict_graph(parts, edges, serial_dir);
  const auto structure = predict_structure(parts, candidates, std::nullopt, serial_dir);
  ASSERT_EQ(joints.size(), 2u);
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      // An exception must not leave its thread: it counts as a wrong answer.
      try {
        for (int round = 0; round < 5; ++round) {
          const auto got = predict_graph(parts, edges, shared_dir);
          for (const auto& [key, p] : joints) {
            const auto q = got.find(key);
            if (q == got.end() || q->second.kind != p.kind || q->second.confidence != p.confidence ||
                q->second.axis != p.axis || q->second.actuated != p.actuated) {
              ++mismatches[t];
            }
          }
          if (predict_structure(parts, candidates, std::nullopt, shared_dir) != structure) ++mismatches[t];
        }
      } catch (...) {
        ++mismatches[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace vantorel::ml
