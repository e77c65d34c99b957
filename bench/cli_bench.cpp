#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "vantorel/cli/parser.h"
#include "vantorel/mesh/reader_worker.h"

extern char** environ;

namespace {

// Wall time of `orvanel-urdf --version` as a user sees it: process start,
// loading the library and the CAD kernel's libraries, parsing, exit.
void BM_VersionStartup(benchmark::State& state) {
  const char* argv[] = {VANTOREL_CLI_PATH, "--version", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("cannot start orvanel-urdf");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_VersionStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

// Wall time of a reader worker's start as a read of a plain GLB pays it:
// process start and loading its libraries (neither Assimp nor the CAD
// kernel, whose modules it opens on its first other scene and its first
// STEP request), then exit at its closed socket.
void BM_ReaderWorkerStartup(benchmark::State& state) {
  const std::string worker = vantorel::mesh::reader_worker_path().string();
  const char* argv[] = {worker.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 3, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("cannot start the reader worker");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_ReaderWorkerStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

// Building the 38-subcommand parser and parsing a full convert command line.
void BM_ParseConvertCommandLine(benchmark::State& state) {
  const std::vector<std::string> argv = {"convert", "arm.step", "-o", "out/arm", "--collision", "coacd",
                                         "--max-pi", "16", "--sdf", "--mjcf", "--class", "robot arm",
                                         "--threshold", "0.1", "--static-base=true"};
  for (auto _ : state) {
    const auto spec = vantorel::cli::build_parser();
    benchmark::DoNotOptimize(vantorel::cli::parse_command_line(spec, argv));
  }
}
BENCHMARK(BM_ParseConvertCommandLine)->Unit(benchmark::kMicrosecond);

}  // namespace
