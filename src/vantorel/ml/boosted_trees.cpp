#include "vantorel/ml/boosted_trees.h"

// Types and declarations only: the library itself is opened on first use.
#include <xgboost/c_api.h>

#include <dlfcn.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "vantorel/ml/tree_model_check.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ml {

namespace {

// The library's entry points we call. It is opened on first use, not linked,
// so that no process pays its start-up (it brings OpenMP and its own runtime)
// unless it trains or loads a tree model.
#define VANTOREL_XGBOOST_FUNCTIONS(X)                                                                            \
  X(XGBGetLastError) X(XGBSetGlobalConfig) X(XGDMatrixCreateFromMat) X(XGDMatrixFree) X(XGDMatrixSetFloatInfo)  \
  X(XGBoosterCreate) X(XGBoosterFree) X(XGBoosterSetParam) X(XGBoosterUpdateOneIter) X(XGBoosterPredictFromDense) \
  X(XGBoosterLoadModelFromBuffer) X(XGBoosterSaveModelToBuffer) X(XGBoosterGetNumFeature)

struct Api {
#define VANTOREL_XGBOOST_MEMBER(name) decltype(&::name) name = nullptr;
  VANTOREL_XGBOOST_FUNCTIONS(VANTOREL_XGBOOST_MEMBER)
#undef VANTOREL_XGBOOST_MEMBER
};

// The opened library, or nullptr when it or one of its entry points is
// missing. Its runtime soname first, then the file found when we were built.
const Api* open_library() {
  void* library = nullptr;
  for (const char* name : {"libxgboost.so.0", VANTOREL_XGBOOST_LIBRARY}) {
    if ((library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
  }
  if (library == nullptr) return nullptr;
  auto* api = new Api;
#define VANTOREL_XGBOOST_LOOKUP(name)                                            \
  api->name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));     \
  if (api->name == nullptr) return nullptr;
  VANTOREL_XGBOOST_FUNCTIONS(VANTOREL_XGBOOST_LOOKUP)
#undef VANTOREL_XGBOOST_LOOKUP
  // The library logs warnings to standard error by default; library code of
  // ours prints nothing.
  if (api->XGBSetGlobalConfig(R"({"verbosity": 0})") != 0) return nullptr;
  return api;
}

const Api* library() {
  static const Api* api = open_library();
  return api;
}

const Api& xgb() {
  if (const Api* api = library()) return *api;
  throw std::runtime_error("gradient-boosted trees: the XGBoost library (libxgboost.so.0) cannot be loaded");
}

// The first line of the library's last error (the rest is a stack trace).
[[noreturn]] void fail(const char* what) {
  std::string message = xgb().XGBGetLastError();
  if (const auto end = message.find('\n'); end != std::string::npos) message.resize(end);
  throw std::runtime_error(std::string("gradient-boosted trees: ") + what + ": " + message);
}

void check(int status, const char* what) {
  if (status != 0) fail(what);
}

struct Matrix {
  DMatrixHandle handle = nullptr;
  Matrix(std::span<const float> rows, std::size_t n_cols) {
    check(xgb().XGDMatrixCreateFromMat(rows.data(), rows.size() / n_cols, n_cols, std::numeric_limits<float>::quiet_NaN(),
                                 &handle),
          "create matrix");
  }
  ~Matrix() { xgb().XGDMatrixFree(handle); }
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;
};

void set_param(BoosterHandle booster, const char* name, const std::string& value) {
  check(xgb().XGBoosterSetParam(booster, name, value.c_str()), "set parameter");
}

}  // namespace

bool boosted_trees_available() { return library() != nullptr; }

struct BoostedTrees::Handle {
  BoosterHandle booster = nullptr;
  std::size_t n_features = 0;
  std::size_t n_classes = 0;
  // Prediction writes into a buffer the library keeps per booster and thread;
  // one caller at a time keeps that and the learner's lazy set-up simple.
  std::mutex mutex;

