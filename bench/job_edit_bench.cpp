// An edit's in-place re-export against the job's first conversion: the
// bundled arm sample submitted as a job with the options the upload route
// gives by default, then its own review document applied back to it. Both
// run as the service runs them (range(0) = 1: in the conversion worker
// through the store's own executor, a spare warmed between calls as between
// a service's requests) or on the store's thread (range(0) = 0), which
// leaves the worker's own cost out.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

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

JobPtr converted(JobStore& store, const std::string& data) {
  JobPtr job = store.submit("arm.step", data, upload_defaults());
  while (!job->snapshot().finished_at) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return job;
}

const std::string& sample() {
  static const std::string data =
      vantorel::util::read_text_file(vantorel::test_support::source_dir() / "examples/arm/arm.step");
  return data;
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
  vantorel::test_support::TempDir dir;
  JobStore store(dir.path() / "jobs", 1,
                 isolated ? vantorel::service::isolated_executor() : vantorel::service::in_thread_executor());
  for (auto _ : state) {
    between_requests(state, isolated);
    if (converted(store, sample())->snapshot().status != vantorel::service::DONE) {
      state.SkipWithError("conversion failed");
    }
  }
  state.SetLabel(isolated ? "isolated" : "in-thread");
}
BENCHMARK(BM_JobFirstConversion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JobApplyReexport(benchmark::State& state) {
  const bool isolated = state.range(0) != 0;
  vantorel::test_support::TempDir dir;
  JobStore store(dir.path() / "jobs", 1,
                 isolated ? vantorel::service::isolated_executor() : vantorel::service::in_thread_executor());
  const JobPtr job = converted(store, sample());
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
  state.SetLabel(isolated ? "isolated" : "in-thread");
}
BENCHMARK(BM_JobApplyReexport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
