// Usage telemetry's cost to the one-shot converter: with no endpoint (the
// default) a call must cost nothing measurable; with an endpoint that never
// answers, the caller waits the send limit and no longer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>

#include "test_support/fake_http.h"
#include "test_support/test_support.h"
#include "vantorel/telemetry/telemetry.h"
#include "vantorel/util/env.h"

namespace {

namespace ts = vantorel::test_support;

void BM_TelemetryRecordWithoutEndpoint(benchmark::State& state) {
  if (!vantorel::telemetry::endpoint_from_environment().empty()) {
    state.SkipWithError("ORVANEL_TELEMETRY_URL is set");
    return;
  }
  for (auto _ : state) vantorel::telemetry::record("convert", ".step", true);
}
BENCHMARK(BM_TelemetryRecordWithoutEndpoint);

void BM_TelemetryRecordSilentEndpoint(benchmark::State& state) {
  ts::TempDir config;
  ts::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  ts::ScopedEnv no_telemetry("ORVANEL_NO_TELEMETRY", std::nullopt);
  ts::ScopedEnv do_not_track("DO_NOT_TRACK", std::nullopt);
  ts::FakeHttpServer silent;
  silent.on("POST", "/events", ts::FakeAnswer(204).delayed(std::chrono::seconds(30)));
  std::ostringstream notice;
  for (auto _ : state) vantorel::telemetry::record_to(silent.url() + "/events", "convert", ".step", true, notice);
}
BENCHMARK(BM_TelemetryRecordSilentEndpoint)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
