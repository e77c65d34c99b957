// The physics screen of two conversions, as the finish screens them: the
// Panda (a 7-joint arm with its hand) and the booster_t1 humanoid of the
// corpus, each placed at rest pose with its own joints and converted once
// (collision files, URDF) before timing. One iteration is one
// validate::simulate_urdf: reading the URDF and its collision meshes,
// MuJoCo compiling them in the physics worker, and screening every movable
// joint. "warm" reuses the idle worker; "cold" starts a fresh one each time
// and asks it at once; "started" starts a fresh one as a conversion does,
// early, and asks it once it has had a moment to start and warm up (the
// pause is not timed), so it times a fresh worker's first request.
// "sweeps" also asks the outward limit sweep for every movable joint, as the
// finish does for joints without known limits.
//   build/bench/vantorel_bench --benchmark_filter=Screen
// The motion checks (settle 2 s under gravity with and without contacts,
// then every joint driven) of one model in the warm worker: a 50-link
// serial arm of boxes written in code, and the Panda's URDF as the finish
// writes it.
//   build/bench/vantorel_bench --benchmark_filter=Motion
// MuJoCo's compile of the Panda's URDF with its hulls and with the hull
// tables of an earlier compile (MotionCompile, below). The hull tables of
// the Panda's meshes made in the physics workers, none known before: the
// whole URDF in one worker, or the meshes split over workers as a pass
// prepares its check (MotionPrepare, below).

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "test_support/mujoco_check.h"
#include "test_support/robot_scene.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "test_support/true_joints.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/util/env.h"
#include "vantorel/validate/physics_worker.h"
#include "vantorel/validate/motion.h"
#include "vantorel/validate/mujoco_model.h"
#include "vantorel/validate/simulate.h"

