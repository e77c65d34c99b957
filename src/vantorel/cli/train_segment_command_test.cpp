#include "vantorel/cli/train_segment_command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/ml/gnn_checkpoint_test.h"
#include "vantorel/ml/predict_segment.h"
#include "vantorel/ml/train_segment.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
namespace npz = util::npz;

// Refused command lines stop at the parser: nothing read, nothing written.
TEST(TrainSegmentCommand, RefusedOptionsTable) {
  test_support::TempDir tmp;
  const std::string out_dir = (tmp.path() / "out").string();
  const std::vector<std::vector<std::string>> cases = {
      {"--device", "gpu"}, {"--epochs", "many"}, {"--width", "1.5"}, {"--seed", "3"}};
  for (std::vector<std::string> argv : cases) {
    SCOPED_TRACE(argv[0] + " " + argv[1]);
    argv.insert(argv.end(), {"--out", out_dir});
    std::ostringstream out, err;
    EXPECT_EQ(train_segment_main(argv, out, err), 2);
    EXPECT_NE(err.str().find("usage: vantorel-train-segment"), std::string::npos) << err.str();
    EXPECT_TRUE(out.str().empty());
  }
  EXPECT_FALSE(fs::exists(out_dir));
}

// Two fragments per graph, one edge, alternately one body and two.
std::vector<npz::ArrayRecord> pair_graphs(int count) {
  std::vector<npz::ArrayRecord> out;
  for (int i = 0; i < count; ++i) {
    npz::ArrayRecord r;
    r.fields["robot"] = "pair_" + std::to_string(i);
    std::vector<double> pts(2 * 4 * 3);
    for (std::size_t k = 0; k < pts.size(); ++k) pts[k] = 0.25 * static_cast<double>(k % 5) - 0.5;
    const bool same = i % 2 == 0;
    r.arrays = {{"node_points", npz::float16_array(pts, {2, 4, 3})},
                {"node_feats", npz::float32_array(std::vector<float>(14, same ? 0.1F : 0.9F), {2, 7})},
                {"edges", npz::int64_array({0, 1}, {1, 2})},
                {"same_part", npz::bool_array({same}, {1})},
                {"frag_label", npz::int64_array({0, same ? 0 : 1}, {2})}};
    out.push_back(std::move(r));
  }
  return out;
}

TEST(TrainSegmentCommand, TrainsFromTheGraphsUnderTheOutputRootAndPrintsTheSummary) {
  if (ml::testing::gnn_plugin() == nullptr) GTEST_SKIP() << "no tensor plugin beside libvantorel";
  test_support::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  fs::create_directories(root / "segments");
  npz::write_records(root / "segments" / "graphs.npz", pair_graphs(4));
  // As the retrain chain calls it: the output root and the device only.
  std::ostringstream out, err;
  const std::vector<std::string> argv = {"--out", root.string(), "--device", "auto", "--epochs", "2", "--width", "8"};
  ASSERT_EQ(train_segment_main(argv, out, err), 0);
  const Json metrics = Json::parse(util::read_text_file(root / "models" / ml::kSegmentMetrics));
  EXPECT_EQ(metrics["device"], "cpu");
  EXPECT_EQ(metrics["n_edge_feats"], 0);
  EXPECT_EQ(out.str(), ml::segment_report(metrics));
  EXPECT_TRUE(fs::is_regular_file(root / "models" / ml::kSegmentCheckpoint));
  EXPECT_TRUE(err.str().empty());
}

TEST(TrainSegmentCommand, FailuresReachTheCallerWithoutASummary) {
  test_support::TempDir tmp;
  std::ostringstream out, err;
  const std::vector<std::string> argv = {"--out", (tmp.path() / "out").string(), "--epochs", "0"};
  EXPECT_THROW(train_segment_main(argv, out, err), std::runtime_error);
  EXPECT_TRUE(out.str().empty());
  EXPECT_FALSE(fs::exists(tmp.path() / "out"));
}

}  // namespace
}  // namespace vantorel::cli
