/*
 * Turns a point-cloud archive into a trained network with measured accuracy, and scores a saved
 * network against an archive. Both paths load through read_archive, which checks the shapes up
 * front so that later code can index flat row-major vectors directly. Training standardises the
 * features, derives a frame and axis targets per cloud, splits by robot, passes raw pointers to
 * the tensor plugin, then runs the held-out outputs through evaluate_held_out and pointnet_metrics
 * before it writes a file. The feature statistics travel with the checkpoint, and scoring has to
 * apply those rather than take new ones.
 */
#include "vantorel/ml/train_pointnet.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <system_error>

#include "vantorel/ml/local_cloud.h"
#include "vantorel/ml/pointnet_frame.h"
#include "vantorel/ml/predict_pointnet.h"
#include "vantorel/ml/torch_plugin.h"
#include "vantorel/util/files.h"
#include "vantorel/util/npz.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/random.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;
namespace npz = util::npz;

// The arrays share one example index: cloud i starts at points[i * m * 4], its features at feats[i
// * n_feats] and its axis at axis[3 * i]. Rows m / 2 and up of a cloud belong to the child.
struct Archive {
  std::int64_t n = 0;
  std::int64_t m = 0;  // rows per cloud
  std::int64_t n_feats = 0;
  std::vector<float> points;  // n x m x 4
  std::vector<float> feats;   // n x n_feats
  std::vector<std::int64_t> type;
  std::vector<float> axis;  // n x 3
  std::vector<bool> articulated;
  std::vector<std::int64_t> robot_id;
};

// The result refers into `members`, so that container has to outlive it; read_archive holds it as
// a local and copies the values out before returning.
const npz::NpyArray& member(const npz::Members& members, const std::string& name, const fs::path& path) {
  for (const auto& [key, array] : members) {
    if (key == name) return array;
  }
  throw std::runtime_error("point-cloud archive '" + path.filename().string() + "' has no array '" + name + "'");
}

void expect_shape(const npz::NpyArray& a, const std::string& name, std::vector<std::int64_t> shape) {
  if (a.shape != shape) {
    throw std::runtime_error("point-cloud array '" + name + "' has shape " + util::py_repr(Json(a.shape)) +
                             ", expected " + util::py_repr(Json(shape)) + " (-1: any length)");
  }
}

Archive read_archive(const fs::path& path) {
  const npz::Members members = npz::read_npz(path);
  const npz::NpyArray& points = member(members, "points", path);
  // The row count must be even because train_pointnet cuts each cloud at m / 2, and at least 2 so
  // that the child half has a point. N >= 1 keeps later divisions by the example count away from
  // zero.
  if (points.shape.size() != 3 || points.shape[0] < 1 || points.shape[1] < 2 || points.shape[1] % 2 != 0 ||
      points.shape[2] != 4) {
    throw std::runtime_error("point-cloud array 'points' must be (N >= 1, an even number of rows, 4), not " +
                             util::py_repr(Json(points.shape)));
  }
  Archive a;
  a.n = points.shape[0];
  a.m = points.shape[1];
  const npz::NpyArray& feats = member(members, "feats", path);
  if (feats.shape.size() != 2) throw std::runtime_error("point-cloud array 'feats' must be two-dimensional");
  a.n_feats = feats.shape[1];
  // n_feats was just read from this same shape, so the call in effect checks that there is one
  // feature row per cloud.
  expect_shape(feats, "feats", {a.n, a.n_feats});
  const npz::NpyArray& type = member(members, "type", path);
  const npz::NpyArray& axis = member(members, "axis", path);
  const npz::NpyArray& articulated = member(members, "articulated", path);
  const npz::NpyArray& robot_id = member(members, "robot_id", path);
  expect_shape(type, "type", {a.n});
  expect_shape(axis, "axis", {a.n, 3});
  expect_shape(articulated, "articulated", {a.n});
  expect_shape(robot_id, "robot_id", {a.n});
  for (const double v : npz::as_finite_doubles(points, "point-cloud array 'points'")) {
    a.points.push_back(static_cast<float>(v));
  }
  // One NaN here would spread through its column's mean and deviation to that feature in every
  // example, hence the replacement on entry.
  for (const double v : npz::as_doubles(feats)) a.feats.push_back(finite_or_clamped(v));
  for (const double v : npz::as_doubles(type)) a.type.push_back(static_cast<std::int64_t>(v));
  for (const double v : npz::as_finite_doubles(axis, "point-cloud array 'axis'")) a.axis.push_back(static_cast<float>(v));
  for (const double v : npz::as_doubles(articulated)) a.articulated.push_back(v != 0.0);
  for (const double v : npz::as_doubles(robot_id)) a.robot_id.push_back(static_cast<std::int64_t>(v));
  return a;
}

