#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/ml/features.h"
#include "vantorel/ml/local_cloud.h"
#include "vantorel/ml/predict_pointnet.h"
#include "vantorel/ml/torch_plugin.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vantorel::models::Vec3;

// A parent and a child of about 20k triangles each, touching at the origin.
struct Joint {
  vantorel::models::AssemblyPart parent = vantorel::test_support::make_part(
      "base", vantorel::test_support::subdivided_box_mesh(Vec3(0.4, 0.4, 0.2), 40));
  vantorel::models::AssemblyPart child = vantorel::test_support::make_part(
      "arm", vantorel::test_support::cylinder_mesh(0.05, 0.5, 10000));
};

void BM_PointNetLocalCloud(benchmark::State& state) {
  const Joint joint;
  const auto parent = vantorel::ml::part_mesh(joint.parent);
  const auto child = vantorel::ml::part_mesh(joint.child);
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::ml::local_cloud(parent, child, Vec3::Zero()));
}
BENCHMARK(BM_PointNetLocalCloud)->Unit(benchmark::kMicrosecond);

// One joint end to end: sampling, the ten features, one forward pass of the
// default-width network (one thread) and the axis decoding; the network is
// loaded once, before timing.
void BM_PointNetPredictJoint(benchmark::State& state) {
  const vt_torch_api* api = vantorel::ml::torch_plugin();
  if (api == nullptr) {
    state.SkipWithError("no tensor plugin beside libvantorel");
    return;
  }
  api->set_num_threads(1);
  const vantorel::test_support::TempDir dir;
  vt_error err{};
  vt_pointnet* raw = nullptr;
  vantorel::ml::check_plugin_call(api->pointnet_create(10, 256, 0, &raw, &err), err);
  const vantorel::ml::PointNetPtr net(raw, vantorel::ml::PointNetDeleter{api});
  const std::vector<float> mu(10, 0.0F), sd(10, 1.0F);
  vantorel::ml::check_plugin_call(
      api->pointnet_save(net.get(), (dir.path() / vantorel::ml::kPointNetCheckpoint).c_str(), mu.data(), sd.data(), 1, &err),
      err);
  const Joint joint;
  benchmark::DoNotOptimize(vantorel::ml::pointnet_available(dir.path()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(vantorel::ml::predict_joint_pointnet(joint.parent, joint.child, Vec3::Zero(), dir.path()));
  }
}
BENCHMARK(BM_PointNetPredictJoint)->Unit(benchmark::kMillisecond);

// Process start as a user sees it, without the plugin (the trainer's --help
// never opens it) and with it (a missing table is reported after the plugin,
// and with it libtorch, has been loaded).
void run_trainer(benchmark::State& state, std::vector<std::string> args) {
  const std::string program = (fs::path(VANTOREL_CLI_PATH).parent_path() / "vantorel-train-pointnet").string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start vantorel-train-pointnet");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_StartupWithoutTensorPlugin(benchmark::State& state) { run_trainer(state, {"--help"}); }
BENCHMARK(BM_StartupWithoutTensorPlugin)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartupWithTensorPlugin(benchmark::State& state) {
  run_trainer(state, {"--npz", "/nonexistent/pointclouds.npz", "--out", "/nonexistent"});
}
BENCHMARK(BM_StartupWithTensorPlugin)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
