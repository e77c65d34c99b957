/*
 * Trains the two tier-1 classifiers, joint type and axis, from one example table and one group
 * split, then writes the bundles and their metrics. train prepares labels and a row mask for each
 * classifier, and fit_eval fits on the masked training rows and scores the masked test rows. Rows
 * travel as indices into the table, so labels, mask and features must all stay aligned with its
 * rows. tier1_type_accuracy later reads one figure back from the metrics.
 */
#include "vantorel/ml/train.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "vantorel/ml/train_report.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ml {

namespace {

// Keeps the order of `rows`; the mask is indexed by table row, not by position in `rows`.
std::vector<std::int64_t> masked(const std::vector<std::int64_t>& rows, const std::vector<bool>& mask) {
  std::vector<std::int64_t> out;
  for (const std::int64_t i : rows) {
    if (mask[static_cast<std::size_t>(i)]) out.push_back(i);
  }
  return out;
}

// The feature rows `rows` of the table, as the trees read them.
std::vector<float> feature_rows(const ExampleTable& table, const std::vector<std::int64_t>& rows) {
  std::vector<float> out;
  out.reserve(rows.size() * N_FEATURES);
  for (const std::int64_t i : rows) {
    // X is one flat array, row after row: with ten features, row 3 covers values 30 to 39.
    const auto first = table.X.begin() + i * static_cast<std::ptrdiff_t>(N_FEATURES);
    out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(N_FEATURES));
  }
  return out;
}

// The label of the largest probability in each row; the first on a tie.
std::vector<std::string> predicted_labels(const BoostedTrees& clf, const std::vector<float>& rows,
                                          const std::vector<std::string>& classes) {
  const std::vector<double> p = clf.predict_proba(rows);
  const std::size_t k = classes.size();
  std::vector<std::string> out;
  // The row count follows from the size of p, k values to a row. max_element returns the first of
  // equal maxima, which settles ties.
  for (std::size_t r = 0; r * k < p.size(); ++r) {
    const auto first = p.begin() + static_cast<std::ptrdiff_t>(r * k);
    out.push_back(classes[static_cast<std::size_t>(std::max_element(first, first + static_cast<std::ptrdiff_t>(k)) - first)]);
  }
  return out;
}

// Removing the file when there is no new model keeps one from an earlier run from being served
// beside the new metrics. Removing a file that does not exist is no error.
void write_or_remove(const std::filesystem::path& path, const std::optional<Tier1Bundle>& bundle) {
  if (bundle) {
    write_bundle(path, *bundle);
  } else {
    std::filesystem::remove(path);
  }
}

}  // namespace

// Weighs each example by m / (k * count of its label), so every class has the same total weight.
// For labels a, a, a, b, m is 4 and k is 2: each a gets 4 / 6 = 0.67 and b gets 4 / 2 = 2, so both
// classes sum to 2.
std::vector<double> class_sample_weights(const std::vector<std::string>& labels) {
  std::map<std::string, std::size_t> counts;
  for (const std::string& label : labels) ++counts[label];
  const double m = static_cast<double>(labels.size());
  const double k = static_cast<double>(counts.size());
  std::vector<double> weights;
  weights.reserve(labels.size());
  for (const std::string& label : labels) weights.push_back(m / (k * static_cast<double>(counts[label])));
  return weights;
}

