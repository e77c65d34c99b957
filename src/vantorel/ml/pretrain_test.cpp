/*
 * Checks the cloud conversion and the whole pretraining run. Conversion is tested on shapes alone,
 * without the plugin; training is run with equal and different seeds and its files compared byte
 * for byte. Runs that must fail are pointed at a directory that does not exist, which has to stay
 * absent.
 */
#include "vantorel/ml/pretrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "test_support/test_support.h"
#include "vantorel/ml/gnn_checkpoint_test.h"
#include "vantorel/util/files.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;

// A sampled sine: finite, varied and the same on every run, so no random source is needed.
std::vector<double> ramp(std::size_t count) {
  std::vector<double> v(count);
  for (std::size_t i = 0; i < count; ++i) v[i] = std::sin(0.37 * static_cast<double>(i));
  return v;
}

TEST(Pretrain, CloudsMustBeNByPByThree) {
  const PointClouds ok = as_point_clouds(ramp(2 * 5 * 3), {2, 5, 3});
  EXPECT_EQ(ok.n, 2);
  EXPECT_EQ(ok.p, 5);
  EXPECT_EQ(ok.values.size(), 30U);
  // The value counts mostly fit the shapes, as 40 for {2, 5, 4}, so it is the shape that gets
  // refused and not a wrong length.
  const std::vector<std::pair<std::vector<std::int64_t>, std::size_t>> bad = {
      {{10, 3}, 30}, {{2, 5, 4}, 40}, {{0, 5, 3}, 0}, {{2, 0, 3}, 0}, {{1, 2, 3, 1}, 6}};
  for (const auto& [shape, count] : bad) {
    SCOPED_TRACE(shape.size());
    // Caught by hand instead of with EXPECT_THROW, so that the message can be compared too.
    try {
      as_point_clouds(ramp(count), shape);
      FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "clouds must be (N, P, 3) and non-empty");
    }
  }
}

TEST(Pretrain, SeededRunsWriteTheSameCheckpointAndRunsWithoutAStepWriteNothing) {
  if (testing::gnn_plugin() == nullptr) GTEST_SKIP() << "no tensor plugin beside libvantorel";
  test_support::TempDir tmp;
  const PointClouds clouds = as_point_clouds(ramp(6 * 20 * 3), {6, 20, 3});
  // The first path needs two new directories and the second none, which covers the creation of
  // parents.
  const fs::path a = tmp.path() / "new" / "dirs" / "a.pt", b = tmp.path() / "b.pt";
  const PretrainResult r = pretrain_encoder_masked(clouds, a, 3, 0.4, 16, 5);
  EXPECT_EQ(r.n_clouds, 6);
  EXPECT_EQ(r.n_points, 20);
  EXPECT_TRUE(std::isfinite(r.recon_loss) && r.recon_loss > 0.0);
  EXPECT_EQ(r.to_json().dump(), "{\"n_clouds\":6,\"n_points\":20,\"recon_loss\":" + Json(r.recon_loss).dump() +
                                    ",\"out\":\"" + a.string() + "\"}");
  EXPECT_EQ(pretrain_encoder_masked(clouds, b, 3, 0.4, 16, 5).recon_loss, r.recon_loss);
  EXPECT_EQ(util::read_text_file(a), util::read_text_file(b));
  // Another seed draws other weights and masks.
  EXPECT_NE(pretrain_encoder_masked(clouds, b, 3, 0.4, 16, 6).recon_loss, r.recon_loss);

  // Neither a bad epoch count nor an unknown device may get as far as creating this directory.
  const fs::path none = tmp.path() / "none" / "c.pt";
  for (const std::int64_t epochs : {0, -2}) EXPECT_THROW(pretrain_encoder_masked(clouds, none, epochs), std::runtime_error);
  EXPECT_THROW(pretrain_encoder_masked(clouds, none, 1, 0.4, 16, 0, "tpu"), std::runtime_error);
  EXPECT_FALSE(fs::exists(none.parent_path()));
}

}  // namespace
}  // namespace vantorel::ml
