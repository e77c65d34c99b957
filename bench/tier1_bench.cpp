// The tier-1 joint classifier: training time on example tables of growing
// size, and inference per joint (the joint features plus both classifiers)
// on boxes of growing resolution.

#include <benchmark/benchmark.h>

#include <sstream>

#include "box_parts.h"
#include "test_support/test_support.h"
#include "test_support/tier1_examples.h"
#include "vantorel/ml/predict.h"
#include "vantorel/ml/train.h"

namespace {

using namespace vantorel;

// Twelve joints per robot.
void BM_Tier1Train(::benchmark::State& state) {
  const test_support::TempDir dir;
  // The table is written once, ahead of the timed loop, so that only training is measured.
  const auto examples = dir.write("examples.jsonl", test_support::toy_example_table(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // Training writes its progress text here instead of to the console. A new stream per iteration
    // keeps the text of earlier runs from piling up.
    std::ostringstream quiet;
    ::benchmark::DoNotOptimize(ml::train(examples, dir.path() / "out", quiet));
  }
  // The rate is in joints, not robots: with an argument of 32, one iteration counts as 32 * 12 =
  // 384 items.
  state.SetItemsProcessed(state.iterations() * state.range(0) * 12);
}
BENCHMARK(BM_Tier1Train)->Arg(32)->Arg(256)->Unit(::benchmark::kMillisecond);

using bench_shapes::box_part;

// Trains a small model on the first call and hands the same folder to every later one. Both
// inference benchmarks call it before their loops, so the training stays out of their times. The
// folder object is never deleted, so the reference holds until the process ends.
const test_support::TempDir& trained_dir() {
  static const test_support::TempDir* dir = [] {
    auto* d = new test_support::TempDir();
    std::ostringstream quiet;
    // The folder itself is the output directory here; the callers look for the classifiers under
    // "models" inside it.
    ml::train(d->write("examples.jsonl", test_support::toy_example_table(8)), d->path(), quiet);
    return d;
  }();
  return *dir;
}

void BM_Tier1PredictJoint(::benchmark::State& state) {
  const auto model_dir = trained_dir().path() / "models";
  const models::AssemblyPart parent = box_part(static_cast<int>(state.range(0)), models::Vec3::Zero());
  const models::AssemblyPart child = box_part(static_cast<int>(state.range(0)), models::Vec3(0.2, 0, 0));
  for (auto _ : state) ::benchmark::DoNotOptimize(ml::predict_joint(parent, child, models::Vec3(0.1, 0, 0), model_dir));
}
BENCHMARK(BM_Tier1PredictJoint)->Arg(4)->Arg(40)->Arg(290)->Unit(::benchmark::kMicrosecond);

// The classifiers alone on given features, with the per-call model-file check.
void BM_Tier1Classifiers(::benchmark::State& state) {
  const auto model_dir = trained_dir().path() / "models";
  // Computed once, outside the loop, so the cost of the joint features does not enter this time.
  const ml::FeatureMap features = ml::joint_features(box_part(4, models::Vec3::Zero()),
                                                     box_part(4, models::Vec3(0.2, 0, 0)), models::Vec3(0.1, 0, 0));
  for (auto _ : state) {
    const auto loaded = ml::load_tier1_models(model_dir);
    ::benchmark::DoNotOptimize(ml::decide_joint(*loaded, features, "p", "c", models::Vec3::Zero()));
  }
}
BENCHMARK(BM_Tier1Classifiers)->Unit(::benchmark::kMicrosecond);

}  // namespace
