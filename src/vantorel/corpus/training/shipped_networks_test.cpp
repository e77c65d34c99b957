// The shipped networks served without the tensor library answer as the tensor
// plugin does on every corpus example: every joint cloud through the
// point-cloud network and every robot's graph through the assembly graph
// network, each output within 1e-5 of the plugin's; and, since no
// segmentation network is shipped, a seeded one of the trainer's default
// size over every corpus fragment graph.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/corpus/training/build_graphs.h"
#include "vantorel/corpus/training/build_pointclouds.h"
#include "vantorel/corpus/training/build_segments.h"
#include "vantorel/ml/networks.h"
#include "vantorel/ml/predict_gnn.h"
#include "vantorel/ml/predict_pointnet.h"
#include "vantorel/ml/predict_segment.h"
#include "vantorel/ml/torch_plugin.h"
#include "vantorel/ml/train_gnn.h"
#include "vantorel/util/npz.h"
#include "vantorel/util/npz_records.h"
#include "vantorel/util/package_data.h"

namespace vantorel::corpus::training {
namespace {

namespace fs = std::filesystem;
namespace npz = util::npz;

// Single precision holds a logit of 100 to about 8e-6, so the bound is 1e-5
// for answers up to 1 in size and 1e-5 of the answer above that.
constexpr float kTolerance = 1e-5F;

// Gives null when the plugin cannot be had, which each test turns into a skip. Otherwise the
// thread count is set before any network is loaded or run.
const vt_torch_api* plugin() {
  const vt_torch_api* api = ml::torch_plugin();
  if (api != nullptr) api->set_num_threads(2);
  return api;
}

fs::path shipped(const char* file) { return util::package_data_path("models") / file; }

// The largest difference between two equally long output arrays, each
// divided by the size of the plugin's answer where that is above 1.
float largest_gap(const std::vector<float>& want, const std::vector<float>& got) {
  // This is an EXPECT because a fatal assertion can only be used in a function returning void. A
  // length mismatch is therefore recorded as a failure and the loop goes on over the shorter
  // length, never reading past either array.
  EXPECT_EQ(want.size(), got.size());
  float gap = 0.0F;
  for (std::size_t k = 0; k < std::min(want.size(), got.size()); ++k) {
    // For an expected 0.5 and an answer of 0.500004 the divisor is 1 and the gap is about 4e-6.
    // For 100 and 100.0005 the divisor is 100, so the gap is about 5e-6 and still passes.
    gap = std::max(gap, std::abs(want[k] - got[k]) / std::max(1.0F, std::abs(want[k])));
  }
  return gap;
}

// The result refers into members, so the archive has to outlive every use of it. A missing name
// throws, which fails the test at once instead of comparing nothing.
const npz::NpyArray& member(const npz::Members& members, const std::string& name) {
  for (const auto& [key, array] : members) {
    if (key == name) return array;
  }
  throw std::runtime_error("no array '" + name + "'");
}

TEST(ShippedNetworks, PointCloudNetworkAnswersAsThePluginOnEveryCorpusJoint) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const vt_torch_api* api = plugin();
  if (api == nullptr) GTEST_SKIP() << "no tensor plugin beside libvantorel";
  const test_support::TempDir out;
  build_pointclouds(data / "corpus", out.path());
  const npz::Members members = npz::read_npz(out.path() / "pointclouds.npz");
  const npz::NpyArray& points_array = member(members, "points");
  const npz::NpyArray& feats_array = member(members, "feats");
  std::vector<float> points, raw_feats;
  // The archive values are read as doubles and narrowed to float once here, so both networks are
  // given the very same single-precision inputs.
  for (const double v : npz::as_doubles(points_array)) points.push_back(static_cast<float>(v));
  for (const double v : npz::as_doubles(feats_array)) raw_feats.push_back(static_cast<float>(v));
  // The first dimension counts the clouds, the second the points in each cloud, and f is the
  // number of extra features per cloud. These are the strides used to find row i in the flat
  // vectors below.
  const std::int64_t n = points_array.shape[0], m = points_array.shape[1], f = feats_array.shape[1];
  ASSERT_GT(n, 300);

  const ml::PointNetModel eigen = ml::PointNetModel::load(shipped(ml::kPointNetCheckpoint));
  // Both statistics are optional in the model and are dereferenced for every cloud below, so the
  // test has to stop here if either is absent.
  ASSERT_TRUE(eigen.feat_mu && eigen.feat_sd);
  // The feature rows are walked with stride f, while the network reads n_feats values from each,
  // so the two widths must agree.
  ASSERT_EQ(eigen.n_feats, f);
  vt_error err{};
  vt_pointnet* raw = nullptr;
  ml::check_plugin_call(api->pointnet_load(shipped(ml::kPointNetCheckpoint).c_str(), &raw, &err), err);
  // Takes ownership of the raw handle, which the forward calls keep using until the end of the
  // test. It is built only after the load has been checked, so a failed load throws first.
  const ml::PointNetPtr torch_net(raw, ml::PointNetDeleter{api});

