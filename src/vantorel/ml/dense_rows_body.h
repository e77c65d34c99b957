#pragma once
// The body of the dense rows operation, written once and compiled into both
// builds (dense_rows.cpp for the baseline, dense_rows_wide.cpp for AVX2 and
// FMA, where `Eigen` names a namespace of its own). It has internal linkage,
// so the two compilations never meet at link time.

#include <Eigen/Core>

#include <cstdint>

namespace vantorel::ml::detail {
namespace {

inline void dense_relu_rows_body(const float* x, std::int64_t rows, std::int64_t in, const float* w, const float* b,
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
}  // namespace vantorel::ml::detail
