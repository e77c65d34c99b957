#include "vantorel/ml/dense_rows.h"

#include <Eigen/Core>

namespace vantorel::ml::detail {
namespace {

void dense_relu_rows_base(const float* x, std::int64_t rows, std::int64_t in, const float* w, const float* b,
                          std::int64_t out, float* y) {
  using Rows = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const Eigen::Map<const Rows> xm(x, rows, in), wm(w, out, in);
  const Eigen::Map<const Eigen::RowVectorXf> bm(b, out);
  Eigen::Map<Rows> ym(y, rows, out);
  ym.noalias() = xm * wm.transpose();
  ym.rowwise() += bm;
  ym = ym.cwiseMax(0.0F);
}

}  // namespace

DenseRowsFn dense_relu_rows() {
  static const DenseRowsFn chosen = [] {
    __builtin_cpu_init();
    const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return wide ? &dense_relu_rows_wide : &dense_relu_rows_base;
  }();
  return chosen;
}

}  // namespace vantorel::ml::detail
