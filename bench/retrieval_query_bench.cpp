// The retrieval queries: the nearest robots, the warm start and the
// candidate query, on the real indexes (the shipped robot index; the file
// index built over the shared robots in a temporary checkout, registered
// only when the shared data is there) and on synthetic 100,000-row indexes
// made of the real rows perturbed (tokens suffixed, counts and spans
// shifted by a seeded draw). The load benchmarks read a fresh file each
// time (two copies in turn, so the memo reloads) and report the resident
// memory the loaded index adds over a process holding the real one.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/dataset/catalog.h"
#include "vantorel/retrieval/build_file_index.h"
#include "vantorel/retrieval/nearest.h"
#include "vantorel/retrieval/query.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

constexpr std::size_t kSyntheticRows = 100000;

// Resident memory in bytes, from /proc/self/statm.
double resident_bytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * 4096.0;
}

// `rows` real rows grown to `n` by perturbed copies.
Json perturbed(const Json& rows, std::size_t n) {
  std::mt19937 gen(20261219);
  std::uniform_int_distribution<int> shift(-1, 1);
  std::uniform_real_distribution<double> span(0.8, 1.2);
  Json out = Json::array();
  for (std::size_t i = 0; i < n; ++i) {
    Json r = rows.at(i % rows.size());
    const std::string suffix = std::to_string(i / rows.size());
    if (r.contains("tokens")) {
      for (Json& t : r["tokens"]) t = t.get<std::string>() + (shift(gen) == 0 ? "" : suffix);
    }
    if (r.contains("dof") && r["dof"].is_object()) {
      for (auto& [key, value] : r["dof"].items()) {
        if (value.is_number_integer()) value = std::max(0, value.get<int>() + shift(gen));
      }
    }
    if (r.contains("rev_span_median") && r["rev_span_median"].is_number()) {
      r["rev_span_median"] = util::py_round(r["rev_span_median"].get<double>() * span(gen), 4);
    }
    if (r.contains("path") && r["path"].is_string()) r["path"] = r["path"].get<std::string>() + "." + suffix;
    out.push_back(std::move(r));
  }
  return out;
}

struct Indexes {
  test_support::TempDir tmp;
  fs::path robots_real, robots_big[2], files_real, files_big[2];
};

void write_index(const fs::path& file, const Json& rows) {
  util::write_text_file(file, util::json_dumps(Json{{"version", 1}, {"n_robots", rows.size()}, {"robots", rows}}));
}

std::shared_ptr<Indexes> make_indexes(const fs::path& shared) {
  auto ix = std::make_shared<Indexes>();
  const fs::path root = ix->tmp.path();
  ix->robots_real = retrieval::default_robot_index_path();
  const Json robot_rows = util::json_loads(util::read_text_file(ix->robots_real)).at("robots");
  for (const int i : {0, 1}) {
    ix->robots_big[i] = root / ("robots_big" + std::to_string(i) + ".json");
    write_index(ix->robots_big[i], perturbed(robot_rows, kSyntheticRows));
  }
  fs::create_directories(root / "datasets");
  fs::create_directory_symlink(shared / "robots", root / "datasets" / "robots");
  fs::create_directory_symlink(shared / "corpus", root / "datasets" / "corpus");
  {
    // Roots relative to the checkout, as `make` passes them, so that rows
    // carry checkout paths (an absolute row path is never a candidate).
    const test_support::ScopedCwd cwd(root);
    dataset::build_catalog({"datasets/robots", "datasets/corpus"}, "out/dataset_catalog");
  }
  std::ostringstream log;
  const Json file_index = retrieval::build_file_index(root / "out" / "dataset_catalog" / "catalog.json", root, log);
  ix->files_real = root / "urdf_index.json";
  write_index(ix->files_real, file_index.at("robots"));
  for (const int i : {0, 1}) {
    ix->files_big[i] = root / ("files_big" + std::to_string(i) + ".json");
    write_index(ix->files_big[i], perturbed(file_index.at("robots"), kSyntheticRows));
  }
  return ix;
}

models::AssemblyPart part(const std::string& name) {
  models::AssemblyPart p;
  p.mesh.name = name;
  return p;
}

models::JointPrediction joint(const std::string& child, models::JointKind kind) {
  models::JointPrediction j;
  j.child = child;
  j.kind = kind;
  return j;
}

