// Built with AVX2 and FMA enabled (see src/CMakeLists.txt). Eigen's templates
// are instantiated here for those instructions, so they live under a name of
// their own: the same templates built for the baseline elsewhere in the
// library must not be merged with these by the linker.
#define Eigen VantorelEigenWide
#include <Eigen/Core>

#include <cstdint>

namespace vantorel::ml::detail {

void dense_relu_rows_wide(const float* x, std::int64_t rows, std::int64_t in, const float* w, const float* b,
                          std::int64_t out, float* y) {
  using Rows = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const Eigen::Map<const Rows> xm(x, rows, in), wm(w, out, in);
  const Eigen::Map<const Eigen::RowVectorXf> bm(b, out);
  Eigen::Map<Rows> ym(y, rows, out);
  ym.noalias() = xm * wm.transpose();
  ym.rowwise() += bm;
  ym = ym.cwiseMax(0.0F);
}

}  // namespace vantorel::ml::detail