  // A booster caching nothing, or one that will train on `train`.
  explicit Handle(const Matrix* train = nullptr) {
    check(xgb().XGBoosterCreate(train != nullptr ? &train->handle : nullptr, train != nullptr ? 1 : 0, &booster),
          "create booster");
  }
  ~Handle() { xgb().XGBoosterFree(booster); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // One probability row per input row; the library's shape gives the class
  // count.
  std::vector<double> predict(std::span<const float> rows, std::size_t& classes_out) {
    const std::size_t n_rows = rows.size() / n_features;
    const std::string array = R"({"data": [)" + std::to_string(reinterpret_cast<std::uintptr_t>(rows.data())) +
                              R"(, true], "shape": [)" + std::to_string(n_rows) + ", " + std::to_string(n_features) +
                              R"(], "typestr": "<f4", "version": 3})";
    static constexpr const char* kConfig =
        R"({"type": 0, "training": false, "iteration_begin": 0, "iteration_end": 0, "strict_shape": true,)"
        R"( "missing": NaN, "cache_id": 0})";
    std::lock_guard lock(mutex);
    const bst_ulong* shape = nullptr;
    bst_ulong dims = 0;
    const float* values = nullptr;
    check(xgb().XGBoosterPredictFromDense(booster, array.c_str(), kConfig, nullptr, &shape, &dims, &values), "predict");
    if (dims != 2 || shape[0] != n_rows) throw std::runtime_error("gradient-boosted trees: unexpected prediction shape");
    classes_out = shape[1];
    return std::vector<double>(values, values + n_rows * shape[1]);
  }

  // Reads the class count off a one-row prediction of zeros.
  void learn_class_count() {
    const std::vector<float> zeros(n_features, 0.0f);
    predict(zeros, n_classes);
  }
};

BoostedTrees BoostedTrees::fit(std::span<const float> rows, std::size_t n_cols, std::span<const int> labels,
                               std::span<const double> weights, int num_classes, const BoostParams& params) {
  if (n_cols == 0 || rows.empty() || rows.size() % n_cols != 0) {
    throw std::invalid_argument("boosted trees: no rows, or rows of the wrong length");
  }
  const std::size_t n_rows = rows.size() / n_cols;
  if (labels.size() != n_rows || weights.size() != n_rows) {
    throw std::invalid_argument("boosted trees: one label and one weight per row needed");
  }
  if (num_classes < 1) throw std::invalid_argument("boosted trees: at least one class needed");
  std::vector<float> label_values(n_rows);
  std::vector<float> weight_values(n_rows);
  for (std::size_t i = 0; i < n_rows; ++i) {
    if (labels[i] < 0 || labels[i] >= num_classes) throw std::invalid_argument("boosted trees: label out of range");
    label_values[i] = static_cast<float>(labels[i]);
    weight_values[i] = static_cast<float>(weights[i]);
  }
  const Matrix train(rows, n_cols);
  check(xgb().XGDMatrixSetFloatInfo(train.handle, "label", label_values.data(), n_rows), "set labels");
  check(xgb().XGDMatrixSetFloatInfo(train.handle, "weight", weight_values.data(), n_rows), "set weights");

  auto handle = std::make_shared<Handle>(&train);
  set_param(handle->booster, "objective", "multi:softprob");
  set_param(handle->booster, "num_class", std::to_string(num_classes));
  set_param(handle->booster, "eta", util::float_repr(params.learning_rate));
  set_param(handle->booster, "max_depth", std::to_string(params.max_depth));
  set_param(handle->booster, "tree_method", "hist");
  set_param(handle->booster, "seed", std::to_string(params.seed));
  set_param(handle->booster, "nthread", std::to_string(params.threads));
  for (int round = 0; round < params.rounds; ++round) {
    check(xgb().XGBoosterUpdateOneIter(handle->booster, round, train.handle), "boost");
  }
  handle->n_features = n_cols;
  handle->n_classes = static_cast<std::size_t>(num_classes);
  return BoostedTrees(std::move(handle));
}

BoostedTrees BoostedTrees::from_json_text(std::string_view model) {
  check_tree_model(model);
  auto handle = std::make_shared<Handle>();
  check(xgb().XGBoosterLoadModelFromBuffer(handle->booster, model.data(), model.size()), "load model");
  set_param(handle->booster, "nthread", "1");
  bst_ulong n_features = 0;
  check(xgb().XGBoosterGetNumFeature(handle->booster, &n_features), "read model");
  if (n_features == 0) throw std::runtime_error("gradient-boosted trees: the model has no features");
  handle->n_features = n_features;
  handle->learn_class_count();
  return BoostedTrees(std::move(handle));
}

std::string BoostedTrees::to_json_text() const {
  bst_ulong length = 0;
  const char* bytes = nullptr;
  // Copied under the lock: the buffer belongs to the booster.
  std::lock_guard lock(handle_->mutex);
  check(xgb().XGBoosterSaveModelToBuffer(handle_->booster, R"({"format": "json"})", &length, &bytes), "save model");
  return std::string(bytes, length);
}

std::size_t BoostedTrees::num_features() const { return handle_->n_features; }

std::size_t BoostedTrees::num_classes() const { return handle_->n_classes; }

std::vector<double> BoostedTrees::predict_proba(std::span<const float> rows) const {
  if (rows.size() % handle_->n_features != 0) {
    throw std::invalid_argument("boosted trees: rows of " + std::to_string(handle_->n_features) + " values expected");
  }
  if (rows.empty()) return {};
  std::size_t classes = 0;
  return handle_->predict(rows, classes);
}

}  // namespace vantorel::ml
