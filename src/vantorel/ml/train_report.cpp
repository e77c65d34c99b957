#include "vantorel/ml/train_report.h"

#include <algorithm>
#include <stdexcept>

#include "vantorel/util/pyformat.h"

namespace vantorel::ml {

namespace {

double ratio(double num, double den) { return den == 0.0 ? 0.0 : num / den; }

// F1 from precision and recall, 0.0 when both are zero.
double f1_of(double p, double r) {
  const double den = p + r;
  return den == 0.0 ? 0.0 : 2.0 * p * r / den;
}

Json scores(double p, double r, double f, std::int64_t support) {
  Json s = Json::object();
  s["precision"] = p;
  s["recall"] = r;
  s["f1-score"] = f;
  s["support"] = support;
  return s;
}

}  // namespace

Json evaluation_record(const std::vector<std::string>& y_true, const std::vector<std::string>& y_pred,
                       std::span<const std::string_view> classes) {
  if (y_true.size() != y_pred.size()) throw std::invalid_argument("evaluation needs one prediction per true label");
  const std::size_t n = y_true.size();
  std::vector<std::string> labels;
  for (const std::string_view c : classes) {
    const auto in = [&](const std::vector<std::string>& ys) { return std::find(ys.begin(), ys.end(), c) != ys.end(); };
    if (in(y_true) || in(y_pred)) labels.emplace_back(c);
  }
  const auto index_of = [&](const std::string& label) -> std::ptrdiff_t {
    const auto it = std::find(labels.begin(), labels.end(), label);
    return it == labels.end() ? -1 : it - labels.begin();
  };
  const std::size_t k = labels.size();
  std::vector<std::vector<std::int64_t>> confusion(k, std::vector<std::int64_t>(k, 0));
  std::vector<double> tp(k, 0.0), predicted(k, 0.0), actual(k, 0.0);
  std::size_t right = 0;
  bool outside = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (y_true[i] == y_pred[i]) ++right;
    const std::ptrdiff_t t = index_of(y_true[i]);
    const std::ptrdiff_t p = index_of(y_pred[i]);
    outside = outside || t < 0 || p < 0;
    if (t >= 0) actual[t] += 1.0;
    if (p >= 0) predicted[p] += 1.0;
    if (t >= 0 && p >= 0) {
      ++confusion[t][p];
      if (t == p) tp[t] += 1.0;
    }
  }

  Json report = Json::object();
  double sum_p = 0.0, sum_r = 0.0, sum_f = 0.0, w_p = 0.0, w_r = 0.0, w_f = 0.0, total = 0.0;
  double all_tp = 0.0, all_pred = 0.0;
  for (std::size_t c = 0; c < k; ++c) {
    const double p = ratio(tp[c], predicted[c]);
    const double r = ratio(tp[c], actual[c]);
    const double f = f1_of(p, r);
    report[labels[c]] = scores(p, r, f, static_cast<std::int64_t>(actual[c]));
    sum_p += p, sum_r += r, sum_f += f;
    w_p += p * actual[c], w_r += r * actual[c], w_f += f * actual[c];
    total += actual[c], all_tp += tp[c], all_pred += predicted[c];
  }
  const double micro_p = ratio(all_tp, all_pred);
  const double micro_r = ratio(all_tp, total);
  if (outside) {
    report["micro avg"] = scores(micro_p, micro_r, f1_of(micro_p, micro_r), static_cast<std::int64_t>(total));
  } else {
    report["accuracy"] = micro_p;
  }
  const double kd = static_cast<double>(k);
  const double macro_f1 = ratio(sum_f, kd);
  report["macro avg"] = scores(ratio(sum_p, kd), ratio(sum_r, kd), macro_f1, static_cast<std::int64_t>(total));
  report["weighted avg"] =
      scores(ratio(w_p, total), ratio(w_r, total), ratio(w_f, total), static_cast<std::int64_t>(total));

  Json record = Json::object();
  record["accuracy"] = ratio(static_cast<double>(right), static_cast<double>(n));
  record["macro_f1"] = macro_f1;
  record["labels"] = labels;
  record["confusion"] = confusion;
  record["report"] = std::move(report);
  return record;
}

std::string evaluation_block(std::string_view title, std::size_t n_train, std::size_t n_test, const Json& record) {
  std::string out = "\n=== " + std::string(title) + " (train=" + std::to_string(n_train) +
                    " test=" + std::to_string(n_test) + ") ===\n";
  out += "  accuracy: " + util::format_fixed(record.at("accuracy").get<double>(), 3) +
         "  macro-F1: " + util::format_fixed(record.at("macro_f1").get<double>(), 3) + "\n";
  const Json& report = record.at("report");
  for (const Json& label : record.at("labels")) {
    const Json& s = report.at(label.get<std::string>());
    out += "    " + util::ljust(label.get<std::string>(), 11) + " P=" + util::format_fixed(s.at("precision"), 2) +
           " R=" + util::format_fixed(s.at("recall"), 2) + " F1=" + util::format_fixed(s.at("f1-score"), 2) +
           " n=" + std::to_string(s.at("support").get<std::int64_t>()) + "\n";
  }
  return out;
}

}  // namespace vantorel::ml