// Per-feature mean and population spread (+1e-6) over every example, then
// the features standardised in place.
void standardise(Archive& a, std::vector<float>& mu, std::vector<float>& sd) {
  const auto f = static_cast<std::size_t>(a.n_feats);
  mu.assign(f, 0.0F);
  sd.assign(f, 0.0F);
  for (std::size_t c = 0; c < f; ++c) {
    // Summed in double, so that float rounding does not build up over many examples.
    double sum = 0.0;
    for (std::int64_t i = 0; i < a.n; ++i) sum += a.feats[static_cast<std::size_t>(i) * f + c];
    const double mean = sum / static_cast<double>(a.n);
    double sq = 0.0;
    for (std::int64_t i = 0; i < a.n; ++i) {
      const double d = a.feats[static_cast<std::size_t>(i) * f + c] - mean;
      sq += d * d;
    }
    mu[c] = static_cast<float>(mean);
    // The added 1e-6 keeps a constant column from dividing by zero; its values end up at about 0.
    // A column holding 1 and 3 has mean 2 and spread 1, and becomes roughly -1 and 1.
    sd[c] = static_cast<float>(std::sqrt(sq / static_cast<double>(a.n))) + 1e-6F;
  }
  for (std::int64_t i = 0; i < a.n; ++i) {
    for (std::size_t c = 0; c < f; ++c) {
      float& v = a.feats[static_cast<std::size_t>(i) * f + c];
      v = (v - mu[c]) / sd[c];
    }
  }
}

// Takes a copy because sorting would otherwise reorder the caller's angles.
float median(std::vector<float> v) {
  if (v.empty()) return std::numeric_limits<float>::quiet_NaN();
  // NaN has to be caught before the sort: it breaks the strict ordering that std::sort requires,
  // which is undefined behaviour.
  if (std::any_of(v.begin(), v.end(), [](float x) { return std::isnan(x); })) return std::numeric_limits<float>::quiet_NaN();
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  // An even count averages the two middle values: {10, 50} has h = 1 and gives (10 + 50) / 2 = 30.
  return v.size() % 2 == 1 ? v[h] : (v[h - 1] + v[h]) / 2.0F;
}

// Treats both vectors as undirected lines, so the result lies between 0 and 90 degrees and an axis
// equals its opposite. The dot product is used as the cosine directly, which needs unit vectors;
// the clamp stops a rounded 1.0000001 from making acos return NaN. A zero vector gives 90.
float line_angle(const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
  const float dot = std::clamp(std::abs(a.dot(b)), 0.0F, 1.0F);
  return std::acos(dot) * static_cast<float>(180.0 / std::numbers::pi);
}

// A coarser measure than the angle, comparing only the letters from axis_line: (0.6, 0, 0.8) is
// "Z" and misses a truth of "X". `predicted` must have an entry for each one in `truth`.
double line_accuracy(const std::vector<Eigen::Vector3f>& predicted, const std::vector<Eigen::Vector3f>& truth) {
  if (truth.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::size_t hits = 0;
  for (std::size_t k = 0; k < truth.size(); ++k) {
    hits += axis_line(predicted[k].cast<double>()) == axis_line(truth[k].cast<double>()) ? 1 : 0;
  }
  return static_cast<double>(hits) / static_cast<double>(truth.size());
}

// Eigen's default column-major layout matches how train_pointnet stores the frames. Example b = 2
// starts at float 18.
Eigen::Matrix3f frame_at(const std::vector<float>& frames, std::size_t b) {
  return Eigen::Map<const Eigen::Matrix3f>(frames.data() + 9 * b);
}


}  // namespace

