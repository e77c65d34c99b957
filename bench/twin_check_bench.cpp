// The twin check on a long joint-state log of a 30-joint arm at 100 Hz, in
// every format the log readers take: six minutes (36,000 samples) and one
// hour (360,000). Each log is written once per process (JSON lines, CSV,
// rosbag2 SQLite through SQLite, MCAP plain/zstd/lz4 by the test writer, ROS 1
// bags by Debian's python3-rosbag), then checked whole per iteration.
// Counters: samples per second, the log's size in MB, and how far the
// process's resident peak rose above its resident size during the check, in
// MB (mapped bag pages count while they are mapped).
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>

#include "test_support/test_support.h"
#include "vantorel/fleet/bag_fixtures_test.h"
#include "vantorel/fleet/telemetry.h"

namespace {

namespace fs = std::filesystem;
namespace fl = vantorel::fleet;
namespace bf = vantorel::fleet::bag_fixtures;

constexpr int kJoints = 30;

vantorel::test_support::TempDir& folder() {
  static vantorel::test_support::TempDir dir;
  return dir;
}

std::vector<std::string> joint_names() {
  std::vector<std::string> names;
  for (int j = 0; j < kJoints; ++j) names.push_back("arm_joint_" + std::to_string(j));
  return names;
}

fs::path arm_urdf() {
  const fs::path path = folder().path() / "arm30.urdf";
  if (fs::exists(path)) return path;
  std::string urdf = "<robot name=\"arm30\"><link name=\"l0\"/>";
  for (int j = 0; j < kJoints; ++j) {
    const std::string n = std::to_string(j), c = std::to_string(j + 1);
    urdf += "<link name=\"l" + c + "\"/><joint name=\"arm_joint_" + n + "\" type=\"revolute\"><parent link=\"l" + n +
            "\"/><child link=\"l" + c + "\"/><axis xyz=\"0 0 1\"/><limit lower=\"-2\" upper=\"2\" effort=\"1\" " +
            "velocity=\"1\"/></joint>";
  }
  std::ofstream(path) << urdf << "</robot>";
  return path;
}

// The log of `samples` samples in `format`, written on first use.
fs::path log_file(const bf::LogFormat& format, std::int64_t samples) {
  static std::map<std::pair<std::string, std::int64_t>, fs::path> written;
  const auto key = std::make_pair(std::string(format.label), samples);
  if (const auto it = written.find(key); it != written.end()) return it->second;
  const fs::path dir = folder().path() / std::to_string(samples);
  fs::create_directories(dir);
  const std::vector<std::string> names = joint_names();
  const std::vector<bf::BagMessage> messages =
      bf::sine_sweeps(names, std::vector<double>(kJoints, -1.5), std::vector<double>(kJoints, 1.5),
                      static_cast<double>(samples) / 100.0, 100);
  const fs::path path = dir / format.file;
  format.write(path, messages);
  return written[key] = path;
}

// "VmRSS" (resident now) or "VmHWM" (the peak since the last reset).
double status_mb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0.0;
}

// Starts a new resident peak (Linux: "5" into clear_refs).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_TwinCheckLog(benchmark::State& state, const bf::LogFormat* format) {
  const std::int64_t samples = state.range(0);
  const fs::path log = log_file(*format, samples);
  const fs::path urdf = arm_urdf();
  double growth = 0.0;
  for (auto _ : state) {
    reset_peak();
    const double before = status_mb("VmRSS");
    const fl::TwinCheckReport report = fl::check_twin(urdf, log);
    growth = std::max(growth, status_mb("VmHWM") - before);
    if (report.traces.size() != kJoints || report.traces.front().samples != samples) {
      state.SkipWithError("the check did not see every sample");
      return;
    }
    benchmark::DoNotOptimize(report);
  }
  state.counters["samples_per_s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["log_MB"] = static_cast<double>(fs::file_size(log)) / 1e6;
  state.counters["peak_rss_growth_MB"] = growth;
}

const bool registered = [] {
  for (const bf::LogFormat& f : bf::log_formats()) {
    benchmark::RegisterBenchmark((std::string("BM_TwinCheckLog/") + f.label).c_str(), BM_TwinCheckLog, &f)
        ->Arg(36000)
        ->Arg(360000)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  return true;
}();

}  // namespace
