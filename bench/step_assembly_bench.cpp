// Reading the assembly tree of a STEP file of many uncoloured parts: a
// serpentine of touching boxes, each its own product. The walk asks every
// part's solids and faces for a colour; the count of parts shows whether that
// stays linear in them.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support/step_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/ingest/step/kernel_detail.h"

namespace {

namespace ts = vantorel::test_support;

ts::FixtureScene boxes(int count) {
  std::vector<std::shared_ptr<const ts::FixturePart>> parts;
  constexpr int kRow = 20;
  for (int i = 0; i < count; ++i) {
    const int row = i / kRow;
    const int along = row % 2 == 0 ? i % kRow : kRow - 1 - i % kRow;
    parts.push_back(ts::fixture_part("box_" + std::to_string(i),
                                     ts::box({20, 20, 20}, {along * 20.0, row * 20.0, 0.0})));
  }
  return ts::scene_of("boxes", parts);
}

void BM_ReadXcafManyParts(benchmark::State& state) {
  const ts::TempDir dir;
  const auto file = dir.path() / "boxes.step";
  ts::write_step(boxes(static_cast<int>(state.range(0))), file);
  std::size_t leaves = 0;
  for (auto _ : state) leaves = vantorel::ingest::step::detail::read_xcaf(file).size();
  if (leaves != static_cast<std::size_t>(state.range(0))) state.SkipWithError("parts lost in the read");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadXcafManyParts)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