void register_retrieval_query_benchmarks() {
  const auto shared = test_support::shared_data_dir();
  if (!shared || !fs::is_directory(*shared / "corpus")) return;
  if (!fs::is_regular_file(retrieval::default_robot_index_path())) return;
  static std::shared_ptr<Indexes> indexes;
  const auto get = [shared] {
    if (!indexes) indexes = make_indexes(*shared);
    return indexes;
  };
  using State = ::benchmark::State;
  // A six-hinge arm with a gripper, as a conversion would describe it.
  const Json arm_query = {{"robot_class", "arm"},
                          {"dof", {{"movable", 7}, {"revolute", 6}, {"prismatic", 1}, {"continuous", 0}}},
                          {"type_hist", {{"revolute", 6}, {"prismatic", 1}, {"fixed", 2}}},
                          {"tokens", {"base", "shoulder", "elbow", "wrist", "gripper", "finger"}}};
  for (const bool big : {false, true}) {
    const std::string size = big ? "100000" : "real";
    ::benchmark::RegisterBenchmark(("NearestRobots/" + size).c_str(), [get, big, arm_query](State& state) {
      const auto ix = get();
      const auto index = retrieval::load_index((big ? ix->robots_big[0] : ix->robots_real).string());
      for (auto _ : state) ::benchmark::DoNotOptimize(retrieval::nearest_robots(arm_query, 5, index.get()));
      state.counters["rows"] = static_cast<double>(index->rows.size());
    })->Unit(big ? ::benchmark::kMillisecond : ::benchmark::kMicrosecond);
    ::benchmark::RegisterBenchmark(("WarmStart/" + size).c_str(), [get, big](State& state) {
      const auto ix = get();
      const auto index = retrieval::load_index((big ? ix->robots_big[0] : ix->robots_real).string());
      using models::JointKind;
      const std::vector<models::AssemblyPart> parts = {part("Base"), part("Shoulder"), part("Elbow"), part("Wrist")};
      const std::vector<models::JointPrediction> joints = {joint("Shoulder", JointKind::REVOLUTE),
                                                           joint("Elbow", JointKind::REVOLUTE),
                                                           joint("Wrist", JointKind::REVOLUTE)};
      for (auto _ : state) ::benchmark::DoNotOptimize(retrieval::warm_start(parts, joints, 3, index.get()));
    })->Unit(big ? ::benchmark::kMillisecond : ::benchmark::kMicrosecond);
    ::benchmark::RegisterBenchmark(("RetrieveCandidates/" + size).c_str(), [get, big](State& state) {
      const auto ix = get();
      const auto index = retrieval::load_file_index((big ? ix->files_big[0] : ix->files_real).string());
      const Json dims = {{"length_m", 0.6}, {"width_m", 0.4}, {"height_m", 0.3}};
      retrieval::CandidateOptions options{.k = 5, .index = index.get(), .repo_root = ix->tmp.path()};
      std::size_t returned = 0;
      for (auto _ : state) {
        returned = retrieval::retrieve_candidates("quadruped", "legged", dims, {"anymal"}, options).size();
        ::benchmark::DoNotOptimize(returned);
      }
      state.counters["rows"] = static_cast<double>(index->rows.size());
      state.counters["returned"] = static_cast<double>(returned);
    })->Unit(big ? ::benchmark::kMillisecond : ::benchmark::kMicrosecond);
  }
  // Loads alternate between two copies so that every one reads its file.
  for (const bool robots : {true, false}) {
    ::benchmark::RegisterBenchmark(robots ? "LoadRobotIndex/100000" : "LoadFileIndex/100000", [get, robots](State& state) {
      const auto ix = get();
      int turn = 0;
      double added = 0.0;
      for (auto _ : state) {
        const fs::path file = robots ? ix->robots_big[turn] : ix->files_big[turn];
        turn ^= 1;
        // The memo's big index dropped for a small one, its pages returned.
        state.PauseTiming();
        if (robots) {
          retrieval::load_index(ix->robots_real.string());
        } else {
          retrieval::load_file_index(ix->files_real.string());
        }
        ::malloc_trim(0);
        const double before = resident_bytes();
        state.ResumeTiming();
        if (robots) {
          ::benchmark::DoNotOptimize(retrieval::load_index(file.string())->rows.size());
        } else {
          ::benchmark::DoNotOptimize(retrieval::load_file_index(file.string())->rows.size());
        }
        added = std::max(added, resident_bytes() - before);
      }
      state.counters["resident_added_MB"] = added / 1e6;
    })->Unit(::benchmark::kMillisecond)->Iterations(4);
  }
}

const bool registered = (register_retrieval_query_benchmarks(), true);

}  // namespace
