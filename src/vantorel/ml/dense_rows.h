#pragma once
// The per-point encoder layers' one operation, y = relu(x W^T + b) over many
// rows, behind plain pointers so that it can be built twice: once for the
// machine baseline and once for processors with AVX2 and FMA, chosen once
// per process by what the processor has. Each build sums in its own fixed
// order, so one machine always gives the same answers at any thread count.

#include <cstdint>

namespace vantorel::ml::detail {

// x: rows x in, w: out x in, b: out, y: rows x out, all row-major floats.
using DenseRowsFn = void (*)(const float* x, std::int64_t rows, std::int64_t in, const float* w, const float* b,
                             std::int64_t out, float* y);

// The build this processor runs.
DenseRowsFn dense_relu_rows();

// The AVX2 and FMA build (dense_rows_wide.cpp, compiled for them); call it
// only when the processor has both.
void dense_relu_rows_wide(const float* x, std::int64_t rows, std::int64_t in, const float* w, const float* b,
                          std::int64_t out, float* y);

}  // namespace vantorel::ml::detail