std::set<std::int64_t> held_out_robots(const std::vector<std::int64_t>& robot_ids, std::uint64_t seed) {
  std::vector<std::int64_t> robots(robot_ids);
  // Sorting first makes the result independent of the archive's order, and std::unique needs it
  // because it drops only adjacent duplicates.
  std::sort(robots.begin(), robots.end());
  robots.erase(std::unique(robots.begin(), robots.end()), robots.end());
  util::Rng rng(seed);
  rng.shuffle(robots);
  // Integer division: 10 robots give 2, while 3 give 0, raised to 1. A single robot is therefore
  // held out entirely, which train_pointnet rejects.
  const std::size_t n_test = std::max<std::size_t>(1, robots.size() / 4);
  // The min matters for an empty id list, where n_test is 1 but there is nothing to take.
  return {robots.begin(), robots.begin() + static_cast<std::ptrdiff_t>(std::min(n_test, robots.size()))};
}

// Type figures cover every example, axis figures only the articulated ones, so the angle lists can
// be shorter than the input. Sizes are not checked: each vector must cover all of true_type's
// examples, with 3 floats per axis and 9 per frame.
HeldOutResult evaluate_held_out(const std::vector<std::int64_t>& true_type, const std::vector<std::int64_t>& pred_type,
                                const std::vector<std::int64_t>& pred_axis_cls, const std::vector<float>& axis_reg,
                                const std::vector<float>& frames, const std::vector<bool>& articulated,
                                const std::vector<float>& true_axis) {
  HeldOutResult r;
  const std::size_t n = true_type.size();
  std::size_t correct = 0;
  for (std::size_t b = 0; b < n; ++b) correct += pred_type[b] == true_type[b] ? 1 : 0;
  r.type_accuracy = n == 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(correct) / static_cast<double>(n);

  std::vector<Eigen::Vector3f> truth, reg_axes, cls_axes;
  for (std::size_t b = 0; b < n; ++b) {
    if (!articulated[b]) continue;
    const Eigen::Matrix3f frame = frame_at(frames, b);
    Eigen::Vector3f c(axis_reg[3 * b], axis_reg[3 * b + 1], axis_reg[3 * b + 2]);
    // The small term lets an all-zero regression stay a zero vector instead of turning into NaN;
    // it then counts as 90 degrees off.
    c /= c.norm() + 1e-9F;
    // The regression is expressed in the cloud's principal frame, and this product takes it back
    // to the archive's coordinates, where the true axis is given. With frame columns (0,0,1),
    // (0,1,0), (1,0,0), an output of (0,0,5) becomes (1,0,0).
    Eigen::Vector3f ax = frame * c;
    ax /= ax.norm() + 1e-9F;
    const Eigen::Vector3f t(true_axis[3 * b], true_axis[3 * b + 1], true_axis[3 * b + 2]);
    truth.push_back(t);
    reg_axes.push_back(ax);
    // The class is a column index into the frame, so it must be 0, 1 or 2.
    cls_axes.push_back(frame.col(static_cast<Eigen::Index>(pred_axis_cls[b])));
    r.angles_reg.push_back(line_angle(ax, t));
    r.angles_cls.push_back(line_angle(cls_axes.back(), t));
  }
  // NaN <= NaN is false: with no articulated example the class head is reported.
  r.use_regression = median(r.angles_reg) <= median(r.angles_cls);
  r.line_accuracy = line_accuracy(r.use_regression ? reg_axes : cls_axes, truth);

  for (std::size_t i = 0; i < TYPE_CLASSES.size(); ++i) {
    std::int64_t count = 0, hits = 0;
    for (std::size_t b = 0; b < n; ++b) {
      if (true_type[b] != static_cast<std::int64_t>(i)) continue;
      ++count;
      hits += pred_type[b] == true_type[b] ? 1 : 0;
    }
    // Recall would be 0 / 0 for a class with no true example. With three true revolute joints, two
    // of them predicted as such, the entry is recall 0.667 and n 3.
    if (count == 0) continue;
    Json entry = Json::object();
    entry["recall"] = static_cast<double>(hits) / static_cast<double>(count);
    entry["n"] = count;
    r.recall_by_class[std::string(TYPE_CLASSES[i])] = entry;
  }
  return r;
}