  std::vector<float> feats(static_cast<std::size_t>(f));
  float worst = 0.0F;
  for (std::int64_t i = 0; i < n; ++i) {
    for (std::int64_t k = 0; k < f; ++k) {
      // Standardises each feature before either network sees it: a raw 3 with mean 1 and deviation
      // 2 becomes 1. The loaded model's own statistics serve both sides, so a gap can only come
      // from the forward passes.
      feats[k] = (raw_feats[i * f + k] - (*eigen.feat_mu)[k]) / (*eigen.feat_sd)[k];
    }
    // Each point takes four floats, so cloud i starts i * m * 4 floats in: with 100 points per
    // cloud, cloud 2 starts at 800.
    const float* cloud = points.data() + i * m * 4;
    // One buffer of ten holds all three outputs, at offsets 0, 4 and 7, which makes them 4, 3 and
    // 3 values long. Both networks fill the same layout, so a single comparison covers every head.
    std::vector<float> want(10), got(10);
    ml::check_plugin_call(api->pointnet_forward(raw, cloud, 1, m, feats.data(), want.data(), want.data() + 4,
                                                want.data() + 7, &err),
                          err);
    eigen.forward(cloud, m, feats.data(), got.data(), got.data() + 4, got.data() + 7);
    const float gap = largest_gap(want, got);
    worst = std::max(worst, gap);
    EXPECT_LE(gap, kTolerance) << "joint cloud " << i;
  }
  RecordProperty("largest_gap", std::to_string(worst));
  std::printf("largest gap %.3g\n", worst);
}

TEST(ShippedNetworks, GraphNetworkAnswersAsThePluginOnEveryCorpusRobot) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const vt_torch_api* api = plugin();
  if (api == nullptr) GTEST_SKIP() << "no tensor plugin beside libvantorel";
  const test_support::TempDir out;
  build_graphs(data / "corpus", out.path());
  const std::vector<npz::ArrayRecord> records = npz::read_records(out.path() / "graphs.npz");
  ASSERT_GT(records.size(), 30U);

  const ml::GraphModel eigen = ml::GraphModel::load(shipped(ml::kGnnCheckpoint));
  vt_error err{};
  vt_gnn* raw = nullptr;
  ml::check_plugin_call(api->gnn_load(shipped(ml::kGnnCheckpoint).c_str(), &raw, &err), err);
  const ml::GnnPtr torch_net(raw, ml::GnnDeleter{api});
  // The shipped network reads edge features and candidate axes: both paths run.
  ASSERT_GT(eigen.n_edge_feats, 0);
  ASSERT_GT(eigen.n_axis_extra, 0);

  // The sizes come from the first record and are applied to every graph, so all of them are
  // prepared to the same feature widths.
  const ml::GnnSizes sizes = ml::graph_sizes(records.front());
  float worst = 0.0F;
  for (const npz::ArrayRecord& record : records) {
    const ml::GnnGraph graph = ml::prepare_graph(record, sizes);
    const ml::GraphOutputs want = ml::run_graph(*api, raw, graph.inputs.view());
    const ml::GraphOutputs got = eigen.forward(graph.inputs);
    const std::string robot = ml::record_label(record);
    // The tuples hold pointers, so no output vector is copied, and the names decay to plain
    // character pointers, which gives all five tuples the one type a braced list needs.
    for (const auto& [name, a, b] : {std::tuple{"structure", &want.struct_logit, &got.struct_logit},
                                     std::tuple{"type", &want.type_logits, &got.type_logits},
                                     std::tuple{"axis class", &want.axis_logits, &got.axis_logits},
                                     std::tuple{"axis", &want.axis_reg, &got.axis_reg},
                                     std::tuple{"actuation", &want.actuated, &got.actuated}}) {
      const float gap = largest_gap(*a, *b);
      worst = std::max(worst, gap);
      EXPECT_LE(gap, kTolerance) << robot << ", " << name << " head";
    }
  }
  RecordProperty("largest_gap", std::to_string(worst));
  std::printf("largest gap %.3g\n", worst);
}

TEST(ShippedNetworks, SegmentationNetworkAnswersAsThePluginOnEveryCorpusShell) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const vt_torch_api* api = plugin();
  if (api == nullptr) GTEST_SKIP() << "no tensor plugin beside libvantorel";
  const test_support::TempDir out;
  segments::build_segments(data / "corpus", out.path());
  const std::vector<npz::ArrayRecord> records = npz::read_records(out.path() / "segments" / "graphs.npz");
  ASSERT_GE(records.size(), 5U);
  const ml::GraphInputs first = ml::prep(records.front());
  // The edge feature width of the first graph sizes the network created below, so a graph without
  // edge features cannot be used here.
  ASSERT_TRUE(first.edge_feats);

  vt_error err{};
  vt_segment_gnn* raw = nullptr;
  ml::check_plugin_call(api->segment_create(first.n_feats, 96, first.n_edge_feats, 0, &raw, &err), err);
  const ml::SegmentGnnPtr torch_net(raw, ml::SegmentGnnDeleter{api});
  const fs::path file = out.path() / ml::kSegmentCheckpoint;
  // Saving the new network and loading that file is what gives both sides the same weights. It
  // also means the checkpoint written by the plugin has to be readable by the other loader.
  ml::check_plugin_call(api->segment_save(raw, file.c_str(), &err), err);
  const ml::SegmentModel eigen = ml::SegmentModel::load(file);

  float worst = 0.0F;
  for (const npz::ArrayRecord& record : records) {
    const ml::GraphInputs g = ml::prep(record);
    // Here the result is one array per graph, so a single gap covers the whole answer, and the
    // record's label says which shell failed.
    const float gap = largest_gap(ml::run_segment(*api, raw, ml::segment_view(g)), eigen.forward(g));
    worst = std::max(worst, gap);
    EXPECT_LE(gap, kTolerance) << ml::record_label(record);
  }
  RecordProperty("largest_gap", std::to_string(worst));
  std::printf("largest gap %.3g\n", worst);
}

}  // namespace
}  // namespace vantorel::corpus::training
