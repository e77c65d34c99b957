#include <benchmark/benchmark.h>

#include "vantorel/util/pytext.h"

namespace {

// Every JSON document we write formats its floats through this.
void BM_FloatRepr(benchmark::State& state) {
  double x = 0.1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vantorel::util::float_repr(x));
    x += 1.0009;
  }
}
BENCHMARK(BM_FloatRepr);

void BM_PyRound(benchmark::State& state) {
  double x = 2.675;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vantorel::util::py_round(x, 6));
    x += 0.001;
  }
}
BENCHMARK(BM_PyRound);

}  // namespace
