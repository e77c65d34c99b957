// An edit's in-place re-export against the job's first conversion, both
// through the job store on the calling thread (the worker process's own
// cost is measured by the isolation benchmarks): the bundled arm sample
// converted as a job, then its own review document applied back to it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "test_support/test_support.h"
#include "vantorel/service/job_store.h"
#include "vantorel/util/files.h"

namespace {

namespace fs = std::filesystem;
using vantorel::service::JobPtr;
using vantorel::service::JobStore;

JobPtr converted(JobStore& store, const std::string& data) {
  vantorel::pipeline::PipelineOptions options;
  options.log_dataset = false;
  options.collect_uploads = false;
  options.write_zip = true;
  options.write_review = true;
  JobPtr job = store.submit("arm.step", data, options);
  for (;;) {
    const auto state = job->snapshot();
    if (state.finished_at) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return job;
}

void BM_JobFirstConversion(benchmark::State& state) {
  vantorel::test_support::TempDir dir;
  JobStore store(dir.path() / "jobs", 1, vantorel::service::in_thread_executor());
  const std::string data = vantorel::util::read_text_file(vantorel::test_support::source_dir() / "examples/arm/arm.step");
  for (auto _ : state) {
    if (converted(store, data)->snapshot().status != vantorel::service::DONE) state.SkipWithError("conversion failed");
  }
}
BENCHMARK(BM_JobFirstConversion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JobApplyReexport(benchmark::State& state) {
  vantorel::test_support::TempDir dir;
  JobStore store(dir.path() / "jobs", 1, vantorel::service::in_thread_executor());
  const std::string data = vantorel::util::read_text_file(vantorel::test_support::source_dir() / "examples/arm/arm.step");
  const JobPtr job = converted(store, data);
  const auto review = store.artifact_path(job->id(), "review");
  if (!review) {
    state.SkipWithError("no review document");
    return;
  }
  const std::string document = vantorel::util::read_text_file(*review);
  for (auto _ : state) store.apply(job->id(), document);
}
BENCHMARK(BM_JobApplyReexport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
