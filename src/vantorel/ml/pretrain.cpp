/*
 * Trains the masked point autoencoder and saves its encoder. as_point_clouds turns a raw array
 * into checked clouds, and pretrain_encoder_masked feeds them to the tensor plugin once per epoch
 * with a fresh order and mask. The plugin holds the weights; this code draws the permutations and
 * masks and passes them in. Checks come first and the file is touched last, so a failed run leaves
 * no output.
 */
#include "vantorel/ml/pretrain.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "vantorel/ml/torch_plugin.h"
#include "vantorel/util/random.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void bad_clouds() { throw std::invalid_argument("clouds must be (N, P, 3) and non-empty"); }

}  // namespace

Json PretrainResult::to_json() const {
  Json j = Json::object();
  j["n_clouds"] = n_clouds;
  j["n_points"] = n_points;
  j["recon_loss"] = recon_loss;
  j["out"] = out.string();
  return j;
}

PointClouds as_point_clouds(const std::vector<double>& values, const std::vector<std::int64_t>& shape) {
  // The number of axes is tested first, because the later tests index shape[2].
  if (shape.size() != 3 || shape[2] != 3 || shape[0] < 1 || shape[1] < 1) bad_clouds();
  PointClouds c;
  c.n = shape[0];
  c.p = shape[1];
  if (values.size() != static_cast<std::size_t>(c.n * c.p * 3)) bad_clouds();
  // A NaN point trains a NaN encoder that saves and reports success.
  const auto bad = std::find_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); });
  if (bad != values.end()) {
    // Dividing by 3 turns a value index into a point index. With 5 points per cloud, a bad value
    // at index 20 is point 6 overall, reported as cloud 1, point 1.
    const auto at = static_cast<std::int64_t>(bad - values.begin()) / 3;
    throw std::invalid_argument("clouds hold a non-finite coordinate (cloud " + std::to_string(at / c.p) + ", point " +
                                std::to_string(at % c.p) + ")");
  }
  c.values.assign(values.begin(), values.end());
  return c;
}

PretrainResult pretrain_encoder_masked(const PointClouds& clouds, const fs::path& out_path, std::int64_t epochs,
                                       double mask_ratio, std::int64_t width, std::uint64_t seed,
                                       const std::string& device) {
  // Checked again because PointClouds is a plain struct that a caller can fill without
  // as_point_clouds, and the plugin receives only a pointer and the sizes.
  if (clouds.n < 1 || clouds.p < 1 || clouds.values.size() != static_cast<std::size_t>(clouds.n * clouds.p * 3)) bad_clouds();
  if (epochs < 1) throw std::runtime_error("epochs must be at least 1 for pretraining to take a step, got " + std::to_string(epochs));
  const vt_torch_api* api = torch_plugin();
  if (api == nullptr) {
    throw std::runtime_error("the tensor library plugin '" + torch_plugin_path().string() +
                             "' with the point autoencoder is not available");
  }
  vt_error err{};
  vt_point_ae* raw = nullptr;
  check_plugin_call(api->point_ae_create(clouds.p, width, seed, device.c_str(), &raw, &err), err);
  // Owns the autoencoder from here on, so it is released if a later step throws; raw stays valid
  // as long as ae lives.
  const PointAePtr ae(raw, PointAeDeleter{api});

  // Order and mask come from this one generator, so adding, removing or moving a draw changes
  // every later one and with it the checkpoint of a given seed.
  util::Rng rng(seed);
  const auto n = static_cast<std::size_t>(clouds.n), cells = n * static_cast<std::size_t>(clouds.p);
  std::vector<std::int64_t> order(n);
  std::vector<std::uint8_t> visible(cells);
  double loss = 0.0;
  for (std::int64_t epoch = 0; epoch < epochs; ++epoch) {
    // A fresh permutation each epoch, then the mask of the permuted batch.
    std::iota(order.begin(), order.end(), std::int64_t{0});
    rng.shuffle(order);
    // With a ratio of 0.4, a draw of 0.39 hides the point and 0.40 keeps it visible.
    for (std::uint8_t& v : visible) v = rng.uniform() >= mask_ratio ? 1 : 0;
    check_plugin_call(
        api->point_ae_step(raw, clouds.values.data(), clouds.n, clouds.p, order.data(), visible.data(), &loss, &err),
        err);
  }
  // A bare file name has no parent, and create_directories must not be given an empty path.
  if (out_path.has_parent_path()) fs::create_directories(out_path.parent_path());
  check_plugin_call(api->point_ae_save(raw, out_path.c_str(), loss, &err), err);
  return {clouds.n, clouds.p, loss, out_path};
}

}  // namespace vantorel::ml