FitResult fit_eval(const ExampleTable& table, const std::vector<std::string>& labels, const std::vector<bool>& mask,
                   const GroupSplit& split, std::span<const std::string_view> classes, std::string_view title,
                   std::ostream& out, const BoostParams& params) {
  const std::vector<std::int64_t> tr = masked(split.train, mask);
  const std::vector<std::int64_t> te = masked(split.test, mask);
  // With no row to fit or none to score, the result carries no bundle, which callers take as "no
  // model".
  if (tr.empty() || te.empty()) return {};

  std::vector<std::string> train_labels;
  for (const std::int64_t i : tr) train_labels.push_back(labels[static_cast<std::size_t>(i)]);
  // Only labels seen in the training rows become classes, so one found only in the test rows can
  // never be predicted. The set also sorts them, which the binary search below and the bundle's
  // label order rely on.
  const std::set<std::string> distinct(train_labels.begin(), train_labels.end());
  std::vector<std::string> model_classes(distinct.begin(), distinct.end());
  std::vector<int> class_index;
  for (const std::string& label : train_labels) {
    class_index.push_back(static_cast<int>(std::lower_bound(model_classes.begin(), model_classes.end(), label) -
                                           model_classes.begin()));
  }
  BoostedTrees clf = BoostedTrees::fit(feature_rows(table, tr), N_FEATURES, class_index,
                                       class_sample_weights(train_labels), static_cast<int>(model_classes.size()),
                                       params);

  std::vector<std::string> y_true;
  for (const std::int64_t i : te) y_true.push_back(labels[static_cast<std::size_t>(i)]);
  const std::vector<std::string> y_pred = predicted_labels(clf, feature_rows(table, te), model_classes);
  FitResult result;
  result.record = evaluation_record(y_true, y_pred, classes);
  out << evaluation_block(title, tr.size(), te.size(), result.record);
  // Must stay after the prediction and the report: the model and its class list are moved out
  // here.
  result.bundle = Tier1Bundle{std::move(clf), std::vector<std::string>(FEATURE_NAMES.begin(), FEATURE_NAMES.end()),
                              std::move(model_classes)};
  return result;
}

Json train(const std::filesystem::path& examples_path, const std::filesystem::path& out_dir, std::ostream& out,
           const BoostParams& params) {
  const ExampleTable table = load_examples(examples_path);
  const GroupSplit split = group_split(table.groups);

  const FitResult type = fit_eval(table, table.types, std::vector<bool>(table.rows(), true), split, TYPE_CLASSES,
                                  "JOINT TYPE", out, params);
  std::vector<std::string> axis_labels;
  std::vector<bool> axis_mask;
  for (const auto& axis : table.axes) {
    // A row without an axis still takes a slot, so that labels and mask line up with the table;
    // its mask is false, so the filler label is never trained on or scored.
    axis_labels.push_back(axis.value_or(""));
    axis_mask.push_back(axis && std::find(AXIS_CLASSES.begin(), AXIS_CLASSES.end(), *axis) != AXIS_CLASSES.end());
  }
  const FitResult axis = fit_eval(table, axis_labels, axis_mask, split, AXIS_CLASSES, "AXIS (articulated)", out, params);
  // One model of the two is enough. This throws before the models directory is touched, so files
  // from an earlier run stay as they were.
  if (!type.bundle && !axis.bundle) throw std::runtime_error("no tier-1 model could be trained from " + examples_path.string());

  const std::filesystem::path models_dir = out_dir / "models";
  std::filesystem::create_directories(models_dir);
  write_or_remove(models_dir / TYPE_BUNDLE_FILE, type.bundle);
  write_or_remove(models_dir / AXIS_BUNDLE_FILE, axis.bundle);

  Json metrics = Json::object();
  metrics["n_examples"] = table.rows();
  metrics["n_robots"] = std::set<std::string>(table.groups.begin(), table.groups.end()).size();
  metrics["type"] = type.record;
  metrics["axis"] = axis.record;
  // Written last, once both bundle files are in place, so a failure while writing them leaves no
  // new metrics behind.
  util::write_file_atomic(models_dir / TIER1_METRICS_FILE, util::json_dumps(metrics, {.indent = 2}));
  return metrics;
}

// Each level is checked for presence and type first, so metrics without a numeric type accuracy
// give none instead of a JSON exception.
std::optional<double> tier1_type_accuracy(const std::filesystem::path& models_dir) {
  const std::optional<Json> metrics = util::read_json_file(models_dir / TIER1_METRICS_FILE);
  if (!metrics || !metrics->is_object()) return std::nullopt;
  const auto type = metrics->find("type");
  if (type == metrics->end() || !type->is_object()) return std::nullopt;
  const auto accuracy = type->find("accuracy");
  if (accuracy == type->end() || !accuracy->is_number()) return std::nullopt;
  return accuracy->get<double>();
}

}  // namespace vantorel::ml
