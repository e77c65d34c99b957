/*
 * Checks the robot split, the principal frame helpers, the held-out measures, the metrics record,
 * training and the command line. The evaluation tests feed small hand-made vectors whose results
 * can be worked out on paper. The training and command tests need the tensor plugin and skip
 * without it; they train on archives from write_archive, whose clouds and first feature make the
 * two joint types easy to tell apart.
 */
#include "vantorel/ml/train_pointnet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "test_support/test_support.h"
#include "vantorel/cli/train_pointnet_command.h"
#include "vantorel/ml/pointnet_frame.h"
#include "vantorel/ml/predict_pointnet.h"
#include "vantorel/ml/torch_plugin.h"
#include "vantorel/util/files.h"
#include "vantorel/util/npz.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/random.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;
namespace npz = util::npz;

// `robots` robots of `per_robot` joints each: odd joints are revolute about
// the long x side of a rod-shaped child, even ones fixed to a flat plate.
void write_archive(const fs::path& path, int robots, int per_robot, int rows = 64) {
  // The fixed seed makes equal arguments produce equal archives, which the reproducibility test
  // and its thresholds rely on.
  util::Rng rng(3);
  std::vector<float> points, feats, axis;
  std::vector<std::int8_t> type;
  std::vector<bool> articulated;
  std::vector<std::int32_t> robot_id;
  for (int r = 0; r < robots; ++r) {
    for (int j = 0; j < per_robot; ++j) {
      const bool rod = j % 2 == 1;
      for (int k = 0; k < rows; ++k) {
        // The second half of the rows is the child, the half from which the trainer takes its
        // frame. The fourth column carries the same split as 1 or 0.
        const bool child = k >= rows / 2;
        // A rod child spans -4 to 4 in x against 1 in y and 0.5 in z, so its widest principal axis
        // is x, the true joint axis. A plate is thin in z instead, at 0.1.
        const double x = rng.uniform(-1, 1) * (child && rod ? 4.0 : 1.0);
        const double y = rng.uniform(-1, 1);
        const double z = rng.uniform(-1, 1) * (child && !rod ? 0.1 : 0.5);
        for (const double v : {x, y, z, child ? 1.0 : 0.0}) points.push_back(static_cast<float>(v));
      }
      // Only feature 0 carries the joint type, as 1 or -1; the other nine are noise.
      for (int f = 0; f < 10; ++f) feats.push_back(static_cast<float>(f == 0 ? (rod ? 1.0 : -1.0) : rng.normal()));
      // A NaN feature enters as 0 before the statistics are taken.
      if (r == 0 && j == 0) feats.back() = std::nanf("");
      type.push_back(rod ? 1 : 0);
      articulated.push_back(rod);
      for (const float v : {rod ? 1.0F : 0.0F, 0.0F, 0.0F}) axis.push_back(v);
      // Ids run 100, 107, 114 and so on, so they cannot be mistaken for indices.
      robot_id.push_back(100 + 7 * r);
    }
  }
  const std::int64_t n = static_cast<std::int64_t>(type.size());
  npz::write_npz(path, {{"points", npz::float32_array(points, {n, rows, 4})},
                        {"feats", npz::float32_array(feats, {n, 10})},
                        {"type", npz::int8_array(type, {n})},
                        {"axis", npz::float32_array(axis, {n, 3})},
                        {"articulated", npz::bool_array(articulated, {n})},
                        {"robot_id", npz::int32_array(robot_id, {n})}});
}

void set_threads() {
  if (const vt_torch_api* api = torch_plugin()) api->set_num_threads(2);
}

