#include "torch_plugin/pointnet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "torch_plugin/compute_lock.h"
#include "torch_plugin/test_files.h"

namespace vantorel::torch_plugin {
namespace {

TEST(PointNetJoint, HasTheSavedLayoutAtTheDefaultWidth) {
  PointNetJoint net(10, 256);
  const NamedTensors params = named_parameters(net);
  ASSERT_EQ(params.size(), 16U);
  std::int64_t total = 0;
  for (const auto& p : params) total += p.second.numel();
  EXPECT_EQ(total, 144202);
  const std::vector<std::string> names = {"enc.0.weight",   "enc.0.bias",      "enc.2.weight",         "enc.2.bias",
                                          "enc.4.weight",   "enc.4.bias",      "trunk.0.weight",       "trunk.0.bias",
                                          "trunk.3.weight", "trunk.3.bias",    "type_head.weight",     "type_head.bias",
                                          "axis_head.weight", "axis_head.bias", "axis_reg_head.weight", "axis_reg_head.bias"};
  for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(params[k].first, names[k]);
  EXPECT_EQ(params[6].second.sizes(), (std::vector<std::int64_t>{256, 266}));
  EXPECT_TRUE(net->buffers().empty());
}

TEST(PointNetJoint, HiddenSizesAreFloorsOfTheWidth) {
  PointNetJoint net(10, 103);
  const NamedTensors params = named_parameters(net);
  EXPECT_EQ(params[0].second.size(0), 25);
  EXPECT_EQ(params[2].second.size(0), 51);
  EXPECT_THROW(PointNetJoint(10, 3), std::invalid_argument);
}

TEST(PointNetJoint, EvaluationIsOrderFreeAndRepeatable) {
  torch::manual_seed(3);
  PointNetJoint net(10, 64);
  net->eval();
  const torch::Tensor pts = torch::randn({2, 512, 4});
  const torch::Tensor feats = torch::randn({2, 10});
  const auto [t1, a1, r1] = net->forward(pts, feats);
  const torch::Tensor shuffled = pts.index_select(1, torch::randperm(512));
  const auto [t2, a2, r2] = net->forward(shuffled, feats);
  EXPECT_TRUE(torch::allclose(t1, t2));
  EXPECT_TRUE(torch::allclose(r1, r2));
  const auto [t3, a3, r3] = net->forward(pts, feats);
  EXPECT_TRUE(torch::equal(t1, t3) && torch::equal(a1, a3) && torch::equal(r1, r3));
  EXPECT_EQ(t1.sizes(), (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(a1.sizes(), (std::vector<std::int64_t>{2, 3}));
}

TEST(PointNetJoint, StrictLoadingNamesTheMissingOrMisshapenParameter) {
  PointNetJoint source(10, 64);
  PointNetJoint target(10, 64);
  NamedTensors state = named_parameters(source);
  state.emplace_back("unused.extra", torch::zeros({2}));
  load_parameters(target, state);
  for (std::size_t k = 0; k < state.size() - 1; ++k) EXPECT_TRUE(torch::equal(state[k].second, named_parameters(target)[k].second));

  NamedTensors unrelated = {{"weights", torch::zeros({3})}};
  try {
    load_parameters(target, unrelated);
    FAIL() << "a dictionary of unrelated names loaded";
  } catch (const CheckpointError& e) {
    EXPECT_NE(std::string(e.what()).find("'enc.0.weight'"), std::string::npos);
  }
  NamedTensors wrong = named_parameters(PointNetJoint(10, 128));
  EXPECT_THROW(load_parameters(target, wrong), CheckpointError);
}

using testing::TempFile;

TEST(PointNetCheckpoint, HoldsTheSevenEntriesAndReloadsExactly) {
  TempFile file;
  torch::manual_seed(4);
  PointNetJoint net(10, 32);
  net->eval();
  save_pointnet(net, file.path, std::vector<float>(10, 0.5F), std::vector<float>(10, 2.0F), true);
  const Checkpoint ckpt = Checkpoint::load(file.path);
  EXPECT_EQ(ckpt.keys(), (std::vector<std::string>{"state_dict", "feat_mu", "feat_sd", "n_feats", "width",
                                                   "has_axis_reg", "type_classes"}));
  EXPECT_EQ(ckpt.get_strings("type_classes"), (std::vector<std::string>{"fixed", "revolute", "continuous", "prismatic"}));
  LoadedPointNet loaded = load_pointnet(file.path);
  EXPECT_TRUE(loaded.has_axis_reg);
  EXPECT_EQ(*loaded.feat_sd, std::vector<float>(10, 2.0F));
  const torch::Tensor pts = torch::randn({3, 40, 4});
  const torch::Tensor feats = torch::randn({3, 10});
  const auto [t1, a1, r1] = net->forward(pts, feats);
  const auto [t2, a2, r2] = loaded.net->forward(pts, feats);
  EXPECT_TRUE(torch::equal(t1, t2) && torch::equal(a1, a2) && torch::equal(r1, r2));
}

TEST(PointNetCheckpoint, DefaultsAndStrictness) {
  TempFile file;
  // No "width", no "has_axis_reg": a width-256 network with the class head.
  Checkpoint plain;
  plain.set_tensors("state_dict", named_parameters(PointNetJoint(10, 256)));
  plain.set_int("n_feats", 10);
  plain.save(file.path);
  const LoadedPointNet loaded = load_pointnet(file.path);
  EXPECT_EQ(loaded.net->width, 256);
  EXPECT_FALSE(loaded.has_axis_reg);
  EXPECT_FALSE(loaded.feat_mu);
  // Trained at width 128 but recorded without a width: a shape error.
  plain.set_tensors("state_dict", named_parameters(PointNetJoint(10, 128)));
  plain.save(file.path);
  EXPECT_THROW(load_pointnet(file.path), CheckpointError);
  // Names that match nothing never serve a freshly initialised network.
  plain.set_tensors("state_dict", {{"model.weight", torch::zeros({4})}});
  plain.save(file.path);
  EXPECT_THROW(load_pointnet(file.path), CheckpointError);
  // Feature statistics must have one value per feature.
  plain.set_tensors("state_dict", named_parameters(PointNetJoint(10, 256)));
  plain.set_floats("feat_mu", std::vector<float>(10, 0.0F));
  plain.set_floats("feat_sd", std::vector<float>(3, 1.0F));
  plain.save(file.path);
  EXPECT_THROW(load_pointnet(file.path), CheckpointError);
  Checkpoint no_feats;
  no_feats.set_tensors("state_dict", named_parameters(PointNetJoint(10, 256)));
  no_feats.save(file.path);
  EXPECT_THROW(load_pointnet(file.path), CheckpointError);
}

// Sizes far beyond the stored tensors, as a damaged file may hold them,
// fail as a damaged checkpoint before any network is built: a 32-wide
// network's parameters under a width of a million would otherwise ask for
// terabytes.
TEST(PointNetCheckpoint, StoredSizesAreCheckedBeforeBuilding) {
  TempFile file;
  const NamedTensors small = named_parameters(PointNetJoint(10, 32));
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::int64_t>>{
           {"width", std::int64_t{1} << 20}, {"width", std::int64_t{1} << 62}, {"width", 64},
           {"n_feats", INT64_MAX - 4}, {"n_feats", std::int64_t{1} << 40}, {"n_feats", 9}}) {
    SCOPED_TRACE(key + " " + std::to_string(value));
    Checkpoint ckpt;
    ckpt.set_tensors("state_dict", small);
    ckpt.set_int("n_feats", 10);
    ckpt.set_int("width", 32);
    ckpt.set_int(key, value);
    ckpt.save(file.path);
    try {
      load_pointnet(file.path);
      ADD_FAILURE() << "loaded";
    } catch (const CheckpointError& e) {
      EXPECT_NE(std::string(e.what()).find("\"width\""), std::string::npos) << e.what();
    }
  }
}

TEST(Training, ClassWeightsFloorAbsentClassesAtOne) {
  const std::vector<double> w = class_weights({6, 2, 0, 4});
  EXPECT_EQ(w, (std::vector<double>{0.5, 1.5, 3.0, 0.75}));
}

TEST(Training, WeightedTypeLossIsTheWeightedMean) {
  // Row 0 (true class 0, weight 0.5) has -log p = log(1 + e^l1) = 2, row 1
  // (true class 1, weight 1.5) has 4; the other two classes never win.
  const double l1 = std::log(std::exp(2.0) - 1.0), l2 = std::log(std::exp(4.0) - 1.0);
  const torch::Tensor rows = torch::tensor({0.0, l1, -1e9, -1e9, l2, 0.0, -1e9, -1e9}, torch::kFloat64).reshape({2, 4});
  const torch::Tensor cw = torch::tensor({0.5, 1.5, 3.0, 0.75}, torch::kFloat64);
  const torch::Tensor loss =
      batch_loss(rows, torch::zeros({2, 3}, torch::kFloat64), torch::zeros({2, 3}, torch::kFloat64),
                 torch::tensor({0, 1}, torch::kLong), torch::zeros({2}, torch::kLong),
                 torch::zeros({2, 3}, torch::kFloat64), torch::zeros({2}, torch::kBool), cw);
  EXPECT_NEAR(loss.item<double>(), 3.5, 1e-9);
}

TEST(Training, DirectionTermIgnoresSign) {
  const torch::Tensor type_logits = torch::zeros({3, 4});
  const torch::Tensor axis_logits = torch::tensor({{50.0F, 0.0F, 0.0F}, {50.0F, 0.0F, 0.0F}, {50.0F, 0.0F, 0.0F}});
  const torch::Tensor reg = torch::tensor({{0.0F, 0.0F, -2.0F}, {1.0F, 0.0F, 0.0F}, {1.0F, 0.0F, 1.0F}});
  const torch::Tensor tgt = torch::tensor({{0.0F, 0.0F, 1.0F}, {0.0F, 0.0F, 1.0F}, {0.0F, 0.0F, 1.0F}});
  const torch::Tensor cw = torch::ones({4});
  const torch::Tensor loss = batch_loss(type_logits, axis_logits, reg, torch::zeros({3}, torch::kLong),
                                        torch::zeros({3}, torch::kLong), tgt, torch::ones({3}, torch::kBool), cw);
  const double expected = std::log(4.0) + 0.0 + (0.0 + 1.0 + (1.0 - 1.0 / std::sqrt(2.0))) / 3.0;
  EXPECT_NEAR(loss.item<double>(), expected, 1e-5);
}

TEST(Rotations, AreProperAndMatchTheQuaternionTable) {
  torch::manual_seed(0);
  const torch::Tensor r = rand_rotations(64, torch::kCPU);
  ASSERT_EQ(r.sizes(), (std::vector<std::int64_t>{64, 3, 3}));
  const torch::Tensor eye = torch::eye(3).expand({64, 3, 3});
  EXPECT_TRUE(torch::allclose(torch::bmm(r, r.transpose(1, 2)), eye, 1e-5, 1e-5));
  EXPECT_TRUE(torch::allclose(torch::linalg::det(r), torch::ones({64}), 1e-5, 1e-5));
  EXPECT_EQ(rand_rotations(0, torch::kCPU).sizes(), (std::vector<std::int64_t>{0, 3, 3}));
  const double h = std::sqrt(0.5);
  const torch::Tensor q = torch::tensor({{1.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 1.0}, {h, 0.0, 0.0, h}}, torch::kFloat64);
  const torch::Tensor m = quaternion_matrices(q);
  EXPECT_TRUE(torch::allclose(m[0], torch::eye(3, torch::kFloat64)));
  EXPECT_TRUE(torch::allclose(m[1], torch::tensor({-1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 1.0}, torch::kFloat64).reshape({3, 3})));
  EXPECT_TRUE(torch::allclose(m[2], torch::tensor({0.0, -1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0}, torch::kFloat64).reshape({3, 3}), 1e-9, 1e-12));
}

TrainData toy_data(std::int64_t n) {
  // Two separable kinds: the child cloud is a long rod (revolute about it)
  // or a flat plate (fixed); a feature also tells them apart.
  torch::manual_seed(11);
  TrainData d;
  d.points = torch::zeros({n, 64, 4});
  d.feats = torch::zeros({n, 2});
  d.type = torch::zeros({n}, torch::kLong);
  d.axis_cls = torch::zeros({n}, torch::kLong);
  d.axis_coeffs = torch::zeros({n, 3});
  d.articulated = torch::zeros({n}, torch::kBool);
  for (std::int64_t i = 0; i < n; ++i) {
    const bool rod = i % 2 == 1;
    torch::Tensor xyz = torch::rand({64, 3}) - 0.5;
    if (rod) xyz.index_put_({torch::indexing::Slice(), 0}, xyz.index({torch::indexing::Slice(), 0}) * 8.0);
    d.points[i].index_put_({torch::indexing::Slice(), torch::indexing::Slice(0, 3)}, xyz);
    d.points[i].index_put_({torch::indexing::Slice(32, 64), 3}, 1.0);
    d.feats[i][0] = rod ? 1.0 : -1.0;
    d.type[i] = rod ? 1 : 0;
    d.articulated[i] = rod;
    d.axis_cls[i] = rod ? 2 : 0;
    if (rod) d.axis_coeffs[i][2] = 1.0;
  }
  d.train_idx = torch::arange(n, torch::kLong);
  return d;
}

TEST(Training, LearnsASeparableToySetExactly) {
  set_intra_op_threads(2);
  const TrainData data = toy_data(32);
  PointNetJoint net = train_network(data, {.epochs = 30, .width = 32, .batch_size = 8, .seed = 0});
  net->eval();
  torch::NoGradGuard no_grad;
  const auto [t, a, r] = net->forward(data.points, data.feats);
  EXPECT_TRUE(torch::equal(t.argmax(1), data.type));
  const torch::Tensor art = data.articulated;
  EXPECT_TRUE(torch::equal(a.argmax(1).index({art}), data.axis_cls.index({art})));
}

TEST(Training, SameSeedGivesTheSameNetwork) {
  set_intra_op_threads(2);
  const TrainData data = toy_data(12);
  const TrainSettings s{.epochs = 2, .width = 16, .batch_size = 5, .seed = 7};
  const NamedTensors a = named_parameters(train_network(data, s));
  const NamedTensors b = named_parameters(train_network(data, s));
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_TRUE(torch::equal(a[k].second, b[k].second)) << a[k].first;
}

TEST(Training, RefusesARunThatWouldTakeNoStep) {
  TrainData data = toy_data(4);
  EXPECT_THROW(train_network(data, {.epochs = 0, .width = 16}), std::invalid_argument);
  EXPECT_THROW(train_network(data, {.epochs = 1, .width = 16, .batch_size = 0}), std::invalid_argument);
  data.train_idx = torch::zeros({0}, torch::kLong);
  EXPECT_THROW(train_network(data, {.epochs = 1, .width = 16}), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::torch_plugin
