// STEP loading against the kernel's own read-and-transfer of the same file:
// the reader adds tessellation, repair and feature extraction on top, and the
// counter "x_bare_read" says how many bare reads one full load costs.

#include <IFSelect_ReturnStatus.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <TCollection_ExtendedString.hxx>
#include <TDocStd_Document.hxx>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "vantorel/ingest/step/kernel_detail.h"
#include "vantorel/ingest/step/loader.h"

namespace {

// The largest STEP assembly that the kernel's sample package ships.
const std::filesystem::path kSample = "/usr/share/opencascade/data/step/linkrods.step";

// Mean seconds of one bare read, per file, from the run of BM_BareReadTransfer.
std::map<std::string, double>& bare_seconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BareReadTransfer(benchmark::State& state) {
  if (!std::filesystem::exists(kSample)) {
    state.SkipWithError("occt-misc is not installed");
    return;
  }
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Handle(TDocStd_Document) document = new TDocStd_Document(TCollection_ExtendedString("XmlXCAF"));
    auto lock = vantorel::ingest::step::detail::lock_kernel();
    STEPCAFControl_Reader reader;
    reader.SetMatMode(true);
    if (reader.ReadFile(kSample.string().c_str()) != IFSelect_RetDone) state.SkipWithError("read failed");
    reader.Transfer(document);
    benchmark::DoNotOptimize(document);
    total += seconds_since(start);
  }
  bare_seconds()[kSample.string()] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BareReadTransfer)->Unit(benchmark::kMillisecond);

void BM_LoadStepAssembly(benchmark::State& state) {
  if (!std::filesystem::exists(kSample)) {
    state.SkipWithError("occt-misc is not installed");
    return;
  }
  double total = 0.0;
  std::size_t triangles = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto parts = vantorel::ingest::step::load_step_assembly(kSample);
    total += seconds_since(start);
    triangles = 0;
    for (const auto& part : parts) triangles += static_cast<std::size_t>(part.mesh.num_triangles());
  }
  state.counters["triangles"] = static_cast<double>(triangles);
  const auto bare = bare_seconds().find(kSample.string());
  if (bare != bare_seconds().end() && bare->second > 0.0) {
    state.counters["x_bare_read"] = total / static_cast<double>(state.iterations()) / bare->second;
  }
}
BENCHMARK(BM_LoadStepAssembly)->Unit(benchmark::kMillisecond);

}  // namespace
