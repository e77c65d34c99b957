// An edit's in-place re-export against the job's first conversion: an input
// submitted as a job with the options the upload route gives by default,
// then its own review document applied back to it. Both run as the service
// runs them (range(0) = 1: in the conversion worker through the store's own
// executor, a spare warmed between calls as between a service's requests)
// or on the store's thread (range(0) = 0), which leaves the worker's own
// cost out. range(1): 0 the bundled arm (STEP), 1 the shared panda placed
// at rest (GLB; skipped without the shared data).
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "vantorel/service/job_store.h"
#include "vantorel/util/files.h"

namespace {

using vantorel::service::JobPtr;
using vantorel::service::JobStore;

// What POST /convert asks for when the client sets no flag.
vantorel::pipeline::PipelineOptions upload_defaults() {
  vantorel::pipeline::PipelineOptions options;
  options.collision = true;
  options.collision_primitive = true;
  options.normalize = true;
  options.export_sdf = options.export_usd = options.export_mjcf = options.export_drake = options.export_world = true;
  options.auto_segment_monolith = true;
  options.consolidate_subassemblies = true;
  options.write_zip = true;
  options.write_review = true;
  options.log_dataset = false;
  options.collect_uploads = false;
  options.verify_roundtrip = true;
  return options;
}

struct Input {
  std::string name;
  std::string data;
};

// The input of range(1), read once; empty data when it is not here.
const Input& input(std::int64_t which) {
  static const Input arm{"arm.step", vantorel::util::read_text_file(vantorel::test_support::source_dir() /
                                                                     "examples/arm/arm.step")};
  static const Input panda = [] {
    const auto shared = vantorel::test_support::shared_data_dir();
    if (!shared) return Input{"panda.glb", ""};
    const vantorel::test_support::TempDir dir;
    const auto robots = *shared / "robots";
    vantorel::test_support::save_scene_glb(
        vantorel::test_support::build_robot_scene(robots / "panda_description/urdf/panda.urdf", robots),
        dir.path() / "panda.glb");
    return Input{"panda.glb", vantorel::util::read_text_file(dir.path() / "panda.glb")};
  }();
  return which == 0 ? arm : panda;
}

JobPtr converted(JobStore& store, const Input& in) {
  JobPtr job = store.submit(in.name, in.data, upload_defaults());
  while (!job->snapshot().finished_at) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return job;
}

// Requests of a service come apart: the next one finds a warm worker.
void between_requests(benchmark::State& state, bool isolated) {
  if (!isolated) return;
  state.PauseTiming();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  state.ResumeTiming();
}

void BM_JobFirstConversion(benchmark::State& state) {
  const bool isolated = state.range(0) != 0;
  const Input& in = input(state.range(1));
  if (in.data.empty()) return state.SkipWithError("no shared data here");
  vantorel::test_support::TempDir dir;
  JobStore store(dir.path() / "jobs", 1,
                 isolated ? vantorel::service::isolated_executor() : vantorel::service::in_thread_executor());
  for (auto _ : state) {
    between_requests(state, isolated);
    if (converted(store, in)->snapshot().status != vantorel::service::DONE) {
      state.SkipWithError("conversion failed");
    }
  }
  state.SetLabel(in.name + (isolated ? " isolated" : " in-thread"));
}
BENCHMARK(BM_JobFirstConversion)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_JobApplyReexport(benchmark::State& state) {
  const bool isolated = state.range(0) != 0;
  const Input& in = input(state.range(1));
  if (in.data.empty()) return state.SkipWithError("no shared data here");
  vantorel::test_support::TempDir dir;
  JobStore store(dir.path() / "jobs", 1,
                 isolated ? vantorel::service::isolated_executor() : vantorel::service::in_thread_executor());
  const JobPtr job = converted(store, in);
  const auto review = store.artifact_path(job->id(), "review");
  if (!review) {
    state.SkipWithError("no review document");
    return;
  }
  const std::string document = vantorel::util::read_text_file(*review);
  for (auto _ : state) {
    between_requests(state, isolated);
    store.apply(job->id(), document);
  }
  state.SetLabel(in.name + (isolated ? " isolated" : " in-thread"));
}
BENCHMARK(BM_JobApplyReexport)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
