// The review loop's cost beside the conversion it follows: the review
// document (signature keys of every part, rows, gate, save) as a share of a
// whole conversion of a 200-part chain and of one 1M-triangle part, and the
// re-application of an unchanged review against the conversion of the same
// input. Counters are milliseconds per run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/features/patterns.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/review/generate.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vantorel::models::Vec3;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

vantorel::pipeline::PipelineOptions bench_options() {
  vantorel::pipeline::PipelineOptions options;
  options.write_zip = false;
  options.log_dataset = false;
  options.collect_uploads = false;
  return options;
}

// A chain of `count` boxes of 12 * divisions^2 triangles each, as one GLB.
fs::path chain_glb(const fs::path& dir, int count, int divisions) {
  std::vector<vantorel::mesh::TriMesh> boxes;
  for (int i = 0; i < count; ++i) {
    auto box = vantorel::test_support::subdivided_box_mesh(Vec3(0.05, 0.03, 0.03), divisions);
    box.vertices.rowwise() += Vec3(0.05 * i, 0.0, 0.0).transpose();
    boxes.push_back(std::move(box));
  }
  std::vector<vantorel::mesh::NamedMesh> named;
  for (int i = 0; i < count; ++i) named.push_back({"part_" + std::to_string(i), &boxes[static_cast<std::size_t>(i)], {}});
  const fs::path glb = dir / ("chain" + std::to_string(count) + ".glb");
  vantorel::mesh::export_glb(named, glb);
  return glb;
}

// One conversion timed whole and by its review step; the review share in
// percent.
void review_share(benchmark::State& state, const fs::path& input) {
  vantorel::test_support::TempDir out;
  vantorel::pipeline::Stages stages = vantorel::pipeline::default_stages();
  double review_ms = 0.0, total_ms = 0.0;
  const auto write_review = stages.write_review;
  stages.write_review = [&](auto&&... args) {
    const auto start = Clock::now();
    write_review(args...);
    review_ms += ms_since(start);
  };
  for (auto _ : state) {
    const auto start = Clock::now();
    try {
      vantorel::pipeline::convert(input, out.path(), bench_options(), stages);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    total_ms += ms_since(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["convert ms"] = total_ms / n;
  state.counters["review ms"] = review_ms / n;
  state.counters["review %"] = 100.0 * review_ms / total_ms;
}

void BM_ReviewShare200Parts(benchmark::State& state) {
  vantorel::test_support::TempDir tmp;
  review_share(state, chain_glb(tmp.path(), 200, 4));
}
BENCHMARK(BM_ReviewShare200Parts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ReviewShare1MTriangles(benchmark::State& state) {
  vantorel::test_support::TempDir tmp;
  review_share(state, chain_glb(tmp.path(), 1, 289));  // 1,002,252 triangles
}
BENCHMARK(BM_ReviewShare1MTriangles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Signature keys alone, the review's one geometric cost, on the 1M-triangle part.
void BM_SignatureKey1MTriangles(benchmark::State& state) {
  const auto box = vantorel::test_support::subdivided_box_mesh(Vec3(0.05, 0.03, 0.03), 289);
  const std::vector<vantorel::models::AssemblyPart> parts = {vantorel::test_support::make_part("big", box)};
  for (auto _ : state) {
    benchmark::DoNotOptimize(vantorel::review::signatures(
        parts, [](const vantorel::models::AssemblyPart& p) { return vantorel::features::signature_key(p); }));
  }
}
BENCHMARK(BM_SignatureKey1MTriangles)->Unit(benchmark::kMillisecond)->UseRealTime();

// Re-applying the unchanged review of a 200-part conversion beside the
// conversion itself.
void BM_ApplyAgainstConvert200Parts(benchmark::State& state) {
  vantorel::test_support::TempDir tmp;
  const fs::path input = chain_glb(tmp.path(), 200, 4);
  const fs::path out = tmp.path() / "out";
  double convert_ms = 0.0, apply_ms = 0.0;
  for (auto _ : state) {
    try {
      auto start = Clock::now();
      const auto result = vantorel::pipeline::convert(input, out, bench_options());
      convert_ms += ms_since(start);
      start = Clock::now();
      vantorel::pipeline::apply_review(vantorel::pipeline::review_path_for(out, result.robot_name),
                                       {.options = bench_options(), .log = false});
      apply_ms += ms_since(start);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["convert ms"] = convert_ms / n;
  state.counters["apply ms"] = apply_ms / n;
  state.counters["apply/convert"] = apply_ms / convert_ms;
}
BENCHMARK(BM_ApplyAgainstConvert200Parts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
