// Built with AVX2 and FMA enabled (see src/CMakeLists.txt). Eigen's templates
// are instantiated here for those instructions, so they live under a name of
// their own: the same templates built for the baseline elsewhere in the
// library must not be merged with these by the linker.
#define Eigen VantorelEigenWide
#include <Eigen/Core>

#include "vantorel/ml/dense_rows.h"
#include "vantorel/ml/dense_rows_body.h"

namespace vantorel::ml::detail {

void dense_relu_rows_wide(const float* x, std::int64_t rows, std::int64_t in, const float* w, const float* b,
                          std::int64_t out, float* y) {
  dense_relu_rows_body(x, rows, in, w, b, out, y);
}

}  // namespace vantorel::ml::detail
