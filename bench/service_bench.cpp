// The job store's costs: a conversion worker from its start to its first
// reply; one conversion of the sample on the calling thread against the same
// in its own worker (isolation should add under 50 ms); whole jobs through
// the store for the samples, the kernel's STEP samples and the shared robots
// placed at rest, in-thread and isolated; lookups and the job list among
// 10,000 jobs. Counters are milliseconds per run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "real_inputs.h"
#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "vantorel/security/sandbox.h"
#include "vantorel/service/job_store.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace {

namespace fs = std::filesystem;
namespace errors = vantorel::errors;
namespace pipeline = vantorel::pipeline;
namespace security = vantorel::security;
namespace service = vantorel::service;
namespace test_support = vantorel::test_support;
namespace util = vantorel::util;
using vantorel::Json;
using Clock = std::chrono::steady_clock;

pipeline::PipelineOptions bench_options() {
  pipeline::PipelineOptions options;
  options.log_dataset = false;
  options.collect_uploads = false;
  return options;
}

fs::path sample(const char* name) { return test_support::source_dir() / "examples" / "arm" / name; }

// Spawn, load the library and answer one call (an input that does not
// exist, refused at once); no spare worker.
void BM_ChildStartToFirstReply(benchmark::State& state) {
  security::IsolationSettings settings = security::isolation_settings();
  settings.spares = 0;
  const Json args = Json::array({"/nonexistent/x.stl", "/nonexistent/out", Json::object()});
  for (auto _ : state) {
    try {
      security::run_isolated("convert", args, nullptr, 60.0, settings);
    } catch (const errors::VantorelError&) {
    }
  }
}
BENCHMARK(BM_ChildStartToFirstReply)->Unit(benchmark::kMillisecond)->UseRealTime();

// One conversion of a sample; range(0): 0 on the calling thread, 1 in a
// worker started for the call, 2 in a spare worker started ahead (given
// time to warm up between calls, as between a service's jobs).
void BM_SampleConversion(benchmark::State& state, const char* name) {
  const test_support::TempDir dir;
  const int mode = static_cast<int>(state.range(0));
  security::IsolationSettings settings = security::isolation_settings();
  settings.spares = mode == 2 ? 1 : 0;
  const service::ConversionExecutor run =
      mode == 0 ? service::in_thread_executor() : [settings](const service::ConversionCall& call, double budget) {
        return security::run_isolated(call.entry, call.args, call.kwargs, budget, settings);
      };
  const service::ConversionCall call = service::convert_call(sample(name), dir.path() / "out", bench_options());
  for (auto _ : state) {
    if (mode == 2) {
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(run(call, security::NO_BUDGET));
  }
  state.SetLabel(mode == 0 ? "in-thread" : mode == 1 ? "isolated, started for the call" : "isolated, spare");
}
BENCHMARK_CAPTURE(BM_SampleConversion, arm_glb, "arm.glb")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SampleConversion, arm_step, "arm.step")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

using vantorel::bench::real_inputs;

// One real input (range(0): its index) as one job through a store of one
// worker, submission to "done"; range(1): 1 isolated (the store's own
// executor, spares included), 0 on the store's thread.
void BM_StoreJob(benchmark::State& state) {
  const std::size_t index = static_cast<std::size_t>(state.range(0));
  if (index >= real_inputs().size()) {
    state.SkipWithError("no such input here");
    return;
  }
  const fs::path& input = real_inputs()[index];
  const test_support::TempDir dir;
  const bool isolated = state.range(1) != 0;
  service::JobStore store(dir.path() / "jobs", 1,
                          isolated ? service::isolated_executor() : service::in_thread_executor());
  const std::string bytes = util::read_text_file(input);
  for (auto _ : state) {
    const service::JobPtr job = store.submit(input.filename().string(), bytes, bench_options());
    while (job->snapshot().status != service::DONE && job->snapshot().status != service::ERROR) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (job->snapshot().status != service::DONE) state.SkipWithError("the job failed");
    // Jobs of a service come apart: the next one finds a warm worker.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    state.ResumeTiming();
  }
  state.SetLabel(input.filename().string() + (isolated ? " isolated" : " in-thread"));
}
BENCHMARK(BM_StoreJob)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 13, 1), {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A store root holding `count` finished jobs' manifests, found again by
// lookups as after a restart.
struct ManyJobs {
  test_support::TempDir dir;
  std::unique_ptr<service::JobStore> store;
  std::vector<std::string> ids;
  explicit ManyJobs(int count) {
    const fs::path root = dir.path() / "jobs";
    for (int i = 0; i < count; ++i) {
      service::JobState job;
      job.id = service::new_job_id();
      job.filename = "part_" + std::to_string(i) + ".stl";
      job.status = service::DONE;
      job.robot_name = "part_" + std::to_string(i);
      job.created_at = 1.7e9 + i;
      job.result = Json{{"robot_name", *job.robot_name}, {"num_links", 3}, {"num_joints", 2}};
      fs::create_directories(root / job.id);
      util::write_text_file(root / job.id / service::MANIFEST_NAME, util::json_dumps(service::manifest_json(job)));
      ids.push_back(job.id);
    }
    store = std::make_unique<service::JobStore>(
        root, 1, [](const service::ConversionCall&, double) -> Json { throw std::logic_error("no conversions here"); });
  }
};

// range(0) 0: the first lookup of each job (its manifest read); 1: lookups
// answered from memory.
void BM_LookupAmong10000Jobs(benchmark::State& state) {
  ManyJobs many(10000);
  std::mt19937 pick(7);
  if (state.range(0) == 0) {
    for (auto _ : state) {
      state.PauseTiming();
      ManyJobs fresh(10000);
      state.ResumeTiming();
      for (const std::string& id : fresh.ids) benchmark::DoNotOptimize(fresh.store->get(id));
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    state.SetLabel("from manifests");
    return;
  }
  for (const std::string& id : many.ids) many.store->get(id);
  for (auto _ : state) benchmark::DoNotOptimize(many.store->get(many.ids[pick() % many.ids.size()]));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("in memory");
}
BENCHMARK(BM_LookupAmong10000Jobs)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupAmong10000Jobs)->Arg(1);

// The job list route's work: every job's public view.
void BM_ListPublicViews10000Jobs(benchmark::State& state) {
  ManyJobs many(10000);
  for (const std::string& id : many.ids) many.store->get(id);
  for (auto _ : state) {
    Json listed = Json::array();
    for (const service::JobPtr& job : many.store->list_jobs()) listed.push_back(job->public_dict());
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListPublicViews10000Jobs)->Unit(benchmark::kMillisecond);

}  // namespace
