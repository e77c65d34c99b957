#include <benchmark/benchmark.h>

#include <string>

#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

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

// Exchange-file text as the pair scan reads it: mostly ASCII records with
// a few names in UTF-8 and in Latin-1. Bytes per second of the lossy decode.
std::string exchange_text(std::size_t bytes) {
  const std::string record = "#1234 = PRODUCT('Gr\xC3\xBC\xC3\x9F" "e Welle','Gr\xFC\xDF" "e',(#12));\n"
                             "#1235 = CARTESIAN_POINT('',(0.,12.5,-3.25));\n";
  std::string text;
  while (text.size() < bytes) text += record;
  return text;
}

void BM_DropInvalidUtf8(benchmark::State& state) {
  const std::string text = exchange_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::util::drop_invalid_utf8(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DropInvalidUtf8)->Arg(1 << 20)->Arg(16 << 20);

void BM_ToValidUtf8(benchmark::State& state) {
  const std::string text = exchange_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::util::to_valid_utf8(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ToValidUtf8)->Arg(1 << 20);

}  // namespace