TEST(PointNetSplit, HoldsOutAQuarterOfTheRobotsAtLeastOne) {
  // Pairs of robot count and expected held-out count: 10 / 4 = 2 and 12 / 4 = 3, while 3 and 1
  // robots fall to 0 and are raised to 1.
  const std::vector<std::pair<int, std::size_t>> cases = {{10, 2}, {3, 1}, {4, 1}, {1, 1}, {12, 3}};
  for (const auto& [robots, held] : cases) {
    std::vector<std::int64_t> ids;
    // Each id appears three times, so a quota taken over entries instead of distinct robots would
    // show: ten robots make 30 entries, and 30 / 4 is 7.
    for (int r = 0; r < robots; ++r) ids.insert(ids.end(), 3, 5 * r + 2);
    EXPECT_EQ(held_out_robots(ids, 0).size(), held) << robots;
  }
  // The held-out set depends on the seed and the set of ids, not their order.
  const std::vector<std::int64_t> forward = {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<std::int64_t> backward(forward.rbegin(), forward.rend());
  EXPECT_EQ(held_out_robots(forward, 4), held_out_robots(backward, 4));
}

TEST(PointNetFrame, ColumnsAscendBySpreadAndAxesEncode) {
  util::Rng rng(1);
  mesh::Points pts(400, 3);
  // The spreads are 5, 2 and 0.5 along x, y and z, so ascending order puts z in column 0, y in
  // column 1 and x in column 2.
  for (Eigen::Index i = 0; i < pts.rows(); ++i) pts.row(i) << rng.normal() * 5, rng.normal() * 2, rng.normal() * 0.5;
  const Eigen::Matrix3d v = principal_axes(pts);
  // Compared by absolute value because the direction of a principal axis is arbitrary.
  EXPECT_NEAR(std::abs(v(2, 0)), 1.0, 1e-2);
  EXPECT_NEAR(std::abs(v(1, 1)), 1.0, 1e-2);
  EXPECT_NEAR(std::abs(v(0, 2)), 1.0, 1e-2);
  const Eigen::Vector3d axis = Eigen::Vector3d(1, 2, -2).normalized();
  EXPECT_NEAR(axis_coeffs(v, axis).norm(), 1.0, 1e-12);
  // Multiplying by the frame undoes axis_coeffs, the relation evaluate_held_out relies on to
  // decode the regression.
  EXPECT_TRUE((v * axis_coeffs(v, axis)).isApprox(axis));
  // On a tie the first column wins, and a zero axis also falls to class 0.
  EXPECT_EQ(axis_class(Eigen::Matrix3d::Identity().eval(), Eigen::Vector3d(1, 1, 0)), 0);
  EXPECT_EQ(axis_class(Eigen::Matrix3d::Identity().eval(), Eigen::Vector3d(0, 0, 0)), 0);
  EXPECT_EQ(axis_class(Eigen::Matrix3d::Identity().eval(), Eigen::Vector3d(0, -0.2, 0.9)), 2);
  // A single point or an empty cloud has no spread, yet the frame must still hold finite numbers.
  EXPECT_TRUE(principal_axes(mesh::Points::Zero(1, 3)).allFinite());
  EXPECT_TRUE(principal_axes(mesh::Points(0, 3)).allFinite());
  // The largest magnitude decides, whatever its sign; the tie between 0.5 and -0.5 goes to the
  // earlier letter.
  EXPECT_EQ(axis_line({0.5, -0.5, 0.2}), 'X');
  EXPECT_EQ(axis_line({0, 0, -1}), 'Z');
  EXPECT_EQ(axis_line({0.1, -0.9, 0.3}), 'Y');
  EXPECT_EQ(axis_line({0, 0, 0}), 'X');
}

// Frames column-major per example, as evaluate_held_out reads them.
std::vector<float> frames_of(const std::vector<Eigen::Matrix3f>& frames) {
  std::vector<float> out;
  for (const Eigen::Matrix3f& f : frames) out.insert(out.end(), f.data(), f.data() + 9);
  return out;
}

TEST(PointNetEvaluation, TypeAccuracyAndRecallByClass) {
  const std::vector<Eigen::Matrix3f> eye(4, Eigen::Matrix3f::Identity());
  // Example 2 is continuous but predicted as revolute: three of four are right, and continuous
  // recall is 0. Revolute recall stays 1, because recall counts only the examples that truly are
  // of the class.
  const HeldOutResult r = evaluate_held_out({0, 1, 2, 3}, {0, 1, 1, 3}, {0, 0, 0, 0}, std::vector<float>(12, 0.0F),
                                            frames_of(eye), {false, false, false, false}, std::vector<float>(12, 0.0F));
  EXPECT_EQ(r.type_accuracy, 0.75);
  EXPECT_EQ(util::json_dumps(r.recall_by_class),
            R"({"fixed": {"recall": 1.0, "n": 1}, "revolute": {"recall": 1.0, "n": 1}, "continuous": {"recall": 0.0, "n": 1}, "prismatic": {"recall": 1.0, "n": 1}})");
  // With nothing articulated both medians are NaN, so the comparison is false and no line can be
  // scored.
  EXPECT_FALSE(r.use_regression);
  EXPECT_TRUE(std::isnan(r.line_accuracy));
  const HeldOutResult only = evaluate_held_out({1, 1, 1}, {1, 1, 0}, {0, 0, 0}, std::vector<float>(9, 0.0F),
                                               frames_of({3, Eigen::Matrix3f::Identity()}), {false, false, false},
                                               std::vector<float>(9, 0.0F));
  // Two of three revolute joints are right, and the three classes without an example have no entry
  // at all.
  EXPECT_EQ(util::json_dumps(only.recall_by_class), R"({"revolute": {"recall": 0.6666666666666666, "n": 3}})");
}

TEST(PointNetEvaluation, BothHeadsDecodeThroughTheFrame) {
  Eigen::Matrix3f swapped;
  swapped << 0, 0, 1, 0, 1, 0, 1, 0, 0;  // columns (0,0,1), (0,1,0), (1,0,0)
  const Eigen::Matrix3f eye = Eigen::Matrix3f::Identity();
  // In example 0 the regression (0, 0, 5) selects the swapped frame's last column, (1, 0, 0),
  // which lies on the true line (-1, 0, 0) despite the opposite sign. Class 0 selects (0, 0, 1)
  // and is 90 degrees off.
  const HeldOutResult r = evaluate_held_out({1, 1, 1, 0}, {1, 1, 1, 0}, {0, 2, 2, 0},
                                            {0, 0, 5, 3, 0, 4, 0, 0, 0, 0, 0, 0}, frames_of({swapped, eye, eye, eye}),
                                            {true, true, true, false}, {-1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0});
  // The fourth example is not articulated and adds no angle.
  ASSERT_EQ(r.angles_reg.size(), 3U);
  EXPECT_NEAR(r.angles_reg[0], 0.0F, 1e-3);
  EXPECT_NEAR(r.angles_cls[0], 90.0F, 1e-3);
  EXPECT_NEAR(r.angles_reg[1], 53.13F, 1e-2);  // (3, 0, 4) against x: a line miss ("Z" against "X")
  EXPECT_NEAR(r.angles_reg[2], 90.0F, 1e-3);   // a zero regression is 90 degrees off, its line "X"
  EXPECT_NEAR(r.angles_cls[1], 90.0F, 1e-3);
  EXPECT_TRUE(r.use_regression);  // medians 53.13 against 90
  // Examples 0 and 2 hit. The zero regression counts because axis_line falls back to "X", which
  // happens to be the truth, even though its angle is 90.
  EXPECT_NEAR(r.line_accuracy, 2.0 / 3.0, 1e-12);
}

TEST(PointNetMetrics, RecordFileAndReport) {
  HeldOutResult r;
  r.type_accuracy = 0.8;
  r.recall_by_class = Json::parse(R"({"fixed": {"recall": 0.9, "n": 10}, "revolute": {"recall": 0.75, "n": 4}})");
  r.line_accuracy = 0.8125;
  r.angles_reg = {10.0F, 50.0F};
  r.angles_cls = {20.0F, 40.0F};
  r.use_regression = true;
  const Json m = pointnet_metrics("cpu", 120, 30, 14, r);
  EXPECT_EQ(m.at("axis_within_10deg").get<double>(), 0.5);  // 10 degrees itself counts
  EXPECT_EQ(m.at("axis_median_deg").get<double>(), 30.0);
  EXPECT_EQ(m.at("axis_head_used"), "regression");
  Json shown = m;
  // Replaces the computed 30 to show that the median is printed in its shortest form, "7.5", not
  // padded to fixed decimals.
  shown["axis_median_deg"] = 7.5;
  // 0.8125 is exact in binary, so three decimals are a true tie and round to the even digit:
  // 0.812.
  EXPECT_EQ(pointnet_report(shown, std::nullopt),
            "\n=== TIER-2 PointNet (held-out robots) ===\n"
            "  device=cpu  train=30 test=14\n"
            "  TYPE accuracy:      0.800\n"
            "  AXIS line accuracy: 0.812   median err: 7.5deg\n"
            "  type recall/class:  {'fixed': {'recall': 0.9, 'n': 10}, 'revolute': {'recall': 0.75, 'n': 4}}\n");
  EXPECT_NE(pointnet_report(shown, 0.54).find("0.800   (Tier-1 was 0.54)\n"), std::string::npos);
  // No articulated held-out joint: NaN figures and the class head.
  const Json empty = pointnet_metrics("cpu", 1, 3, 1, evaluate_held_out({0}, {0}, {0}, {0, 0, 0}, frames_of({Eigen::Matrix3f::Identity()}), {false}, {0, 0, 0}));
  EXPECT_EQ(empty.at("axis_head_used"), "class");
  const std::string text = util::json_dumps(empty, {.indent = 2});
  EXPECT_NE(text.find("\"axis_median_deg\": NaN,"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');
}

TEST(PointNetTraining, LearnsAToySetAndIsReproducibleByteForByte) {
  if (torch_plugin() == nullptr) GTEST_SKIP() << "no tensor plugin in this build";
  set_threads();
  test_support::TempDir tmp;
  write_archive(tmp.path() / "pc.npz", 10, 6);
  // Both runs share archive, seed and sizes and differ only in the output directory, so any
  // difference in the files would come from training itself.
  const Json first = train_pointnet(tmp.path() / "pc.npz", tmp.path() / "a", 40, 0, 32, 16);
  const Json second = train_pointnet(tmp.path() / "pc.npz", tmp.path() / "b", 40, 0, 32, 16);
  // Ten robots with six joints each make 60 examples.
  EXPECT_EQ(first.at("n_train").get<int>() + first.at("n_test").get<int>(), 60);
  EXPECT_EQ(first.at("n_test"), 12);  // two of ten robots
  EXPECT_EQ(first.at("type_accuracy").get<double>(), 1.0);
  EXPECT_EQ(first.size(), 12U);
  for (const char* file : {kPointNetCheckpoint, kPointNetMetrics}) {
    EXPECT_EQ(util::read_text_file(tmp.path() / "a" / "models" / file), util::read_text_file(tmp.path() / "b" / "models" / file)) << file;
  }
  EXPECT_EQ(util::read_text_file(tmp.path() / "a" / "models" / kPointNetMetrics), util::json_dumps(first, {.indent = 2}));
  // The written checkpoint serves inference, and scores tables of the same
  // kind of joints with its own feature statistics (half would be chance).
  EXPECT_TRUE(pointnet_available(tmp.path() / "a" / "models"));
  write_archive(tmp.path() / "other.npz", 3, 4, 64);
  const fs::path checkpoint = tmp.path() / "a" / "models" / kPointNetCheckpoint;
  // Over 60 clouds this demands at least 58 correct, since 57 / 60 is exactly 0.95. value_or turns
  // a missing result into a failure.
  EXPECT_GT(pointnet_type_accuracy(checkpoint, tmp.path() / "pc.npz").value_or(0.0), 0.95);
  // This table has 12 clouds, so one miss (11 / 12 = 0.917) still passes.
  EXPECT_GT(pointnet_type_accuracy(checkpoint, tmp.path() / "other.npz").value_or(0.0), 0.9);
  // A missing file on either side gives nullopt, not an exception.
  EXPECT_EQ(pointnet_type_accuracy(checkpoint, tmp.path() / "none.npz"), std::nullopt);
  EXPECT_EQ(pointnet_type_accuracy(tmp.path() / "none.pt", tmp.path() / "other.npz"), std::nullopt);
}

TEST(PointNetTraining, NoStepMeansAnErrorAndNoFiles) {
  if (torch_plugin() == nullptr) GTEST_SKIP() << "no tensor plugin in this build";
  set_threads();
  test_support::TempDir tmp;
  write_archive(tmp.path() / "one.npz", 1, 4);
  write_archive(tmp.path() / "three.npz", 3, 4);
  // The only robot is held out, which leaves nothing to train on. The next two calls fail on zero
  // epochs and zero batch size, the last on an absent archive.
  EXPECT_THROW(train_pointnet(tmp.path() / "one.npz", tmp.path() / "out", 2, 0, 16, 8), std::runtime_error);
  EXPECT_THROW(train_pointnet(tmp.path() / "three.npz", tmp.path() / "out", 0, 0, 16, 8), std::runtime_error);
  EXPECT_THROW(train_pointnet(tmp.path() / "three.npz", tmp.path() / "out", 2, 0, 16, 0), std::runtime_error);
  EXPECT_THROW(train_pointnet(tmp.path() / "missing.npz", tmp.path() / "out", 2, 0, 16, 8), std::runtime_error);
  // All four failures come before the output directory is created.
  EXPECT_FALSE(fs::exists(tmp.path() / "out"));
}

TEST(PointNetCommand, ParsesTrainsAndPrints) {
  if (torch_plugin() == nullptr) GTEST_SKIP() << "no tensor plugin in this build";
  set_threads();
  test_support::TempDir tmp;
  write_archive(tmp.path() / "pc.npz", 4, 4);
  std::ostringstream out, err;
  const std::vector<std::string> argv = {"--npz", (tmp.path() / "pc.npz").string(), "--out", tmp.path().string(),
                                         "--ep=2", "--width", "16", "--bs", "8"};
  ASSERT_EQ(cli::train_pointnet_main(argv, out, err), 0) << err.str();
  std::istringstream lines(out.str());
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  // One blank line, the title and four lines of figures.
  ASSERT_EQ(got.size(), 6U) << out.str();
  EXPECT_EQ(got[1], "=== TIER-2 PointNet (held-out robots) ===");
  // One of four robots is held out, so its 4 joints are tested and the other 12 train.
  EXPECT_EQ(got[2], "  device=cpu  train=12 test=4");
  EXPECT_TRUE(fs::exists(tmp.path() / "models" / kPointNetCheckpoint));
  // No tier-1 metrics file exists yet, so the comparison must be absent from the type line.
  EXPECT_EQ(got[3].find("Tier-1"), std::string::npos) << got[3];
  // The tier-1 trainer's held-out type accuracy, when its metrics are there.
  util::write_text_file(tmp.path() / "models" / "metrics.json", R"({"type": {"accuracy": 0.5371}, "axis": {}})");
  std::ostringstream again;
  ASSERT_EQ(cli::train_pointnet_main(argv, again, err), 0) << err.str();
  // The recorded 0.5371 is shown with two decimals.
  EXPECT_NE(again.str().find("   (Tier-1 was 0.54)\n"), std::string::npos) << again.str();

  std::ostringstream out2, err2;
  const std::vector<std::string> bad = {"--epochs", "5.5"};
  // A fractional epoch count is a usage error: exit code 2, with the usage text on the error
  // stream.
  EXPECT_EQ(cli::train_pointnet_main(bad, out2, err2), 2);
  EXPECT_NE(err2.str().find("usage: vantorel-train-pointnet"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::ml
