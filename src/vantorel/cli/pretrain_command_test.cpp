/*
 * Runs `pretrain_main` in process on small .npz archives in a temporary directory and checks its
 * return code or exception, its printed line and whether a model file appears. The first two tests
 * cover refusals, which come before training, so they run without asking for the tensor plugin.
 * The last one trains for one epoch and is skipped when the plugin is absent.
 */
#include "vantorel/cli/pretrain_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/ml/gnn_checkpoint_test.h"
#include "vantorel/util/files.h"
#include "vantorel/util/npz.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
namespace npz = util::npz;

// A ramp from -0.4 to 0.56 in steps of 0.01 that starts again every 97 values, so the coordinates
// are finite and neighbours differ.
std::vector<double> values(std::size_t count) {
  std::vector<double> v(count);
  for (std::size_t i = 0; i < count; ++i) v[i] = 0.01 * static_cast<double>(i % 97) - 0.4;
  return v;
}

TEST(PretrainCommand, AnArchiveWithoutAPointArrayNamesItsKeys) {
  test_support::TempDir tmp;
  const fs::path archive = tmp.path() / "feats.npz";
  npz::write_npz(archive, {{"feats", npz::float32_array({1, 2}, {2})}, {"type", npz::int64_array({0}, {1})}});
  std::ostringstream out, err;
  const std::vector<std::string> argv = {"--npz", archive.string(), "--out", (tmp.path() / "m.pt").string()};
  EXPECT_EQ(pretrain_main(argv, out, err), 1);
  // The message is expected on `out`, not `err`, although the status is 1.
  EXPECT_EQ(out.str(), "[ERR] no point array in " + archive.string() + " (keys: ['feats', 'type'])\n");
  EXPECT_FALSE(fs::exists(tmp.path() / "m.pt"));
  // An archive that is not one of plain arrays is named in the error.
  const fs::path records = tmp.path() / "records.npz";
  util::write_text_file(records, "not a zip");
  std::ostringstream out3, err3;
  try {
    pretrain_main(std::vector<std::string>{"--npz", records.string()}, out3, err3);
    FAIL() << "read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot read the point archive '" + records.string() + "'"), std::string::npos);
  }
  std::ostringstream out2, err2;
  // Unlike the missing array, an argument error returns 2 and puts the usage text on `err`.
  EXPECT_EQ(pretrain_main(std::vector<std::string>{"--epochs", "x"}, out2, err2), 2);
  EXPECT_NE(err2.str().find("usage: vantorel-pretrain"), std::string::npos);
}

// A NaN or an infinity among the points trained a NaN encoder that was
// saved with success; the points are refused first, before any model is
// opened or written.
TEST(PretrainCommand, NonFinitePointsAreRefusedBeforeTraining) {
  test_support::TempDir tmp;
  for (const float bad : {std::nanf(""), HUGE_VALF}) {
    std::vector<float> points(2 * 4 * 3, 0.5F);
    // With 4 points of 3 values a cloud takes 12, so index 13 = 1 * 12 + 0 * 3 + 1 is the second
    // coordinate of cloud 1, point 0, as the message below names it.
    points[13] = bad;
    const fs::path archive = tmp.path() / "clouds.npz", model = tmp.path() / "m.pt";
    npz::write_npz(archive, {{"points", npz::float32_array(points, {2, 4, 3})}});
    std::ostringstream out, err;
    try {
      pretrain_main(std::vector<std::string>{"--npz", archive.string(), "--out", model.string()}, out, err);
      // Not FAIL(), which would leave the test here and skip both the model check and the infinity
      // case.
      ADD_FAILURE() << "trained";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "clouds hold a non-finite coordinate (cloud 1, point 0)");
    }
    EXPECT_FALSE(fs::exists(model));
  }
}

TEST(PretrainCommand, PicksThePointArrayAndDropsTheFlagColumn) {
  if (ml::testing::gnn_plugin() == nullptr) GTEST_SKIP() << "no tensor plugin beside libvantorel";
  test_support::TempDir tmp;
  struct Case {
    const char* what;
    npz::Members members;
    std::string line;
  };
  // "points" wins over "clouds" (whose shape would be refused); four values
  // a point lose the fourth.
  const std::vector<Case> cases = {
      {"corpus archive", {{"clouds", npz::float32_array({1, 2}, {2})}, {"points", npz::float16_array(values(3 * 8 * 4), {3, 8, 4})}}, "on 3 clouds"},
      {"graph clouds", {{"node_points", npz::float16_array(values(2 * 8 * 3), {2, 8, 3})}}, "on 2 clouds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Nothing here creates the directory named after the case, so the command has to make it for
    // the model.
    const fs::path archive = tmp.path() / "clouds.npz", model = tmp.path() / c.what / "m.pt";
    npz::write_npz(archive, c.members);
    std::ostringstream out, err;
    const std::vector<std::string> argv = {"--npz", archive.string(), "--out", model.string(), "--epochs", "1"};
    ASSERT_EQ(pretrain_main(argv, out, err), 0) << err.str();
    // The loss is not predictable, so only the text before it and, below, the text after it are
    // compared.
    EXPECT_EQ(out.str().rfind("[OK] pretrained encoder " + c.line + ", recon_loss=", 0), 0U) << out.str();
    EXPECT_TRUE(out.str().ends_with(" -> " + model.string() + "\n")) << out.str();
    EXPECT_TRUE(fs::is_regular_file(model));
  }
}

}  // namespace
}  // namespace vantorel::cli
