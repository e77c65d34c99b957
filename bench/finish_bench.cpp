// The finish alone on a robot whose hinges were guessed for want of
// evidence and misbehave in MuJoCo as first written: anymal's rest-pose
// scene of the shared robots, as the conversion hands it to the finish
// (captured once from a whole conversion), with the MJCF asked for. One
// iteration is one finish: collision geometry, its clearance rounds, the
// behaviour check of the guesses and the pass after their demotion, the
// exports and the closing records. Argument: the thread cap (0: every
// core). Counter: the guesses the finish wrote fixed (by the clearance or
// for what MuJoCo found). Skipped without the shared data or the physics
// worker.
//   build/bench/vantorel_bench --benchmark_filter=BM_FinishGuessedHinges

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "real_inputs.h"
#include "test_support/test_support.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/util/parallel.h"
#include "vantorel/validate/physics_worker.h"

namespace {

namespace fs = std::filesystem;
using vantorel::models::AssemblyPart;
using vantorel::models::JointPrediction;
using vantorel::pipeline::PipelineOptions;

// What the conversion handed its finish.
struct FinishInput {
  std::string robot;
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
  PipelineOptions options;
  std::vector<JointPrediction> loops;
  std::vector<vantorel::models::PortFrame> ports;
  vantorel::finish::InputRecord record;
};

PipelineOptions finish_options() {
  PipelineOptions options;
  options.export_mjcf = true;
  options.write_zip = options.log_dataset = options.collect_uploads = false;
  return options;
}

const FinishInput* captured(const fs::path& scene) {
  static const std::optional<FinishInput> input = [&]() -> std::optional<FinishInput> {
    vantorel::test_support::TempDir out;
    vantorel::pipeline::Stages stages = vantorel::pipeline::default_stages();
    const auto finish = stages.finalize;
    std::optional<FinishInput> seen;
    stages.finalize = [&](const std::string& robot, auto& parts, auto& joints, const fs::path& dir,
                          const PipelineOptions& options, const auto& loops, const auto& ports,
                          const vantorel::finish::InputRecord& record) {
      seen = FinishInput{robot, parts, joints, options, loops, ports, record};
      return finish(robot, parts, joints, dir, options, loops, ports, record);
    };
    vantorel::pipeline::convert(scene, out.path(), finish_options(), stages);
    return seen;
  }();
  return input ? &*input : nullptr;
}

void BM_FinishGuessedHinges(benchmark::State& state) {
  const auto& inputs = vantorel::bench::real_inputs();
  const auto scene = std::ranges::find_if(inputs, [](const fs::path& p) { return p.stem() == "anymal"; });
  if (scene == inputs.end()) {
    state.SkipWithError("no anymal rest-pose scene (is the shared data here?)");
    return;
  }
  if (!vantorel::validate::physics_worker_present()) {
    state.SkipWithError("the physics worker is not built");
    return;
  }
  const FinishInput* input = captured(*scene);
  if (input == nullptr || !vantorel::pipeline::default_stages().finalize) {
    state.SkipWithError("the conversion did not reach its finish");
    return;
  }
  std::optional<vantorel::util::ConcurrencyLimit> limit;
  if (state.range(0) > 0) limit.emplace(static_cast<std::size_t>(state.range(0)));
  vantorel::test_support::TempDir out;
  std::size_t runs = 0;
  std::size_t guesses_fixed = 0;
  for (auto _ : state) {
    std::vector<AssemblyPart> parts = input->parts;
    std::vector<JointPrediction> joints = input->joints;
    const auto result = vantorel::pipeline::default_stages().finalize(
        input->robot, parts, joints, out.path() / std::to_string(runs++), input->options, input->loops, input->ports,
        input->record);
    guesses_fixed = static_cast<std::size_t>(std::ranges::count_if(result.joints, [](const JointPrediction& j) {
      return j.kind == vantorel::models::JointKind::FIXED && j.source.starts_with("guess:");
    }));
    benchmark::DoNotOptimize(result);
  }
  state.counters["guesses_written_fixed"] = static_cast<double>(guesses_fixed);
}
BENCHMARK(BM_FinishGuessedHinges)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
