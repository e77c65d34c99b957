// Export validation on real robots placed at rest pose with their own joints
// and converted once before timing (collision files, URDF, every export):
//   SearchWithPhysics  search_best with the physics term on the booster_t1
//                      humanoid (23 revolute joints), each movable joint given
//                      confidence 0.7 so that every one is a candidate. One
//                      iteration is one whole search; the counters give its
//                      evaluations, robot builds and the time of one build and
//                      of one screen.
//   VerifyResult       verify_result on the largest conversion of the shared
//                      robots (ANYmal, 46 links): every format re-read and
//                      reconciled, the MJCF compiled in the physics worker.
//   build/bench/vantorel_bench --benchmark_filter='SearchWithPhysics|VerifyResult'

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "test_support/robot_scene.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "test_support/true_joints.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/search/hypothesis.h"
#include "vantorel/validate/roundtrip.h"
#include "vantorel/validate/simulate.h"

namespace {

namespace fs = std::filesystem;
namespace fixtures = vantorel::test_support;
namespace models = vantorel::models;
namespace search = vantorel::search;
namespace validate = vantorel::validate;
using Clock = std::chrono::steady_clock;

// One robot's parts together with what its conversion produced. The search benchmark needs both
// the parts and the joints, the verification only the result.
struct Converted {
  std::vector<models::AssemblyPart> parts;
  models::ConversionResult result;
};

// One directory for the whole process, because the files of a conversion are read again long after
// convert has returned. It is complete before the first Converted is, so it is also destroyed
// after the cached robots.
const fixtures::TempDir& folder() {
  static const fixtures::TempDir dir;
  return dir;
}

// Builds the scene from a robot description, turns each link into a part and finalizes them with
// the description's own joints, so no joint inference takes part. The output goes into a subfolder
// called after the robot, which keeps the files of two robots apart.
Converted convert(const fs::path& description, const fs::path& root, const std::string& name) {
  const fixtures::RobotScene scene = fixtures::build_robot_scene(description, root);
  Converted out;
  for (const auto& [link, mesh] : scene.links) out.parts.push_back(fixtures::make_part(link, mesh));
  std::vector<models::JointPrediction> joints = fixtures::true_joint_predictions(scene);
  vantorel::pipeline::PipelineOptions options;
  // The physics check is left out of the conversion; the benchmarks below run the physics
  // themselves.
  options.validate_sim = false;
  options.write_zip = options.log_dataset = options.collect_uploads = options.write_review = false;
  options.write_provenance = false;
  // Every export is switched on so that the verification has each of these formats to read back.
  options.export_sdf = options.export_world = options.export_usd = options.export_mjcf = options.export_drake = true;
  out.result = vantorel::finish::finalize(name, out.parts, joints, folder().path() / name, options);
  return out;
}

// Returns null when the shared sample data is absent, and callers must test for that. Each robot
// sits in its own function-local static, so it is converted on its first request and only if it is
// asked for; a benchmark function that the library enters several times reuses it. Any name other
// than "humanoid" gives the quadruped.
const Converted* robot(const std::string& which) {
  const auto shared = fixtures::shared_data_dir();
  if (!shared) return nullptr;
  if (which == "humanoid") {
    static const Converted humanoid = convert(*shared / "corpus/booster_t1/T1_serial.urdf", *shared / "corpus", "T1");
    return &humanoid;
  }
  static const Converted quadruped =
      convert(*shared / "robots/anymal_c_simple_description/urdf/anymal.urdf", *shared / "robots", "anymal");
  return &quadruped;
}

void SearchWithPhysics(benchmark::State& state) {
  const Converted* converted = robot("humanoid");
  if (converted == nullptr) return state.SkipWithError("shared sample data is not present");
  if (!validate::simulate_available()) return state.SkipWithError("the physics worker is not built");
  // A copy, because the confidences are changed below and the cached conversion must keep its own.
  std::vector<models::JointPrediction> joints = converted->result.joints;
  int movable = 0;
  for (auto& j : joints) {
    // The comma puts the count under the same condition, so fixed joints are neither changed nor
    // counted.
    if (search::is_movable(j.kind)) j.confidence = 0.7, ++movable;
  }
  int evaluations = 0, builds = 0, passed_screens = 0;
  double build_s = 0.0, screen_s = 0.0;
  search::PlausibilityServices services = search::default_plausibility_services();
  // The original functions are copied out before the members are replaced. The wrappers must call
  // these copies: calling through services would make them call themselves.
  const auto build = services.build_urdf;
  const auto screen = services.screen;
  // Counts an evaluation each time the search asks whether the engine is there, then answers true.
  // The constant answer holds because the benchmark has already returned if the physics worker is
  // unavailable.
  services.engine_available = [&] { return ++evaluations, true; };
  services.build_urdf = [&](std::vector<models::AssemblyPart>& parts, const std::vector<models::JointPrediction>& js,
                            const fs::path& mesh_dir, const vantorel::assemble::Services& assembly) {
    const auto start = Clock::now();
    std::string text = build(parts, js, mesh_dir, assembly);
    build_s += std::chrono::duration<double>(Clock::now() - start).count();
    ++builds;
    return text;
  };
  services.screen = [&](const fs::path& urdf) {
    const auto start = Clock::now();
    validate::SimReport report = screen(urdf);
    screen_s += std::chrono::duration<double>(Clock::now() - start).count();
    // A report can come back without a simulation behind it, so only available ones are counted.
    passed_screens += report.available ? 1 : 0;
    return report;
  };
  for (auto _ : state) {
    // Cleared per iteration, so the counters describe the last search alone and not a sum over
    // iterations.
    evaluations = builds = passed_screens = 0;
    build_s = screen_s = 0.0;
    benchmark::DoNotOptimize(search::search_best(converted->parts, joints, {.use_sim = true}, services));
  }
  // Every built robot should lead to one available screen. With 40 builds and 39 available reports
  // the times would not stand for full evaluations, so the run is marked as failed.
  if (passed_screens != builds) state.SkipWithError("a screen came back unavailable");
  state.counters["joints"] = static_cast<double>(joints.size());
  state.counters["candidates"] = movable;
  state.counters["evaluations"] = evaluations;
  state.counters["builds"] = builds;
  // Mean per build, guarded against a search that built nothing: 0.5 s over 10 builds gives 50 ms.
  // The screen time is divided by the builds too, which the check above has matched to the
  // available screens.
  state.counters["build_ms"] = builds ? 1000.0 * build_s / builds : 0.0;
  state.counters["screen_ms"] = builds ? 1000.0 * screen_s / builds : 0.0;
}
BENCHMARK(SearchWithPhysics)->Unit(benchmark::kSecond)->Iterations(1);

void VerifyResult(benchmark::State& state) {
  const Converted* converted = robot("quadruped");
  if (converted == nullptr) return state.SkipWithError("shared sample data is not present");
  validate::verify_result(converted->result);  // a warm worker waits
  std::size_t formats = 0;
  for (auto _ : state) {
    const validate::RoundTripReport report = validate::verify_result(converted->result);
    // The whole report becomes the error text, so a failure shows which format did not reconcile.
    if (!report.ok()) state.SkipWithError(report.to_dict().dump().c_str());
    formats = report.others.size();
    benchmark::DoNotOptimize(report);
  }
  state.counters["formats"] = static_cast<double>(formats);
  state.counters["links"] = converted->result.num_links;
}
BENCHMARK(VerifyResult)->Unit(benchmark::kMillisecond);

}  // namespace
