#pragma once
// Multi-class gradient-boosted trees: fitting, class probabilities and the
// fitted model as a JSON document. The tree library (XGBoost, through its C
// API, opened at run time) appears in boosted_trees.cpp alone; callers see
// rows of floats, class indices and JSON.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>


namespace vantorel::ml {

// True when the tree library can be loaded (it is opened on first use, so a
// process that never trains or loads a tree model does not load it). Every
// other operation here throws std::runtime_error when it cannot.
bool boosted_trees_available();

// Settings of one fit. The defaults are the tier-1 classifier's.
struct BoostParams {
  int rounds = 300;
  double learning_rate = 0.08;
  int max_depth = 6;
  std::uint64_t seed = 0;
  // Histogram sums depend on how rows are shared between threads, so a fixed
  // count keeps the fitted trees, and their bytes, the same on every machine.
  int threads = 1;
};

// A fitted ensemble of class-probability trees (softmax over `num_classes`
// outputs, histogram tree building). Copies share one fitted model, which is
// only read after fitting and safe to use from several threads.
class BoostedTrees {
 public:
  // Fits on `rows` (row-major, `n_cols` values per row, no NaN needed; a NaN
  // counts as missing). `labels` holds one class index in [0, num_classes)
  // per row and `weights` one positive weight per row. Throws
  // std::invalid_argument for mismatched sizes, no rows, or a label out of
  // range; std::runtime_error when the library refuses.
  static BoostedTrees fit(std::span<const float> rows, std::size_t n_cols, std::span<const int> labels,
                          std::span<const double> weights, int num_classes, const BoostParams& params = {});

  // Rebuilds a model from the library's JSON text (what to_json_text gave),
  // its tree structure checked first (check_tree_model). Throws
  // std::runtime_error naming the fault, or the library's complaint for text
  // it cannot read.
  static BoostedTrees from_json_text(std::string_view model);

  // The library's own JSON form of the model, as the library writes it (the
  // same bytes for the same fit).
  std::string to_json_text() const;

  std::size_t num_features() const;

  // One probability per class for each row of `rows` (row-major,
  // num_features() values per row): rows x classes values, row-major. Throws
  // std::invalid_argument when `rows` is not a whole number of rows.
  std::vector<double> predict_proba(std::span<const float> rows) const;

  // The number of probabilities per row (the classes the model was fitted
  // for).
  std::size_t num_classes() const;

 private:
  struct Handle;
  explicit BoostedTrees(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<Handle> handle_;
};

}  // namespace vantorel::ml
