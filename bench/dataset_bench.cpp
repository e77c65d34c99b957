// The dataset catalogue over the local robot folders (the benchmark
// catalogue's folders: VANTOREL_ROBOT_CATALOGUE or the shared data beside the
// checkout): discovery, analysis and duplicate marking alone, and the whole
// build with its three files, then the training corpus rows. Without the
// folders nothing is registered.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "vantorel/benchmark/catalogue.h"
#include "vantorel/dataset/catalog.h"
#include "vantorel/dataset/training_corpus.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

void register_dataset_benchmarks() {
  std::vector<fs::path> roots;
  for (const fs::path& folder : vantorel::benchmark::catalogue_folders()) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) roots.push_back(folder);
  }
  if (roots.empty()) return;
  const fs::path out = fs::temp_directory_path() / ("vantorel_dataset_bench_" + std::to_string(::getpid()));
  ::benchmark::RegisterBenchmark("CatalogRecords", [roots](::benchmark::State& state) {
    std::size_t n = 0;
    for (auto _ : state) {
      const auto records = dataset::catalog_records(roots, std::nullopt);
      n = records.size();
      ::benchmark::DoNotOptimize(records.data());
    }
    state.counters["files"] = static_cast<double>(n);
  })->Unit(::benchmark::kMillisecond);
  ::benchmark::RegisterBenchmark("BuildCatalog", [roots, out](::benchmark::State& state) {
    for (auto _ : state) ::benchmark::DoNotOptimize(dataset::build_catalog(roots, out / "catalog"));
  })->Unit(::benchmark::kMillisecond);
  ::benchmark::RegisterBenchmark("BuildTrainingCorpus", [roots, out](::benchmark::State& state) {
    dataset::build_catalog(roots, out / "catalog");
    for (auto _ : state) {
      ::benchmark::DoNotOptimize(dataset::build_training_corpus(out / "catalog" / "catalog.json", out / "corpus"));
    }
    std::error_code ec;
    fs::remove_all(out, ec);
  })->Unit(::benchmark::kMillisecond);
}

const bool registered = (register_dataset_benchmarks(), true);

}  // namespace