Json pointnet_metrics(const std::string& device, std::int64_t epochs, std::int64_t n_train, std::int64_t n_test,
                      const HeldOutResult& result) {
  // The headline axis figures follow the chosen head; the two per-head medians below are recorded
  // whichever one won.
  const std::vector<float>& ang = result.use_regression ? result.angles_reg : result.angles_cls;
  double within = std::numeric_limits<double>::quiet_NaN();
  if (!ang.empty()) {
    std::size_t count = 0;
    // The limit is inclusive: angles of 10 and 50 give 0.5. Without angles the value stays NaN, as
    // the medians do.
    for (const float a : ang) count += a <= 10.0F ? 1 : 0;
    within = static_cast<double>(count) / static_cast<double>(ang.size());
  }
  Json m = Json::object();
  m["device"] = device;
  m["epochs"] = epochs;
  m["n_train"] = n_train;
  m["n_test"] = n_test;
  m["type_accuracy"] = util::py_round(result.type_accuracy, 4);
  m["type_recall_by_class"] = result.recall_by_class;
  m["axis_line_accuracy"] = util::py_round(result.line_accuracy, 4);
  m["axis_median_deg"] = util::py_round(static_cast<double>(median(ang)), 2);
  m["axis_within_10deg"] = util::py_round(within, 4);
  m["axis_median_deg_reghead"] = util::py_round(static_cast<double>(median(result.angles_reg)), 2);
  m["axis_median_deg_classhead"] = util::py_round(static_cast<double>(median(result.angles_cls)), 2);
  m["axis_head_used"] = result.use_regression ? "regression" : "class";
  return m;
}

