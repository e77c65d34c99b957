// The fleet's readers on wide inputs, each at 100,000 elements: a unit built
// (export off) from a calibration of 100,000 joint entries over a master of
// 1,000 rows, a twin check of a CSV log 100,000 columns wide (ten rows), and
// one of JSON lines naming 100,000 joints a line. Counters are milliseconds
// per run; each must stay far below a second (the work is linear).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "vantorel/design_sync/project.h"
#include "vantorel/fleet/telemetry.h"
#include "vantorel/fleet/twins.h"
#include "vantorel/review/document.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json.h"

namespace {

namespace fs = std::filesystem;
namespace fl = vantorel::fleet;
using Clock = std::chrono::steady_clock;

constexpr int kWide = 100'000;

const fs::path& folder() {
  static const fs::path dir = vantorel::util::make_temp_folder("vantorel_fleet_wide_");
  return dir;
}

fs::path wide_project() {
  const fs::path dir = folder() / "project";
  if (fs::exists(dir)) return dir;
  fs::create_directories(dir);
  vantorel::review::ReviewDocument doc;
  doc.robot_name = "wide";
  doc.record_id = "wide";
  for (int i = 0; i < 1000; ++i) {
    vantorel::review::JointReview row;
    row.parent = i == 0 ? "base" : "l" + std::to_string(i - 1);
    row.child = "l" + std::to_string(i);
    row.kind = "revolute";
    row.axis = std::vector<double>{0, 0, 1};
    row.origin_xyz = {0, 0, 0.1};
    row.origin_rpy = {0, 0, 0};
    row.limits = std::vector<double>{-1, 1};
    doc.joints.push_back(std::move(row));
  }
  vantorel::review::save(doc, dir / "wide.review.json");
  vantorel::design_sync::SyncProject::init(dir, dir / "wide.review.json");
  return dir;
}

fs::path wide_calibration() {
  const fs::path path = folder() / "wide_calibration.json";
  if (fs::exists(path)) return path;
  // Written as text: building a JSON object of this many members key by key is itself quadratic.
  std::string joints;
  for (int i = 0; i < kWide; ++i) joints += (i ? ", \"l" : "\"l") + std::to_string(i) + "\": {\"zero_offset\": 0.001}";
  vantorel::util::write_text_file(path, "{\"unit_id\": \"SN-W\", \"joints\": {" + joints + "}}");
  return path;
}

void BM_UnitCreateWideCalibration(benchmark::State& state) {
  const fs::path dir = wide_project(), calibration = wide_calibration();
  double ms = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const fl::UnitBuild build = fl::build_unit(dir, calibration, {std::nullopt, nullptr, false});
    ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    benchmark::DoNotOptimize(build.applied.size());
  }
  state.counters["ms"] = ms / static_cast<double>(state.iterations());
}

fs::path wide_urdf() {
  const fs::path path = folder() / "twin.urdf";
  if (!fs::exists(path)) vantorel::util::write_text_file(path, "<robot name=\"twin\"><link name=\"base\"/></robot>");
  return path;
}

fs::path wide_log(const std::string& form) {
  const fs::path path = folder() / ("wide." + form);
  if (fs::exists(path)) return path;
  std::string text;
  if (form == "csv") {
    text = "time";
    for (int j = 0; j < kWide; ++j) text += ",j" + std::to_string(j);
    for (int row = 0; row < 10; ++row) {
      text += "\n" + std::to_string(row);
      for (int j = 0; j < kWide; ++j) text += ",0.5";
    }
    text += "\n";
  } else {
    vantorel::Json names = vantorel::Json::array(), positions = vantorel::Json::array();
    for (int j = 0; j < kWide; ++j) {
      names.push_back("j" + std::to_string(j));
      positions.push_back(0.5);
    }
    const std::string line = vantorel::Json{{"name", names}, {"position", positions}}.dump();
    for (int row = 0; row < 10; ++row) text += line + "\n";
  }
  vantorel::util::write_text_file(path, text);
  return path;
}

void BM_TwinCheckWideLog(benchmark::State& state, const std::string& form) {
  const fs::path urdf = wide_urdf(), log = wide_log(form);
  double ms = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const fl::TwinCheckReport report = fl::check_twin(urdf, log);
    ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    benchmark::DoNotOptimize(report.traces.size());
  }
  state.counters["ms"] = ms / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_UnitCreateWideCalibration)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_TwinCheckWideLog, csv, std::string("csv"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_TwinCheckWideLog, jsonl, std::string("jsonl"))->Unit(benchmark::kMillisecond)->Iterations(3);
