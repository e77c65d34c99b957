#include "vantorel/ml/dense_rows.h"

#include "vantorel/ml/dense_rows_body.h"

namespace vantorel::ml::detail {

DenseRowsFn dense_relu_rows() {
  static const DenseRowsFn chosen = [] {
    __builtin_cpu_init();
    const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return wide ? &dense_relu_rows_wide : &dense_relu_rows_body;
  }();
  return chosen;
}

}  // namespace vantorel::ml::detail