Json train_pointnet(const fs::path& npz_path, const fs::path& out_dir, std::int64_t epochs, std::uint64_t seed,
                    std::int64_t width, std::int64_t bs) {
  const vt_torch_api* api = torch_plugin();
  if (api == nullptr) {
    throw std::runtime_error("the tensor library plugin '" + torch_plugin_path().string() + "' is not available");
  }
  // Arguments are checked before the archive is read, and out_dir is not touched until the network
  // has been trained and evaluated.
  if (epochs < 1) throw std::runtime_error("epochs must be at least 1 for training to take a step, got " + std::to_string(epochs));
  if (bs < 1) throw std::runtime_error("batch size must be at least 1, got " + std::to_string(bs));
  const std::string device = api->cuda_available() != 0 ? "cuda" : "cpu";

  Archive a = read_archive(npz_path);
  std::vector<float> mu, sd;
  // Overwrites a.feats, so training and the held-out pass below both see standardised values. Only
  // mu and sd remain to repeat the scaling later.
  standardise(a, mu, sd);
  const auto n = static_cast<std::size_t>(a.n);
  const auto m = static_cast<std::size_t>(a.m);
  const std::size_t half = m / 2;

  std::vector<float> frames(9 * n);
  std::vector<std::int64_t> axis_cls(n);
  std::vector<float> coeffs(3 * n);
  mesh::Points child(static_cast<Eigen::Index>(half), 3);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < half; ++k) {
      // Only the child half is read, and only its three coordinates. With m = 64, example 1 begins
      // at row 64 + 32 = 96, which is float 384.
      for (std::size_t c = 0; c < 3; ++c) child(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(c)) = a.points[(i * m + half + k) * 4 + c];
    }
    const Eigen::Matrix3f frame = principal_axes(child).cast<float>();
    Eigen::Map<Eigen::Matrix3f>(frames.data() + 9 * i) = frame;
    const Eigen::Vector3f axis(a.axis[3 * i], a.axis[3 * i + 1], a.axis[3 * i + 2]);
    // Both targets describe the same axis relative to this frame: one as a column index, one as
    // components along the columns. The frame is kept because decoding the outputs needs it again.
    axis_cls[i] = axis_class(frame, axis);
    Eigen::Map<Eigen::Vector3f>(coeffs.data() + 3 * i) = axis_coeffs(frame, axis);
  }

  const std::set<std::int64_t> test_robots = held_out_robots(a.robot_id, seed);
  std::vector<std::int64_t> train_idx, test_idx;
  // The split goes by robot, not by joint, so no robot has examples on both sides.
  for (std::size_t i = 0; i < n; ++i) (test_robots.count(a.robot_id[i]) ? test_idx : train_idx).push_back(static_cast<std::int64_t>(i));
  if (train_idx.empty()) {
    throw std::runtime_error("no training examples: the archive's only robot is held out (at least two robots are needed)");
  }

  // std::vector<bool> packs its elements and offers no pointer to them, so the flags are copied to
  // bytes for the plugin.
  std::vector<std::uint8_t> art(n);
  for (std::size_t i = 0; i < n; ++i) art[i] = a.articulated[i] ? 1 : 0;
  // The struct only points into local vectors, which must not be resized before the training call
  // is done.
  const vt_pointnet_train_input input{.points = a.points.data(), .n = a.n, .m = a.m, .feats = a.feats.data(),
                                      .n_feats = a.n_feats, .type = a.type.data(), .axis_cls = axis_cls.data(),
                                      .axis_coeffs = coeffs.data(), .articulated = art.data(),
                                      .train_idx = train_idx.data(), .n_train = static_cast<std::int64_t>(train_idx.size()),
                                      .epochs = epochs, .width = width, .batch_size = bs, .seed = seed};
  vt_error err{};
  vt_pointnet* raw = nullptr;
  check_plugin_call(api->pointnet_train(&input, &raw, &err), err);
  const PointNetPtr net(raw, PointNetDeleter{api});

  // Every held-out example in one evaluation pass, clouds as stored.
  const std::size_t nt = test_idx.size();
  const auto nf = static_cast<std::size_t>(a.n_feats);
  // Each cloud yields 4 type scores, 3 axis-class scores and 3 regression values.
  std::vector<float> pts(nt * m * 4), fv(nt * nf), tlog(nt * 4), alog(nt * 3), areg(nt * 3), te_frames(9 * nt), te_axis(3 * nt);
  std::vector<std::int64_t> te_type(nt), tpred(nt), apred(nt);
  std::vector<bool> te_art(nt);
  for (std::size_t j = 0; j < nt; ++j) {
    const auto i = static_cast<std::size_t>(test_idx[j]);
    // Held-out examples lie scattered through the archive, so they are gathered into contiguous
    // buffers; slot j of each one belongs to the same example.
    std::copy_n(a.points.begin() + static_cast<std::ptrdiff_t>(i * m * 4), m * 4, pts.begin() + static_cast<std::ptrdiff_t>(j * m * 4));
    std::copy_n(a.feats.begin() + static_cast<std::ptrdiff_t>(i * nf), nf, fv.begin() + static_cast<std::ptrdiff_t>(j * nf));
    std::copy_n(frames.begin() + static_cast<std::ptrdiff_t>(9 * i), 9, te_frames.begin() + static_cast<std::ptrdiff_t>(9 * j));
    std::copy_n(a.axis.begin() + static_cast<std::ptrdiff_t>(3 * i), 3, te_axis.begin() + static_cast<std::ptrdiff_t>(3 * j));
    te_type[j] = a.type[i];
    te_art[j] = a.articulated[i];
  }
  check_plugin_call(api->pointnet_forward(net.get(), pts.data(), static_cast<std::int64_t>(nt), a.m, fv.data(),
                                          tlog.data(), alog.data(), areg.data(), &err),
                    err);
  for (std::size_t j = 0; j < nt; ++j) {
    // The position of the highest score within the cloud's own slice is the class; on equal scores
    // the lowest index wins.
    tpred[j] = std::max_element(tlog.begin() + static_cast<std::ptrdiff_t>(4 * j), tlog.begin() + static_cast<std::ptrdiff_t>(4 * j + 4)) -
               (tlog.begin() + static_cast<std::ptrdiff_t>(4 * j));
    apred[j] = std::max_element(alog.begin() + static_cast<std::ptrdiff_t>(3 * j), alog.begin() + static_cast<std::ptrdiff_t>(3 * j + 3)) -
               (alog.begin() + static_cast<std::ptrdiff_t>(3 * j));
  }
  const HeldOutResult result = evaluate_held_out(te_type, tpred, apred, areg, te_frames, te_art, te_axis);
  const Json metrics = pointnet_metrics(device, epochs, static_cast<std::int64_t>(train_idx.size()),
                                        static_cast<std::int64_t>(nt), result);

  const fs::path models_dir = out_dir / "models";
  fs::create_directories(models_dir);
  // The statistics and the chosen head go into the checkpoint because inference needs both to
  // scale its input and decode an axis.
  check_plugin_call(api->pointnet_save(net.get(), (models_dir / kPointNetCheckpoint).c_str(), mu.data(), sd.data(),
                                       result.use_regression ? 1 : 0, &err),
                    err);
  util::write_file_atomic(models_dir / kPointNetMetrics, util::json_dumps(metrics, {.indent = 2}));
  return metrics;
}