namespace {

namespace fs = std::filesystem;
namespace validate = vantorel::validate;
namespace fixtures = vantorel::test_support;

struct Converted {
  fs::path urdf;
  std::set<std::string> movable;  // child links of the movable joints
};

// The conversion of one description at rest pose (no screen, no package).
Converted convert(const fs::path& description, const fs::path& root, const fs::path& out) {
  const fixtures::RobotScene scene = fixtures::build_robot_scene(description, root);
  std::vector<vantorel::models::AssemblyPart> parts;
  for (const auto& [name, mesh] : scene.links) parts.push_back(fixtures::make_part(name, mesh));
  std::vector<vantorel::models::JointPrediction> joints = fixtures::true_joint_predictions(scene);
  vantorel::pipeline::PipelineOptions options;
  options.validate_sim = false;
  options.write_zip = options.log_dataset = options.collect_uploads = options.write_review = false;
  options.write_provenance = false;
  const auto result = vantorel::finish::finalize(scene.robot_name, parts, joints, out, options);
  Converted converted{result.urdf_path, {}};
  for (const auto& j : result.joints) {
    if (j.kind != vantorel::models::JointKind::FIXED) converted.movable.insert(j.child);
  }
  return converted;
}

const fixtures::TempDir& folder() {
  static const fixtures::TempDir dir;
  return dir;
}

const Converted* robot(const std::string& which) {
  const auto shared = fixtures::shared_data_dir();
  if (!shared) return nullptr;
  if (which == "arm") {
    static const Converted arm = convert(*shared / "robots/panda_description/urdf/panda.urdf", *shared / "robots",
                                         folder().path() / "panda");
    return &arm;
  }
  static const Converted humanoid = convert(*shared / "corpus/booster_t1/T1_serial.urdf", *shared / "corpus",
                                            folder().path() / "booster_t1");
  return &humanoid;
}

enum class Worker { Warm, Cold, Started };

void Screen(benchmark::State& state, const std::string& which, Worker worker, bool sweeps) {
  const Converted* converted = robot(which);
  if (converted == nullptr) {
    state.SkipWithError("shared sample data is not present");
    return;
  }
  if (!validate::simulate_available()) {
    state.SkipWithError("the physics worker is not built");
    return;
  }
  const validate::ScreenSettings settings{.estimate_limits_for = sweeps ? converted->movable : std::set<std::string>{}};
  validate::simulate_urdf(converted->urdf, settings);  // a warm worker waits
  std::int64_t fresh = 0;
  std::size_t joints = 0;
  for (auto _ : state) {
    // A worker limit of its own finds no idle worker: a fresh one starts.
    if (worker != Worker::Warm) vantorel::util::set_env("VANTOREL_PHYSICS_MEMORY_MB", std::to_string(8192 + ++fresh));
    if (worker == Worker::Started) {
      state.PauseTiming();
      vantorel::mesh::prewarm_worker(validate::physics_worker_path(), validate::physics_limits());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      state.ResumeTiming();
    }
    const validate::SimReport report = validate::simulate_urdf(converted->urdf, settings);
    if (!report.available) state.SkipWithError(report.error.c_str());
    joints = report.results.size();
    benchmark::DoNotOptimize(report);
  }
  if (worker != Worker::Warm) vantorel::util::unset_env("VANTOREL_PHYSICS_MEMORY_MB");
  state.counters["joints"] = static_cast<double>(joints);
}

BENCHMARK_CAPTURE(Screen, arm_warm, std::string("arm"), Worker::Warm, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Screen, arm_cold, std::string("arm"), Worker::Cold, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Screen, arm_warm_sweeps, std::string("arm"), Worker::Warm, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Screen, arm_cold_sweeps, std::string("arm"), Worker::Cold, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Screen, arm_started_sweeps, std::string("arm"), Worker::Started, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Screen, booster_t1_warm, std::string("humanoid"), Worker::Warm, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Screen, booster_t1_cold, std::string("humanoid"), Worker::Cold, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Screen, booster_t1_warm_sweeps, std::string("humanoid"), Worker::Warm, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Screen, booster_t1_cold_sweeps, std::string("humanoid"), Worker::Cold, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Screen, booster_t1_started_sweeps, std::string("humanoid"), Worker::Started, true)
    ->Unit(benchmark::kMillisecond);

// A serial arm of `links` box links on hinges alternating about y and x,
// each 0.1 m on from the last, with masses and collision boxes.
std::string boxed_arm_urdf(int links) {
  std::string out = "<robot name=\"arm\">";
  const auto link = [&](int i) {
    out += "<link name=\"l" + std::to_string(i) +
           "\"><inertial><origin xyz=\"0 0 0.05\"/><mass value=\"0.5\"/><inertia ixx=\"0.0005\" iyy=\"0.0005\" "
           "izz=\"0.0002\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial><collision><origin xyz=\"0 0 0.05\"/><geometry><box "
           "size=\"0.03 0.03 0.08\"/></geometry></collision></link>";
  };
  link(0);
  for (int i = 1; i < links; ++i) {
    link(i);
    out += "<joint name=\"j" + std::to_string(i) + "\" type=\"revolute\"><parent link=\"l" + std::to_string(i - 1) +
           "\"/><child link=\"l" + std::to_string(i) + "\"/><origin xyz=\"0 0 0.1\"/><axis xyz=\"" +
           (i % 2 ? "0 1 0" : "1 0 0") +
           "\"/><limit lower=\"-2\" upper=\"2\" effort=\"5\" velocity=\"2\"/><dynamics damping=\"0.05\" "
           "friction=\"0.02\"/></joint>";
  }
  return out + "</robot>";
}

void Motion(benchmark::State& state, const std::string& which) {
  if (!validate::simulate_available()) {
    state.SkipWithError("the physics worker is not built");
    return;
  }
  validate::ModelFiles files;
  if (which == "serial_50") {
    files = validate::ModelFiles{.main_name = "model.urdf", .main_text = boxed_arm_urdf(50), .files = {}};
  } else {
    const Converted* converted = robot("arm");
    if (converted == nullptr) {
      state.SkipWithError("shared sample data is not present");
      return;
    }
    files = validate::urdf_as_written(converted->urdf);
  }
  validate::check_motion(files);  // a warm worker waits
  std::size_t joints = 0;
  for (auto _ : state) {
    const validate::MotionReport report = validate::check_motion(files);
    joints = report.joints.size();
    benchmark::DoNotOptimize(report);
  }
  state.counters["joints"] = static_cast<double>(joints);
}

BENCHMARK_CAPTURE(Motion, serial_50, std::string("serial_50"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Motion, panda, std::string("panda"))->Unit(benchmark::kMillisecond);

// MuJoCo's compile of the Panda's URDF as written (48 collision meshes), in
// this process: with its hulls, as MuJoCo compiles it alone ("hulls"), and
// given the hull tables of an earlier compile, as the check takes them
// from the compile made beside the screen ("tables").
void MotionCompile(benchmark::State& state, bool tables) {
  const Converted* converted = robot("arm");
  if (converted == nullptr) {
    state.SkipWithError("shared sample data is not present");
    return;
  }
  fixtures::quiet_mujoco();
  const validate::ModelFiles files = validate::urdf_as_written(converted->urdf);
  const std::string known = tables ? validate::MujocoModel(files).hull_tables(files) : std::string();
  bool reused = false;
  for (auto _ : state) {
    const std::unique_ptr<validate::MujocoModel> model = validate::MujocoModel::with_hull_tables(files, known);
    reused = model->tables_reused();
    benchmark::DoNotOptimize(model->model());
  }
  if (reused != tables) state.SkipWithError("the tables were not taken as asked");
}

BENCHMARK_CAPTURE(MotionCompile, hulls, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MotionCompile, tables, true)->Unit(benchmark::kMillisecond);

// The hull tables of the Panda's 48 collision meshes made in physics
// workers: the URDF compiled whole in one ("one_worker"), or its meshes
// split over workers by validate::prepare_motion_check ("split"). Each
// round writes new headers into the binary STL files (not timed), so no
// table is known from the round before.
void MotionPrepare(benchmark::State& state, bool split) {
  const Converted* converted = robot("arm");
  if (converted == nullptr) {
    state.SkipWithError("shared sample data is not present");
    return;
  }
  if (!validate::physics_worker_present()) {
    state.SkipWithError("the physics worker is not built");
    return;
  }
  const fixtures::TempDir dir;
  fs::copy(converted->urdf.parent_path(), dir.path(), fs::copy_options::recursive);
  const fs::path urdf = dir.path() / converted->urdf.filename();
  std::vector<fs::path> stl;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (entry.path().extension() == ".stl") stl.push_back(entry.path());
  }
  static int round = 0;  // across runs: a header met before would find its tables
  for (auto _ : state) {
    state.PauseTiming();
    std::string header = "round " + std::to_string(++round);
    header.resize(80, ' ');
    for (const fs::path& file : stl) {
      std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
      out.write(header.data(), static_cast<std::streamsize>(header.size()));
    }
    state.ResumeTiming();
    if (split) {
      validate::prepare_motion_check(urdf).wait();
    } else {
      benchmark::DoNotOptimize(validate::compile_model(validate::urdf_as_written(urdf)));
    }
  }
}

BENCHMARK_CAPTURE(MotionPrepare, one_worker, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(MotionPrepare, split, true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
