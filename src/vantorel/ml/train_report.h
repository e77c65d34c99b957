#pragma once
// How a trained classifier did on the held-out rows: the evaluation record
// kept in the metrics file and the block the trainer prints.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::ml {

// The evaluation record of predictions against true labels, keys in this
// order:
//   "accuracy": share of all rows predicted right (labels outside `classes`
//     included);
//   "macro_f1": the report's unweighted mean F1 over the present labels;
//   "labels": the present labels: members of `classes`, in that order, that
//     occur among the true labels or the predictions;
//   "confusion": counts over the present labels, one row per true label, one
//     column per predicted label (rows with another label are not counted);
//   "report": per present label {"precision", "recall", "f1-score",
//     "support"} (a score whose denominator is zero is 0.0), then "accuracy"
//     (or a "micro avg" entry when a true or predicted label lies outside
//     the present labels), "macro avg" and "weighted avg" (by support).
// `y_true` and `y_pred` must have the same length (std::invalid_argument).
Json evaluation_record(const std::vector<std::string>& y_true, const std::vector<std::string>& y_pred,
                       std::span<const std::string_view> classes);

// The printed block: an empty line, "=== <title> (train=<n> test=<n>) ===",
// "  accuracy: <.3f>  macro-F1: <.3f>", then per present label four spaces,
// the label padded to 11 characters, " P=<.2f> R=<.2f> F1=<.2f> n=<support>";
// each line ends with a line feed.
std::string evaluation_block(std::string_view title, std::size_t n_train, std::size_t n_test, const Json& record);

}  // namespace vantorel::ml