// Every key is fetched with at(), so a record that lacks one throws instead of printing a gap. The
// text opens with a newline, making the first printed line blank.
std::string pointnet_report(const Json& metrics, std::optional<double> tier1_accuracy) {
  const auto number = [&](const char* key) { return metrics.at(key).get<double>(); };
  std::string out = "\n=== TIER-2 PointNet (held-out robots) ===\n";
  out += "  device=" + metrics.at("device").get<std::string>() + "  train=" + std::to_string(metrics.at("n_train").get<std::int64_t>()) +
         " test=" + std::to_string(metrics.at("n_test").get<std::int64_t>()) + "\n";
  out += "  TYPE accuracy:      " + util::format_fixed(number("type_accuracy"), 3);
  if (tier1_accuracy) out += "   (Tier-1 was " + util::format_fixed(*tier1_accuracy, 2) + ")";
  out += "\n";
  out += "  AXIS line accuracy: " + util::format_fixed(number("axis_line_accuracy"), 3) +
         "   median err: " + util::float_repr(number("axis_median_deg")) + "deg\n";
  out += "  type recall/class:  " + util::py_repr(metrics.at("type_recall_by_class")) + "\n";
  return out;
}

std::optional<double> pointnet_type_accuracy(const fs::path& checkpoint, const fs::path& npz_path) {
  std::error_code ec;
  // The error_code overloads do not throw on a filesystem error, so an unreadable path counts as a
  // missing file.
  if (!fs::is_regular_file(checkpoint, ec) || !fs::is_regular_file(npz_path, ec)) return std::nullopt;
  const vt_torch_api* api = torch_plugin();
  if (api == nullptr) return std::nullopt;
  const Archive a = read_archive(npz_path);
  vt_error err{};
  vt_pointnet* raw = nullptr;
  check_plugin_call(api->pointnet_load(checkpoint.c_str(), &raw, &err), err);
  const PointNetPtr net(raw, PointNetDeleter{api});
  vt_pointnet_info info{};
  api->pointnet_info(net.get(), &info);
  if (info.feat_mu == nullptr || info.feat_sd == nullptr || info.n_feats != a.n_feats) {
    throw std::runtime_error("checkpoint '" + checkpoint.filename().string() +
                             "' has no feature statistics for clouds of " + std::to_string(a.n_feats) + " features");
  }
  const auto nf = static_cast<std::size_t>(a.n_feats);
  const auto m = static_cast<std::size_t>(a.m);
  std::vector<float> fv(a.feats.size());
  // The features are row-major, so i % nf is the column: with nf = 10, i = 23 is row 2, column 3.
  for (std::size_t i = 0; i < fv.size(); ++i) fv[i] = (a.feats[i] - info.feat_mu[i % nf]) / info.feat_sd[i % nf];
  std::size_t correct = 0;
  constexpr std::size_t kBatch = 256;
  const auto n = static_cast<std::size_t>(a.n);
  for (std::size_t start = 0; start < n; start += kBatch) {
    // The last batch may be short: 600 clouds run as 256, 256 and 88.
    const std::size_t nb = std::min(kBatch, n - start);
    std::vector<float> tlog(nb * 4), alog(nb * 3), areg(nb * 3);
    check_plugin_call(api->pointnet_forward(net.get(), a.points.data() + start * m * 4, static_cast<std::int64_t>(nb),
                                            a.m, fv.data() + start * nf, tlog.data(), alog.data(), areg.data(), &err),
                      err);
    for (std::size_t j = 0; j < nb; ++j) {
      const auto best = std::max_element(tlog.begin() + static_cast<std::ptrdiff_t>(4 * j),
                                         tlog.begin() + static_cast<std::ptrdiff_t>(4 * j + 4)) -
                        (tlog.begin() + static_cast<std::ptrdiff_t>(4 * j));
      if (best == a.type[start + j]) ++correct;
    }
  }
  return static_cast<double>(correct) / static_cast<double>(n);
}

}  // namespace vantorel::ml
