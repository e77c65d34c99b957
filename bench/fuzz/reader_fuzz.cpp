// reader_fuzz: mutates the Assimp and OpenCASCADE sample files and drives
// each mutant through load_assembly and infer_joints, counting how each one
// ends. Not a test (it takes minutes and depends on installed samples):
//
//   build/bench/reader_fuzz [mutants=3000] [seed=1] [per-file seconds=20]
//
// With 0 mutants it ends at once: the start-up benchmark times it as a
// program that links libvantorel.
//
// The process itself must survive every mutant: a crash or hang of the
// reader shows up as a clean error with its status, never as the end of this
// program. Parts that come back are checked for the silent faults
// (non-finite vertices, no area, face indices out of range).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "vantorel/ingest/loader.h"
#include "vantorel/joints/inference.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/util/env.h"
#include "mutate.h"

namespace fs = std::filesystem;
using namespace vantorel;

namespace {

const std::vector<std::string> kMeshSuffixes = {".stl", ".obj", ".ply", ".off", ".glb", ".gltf", ".dae", ".3mf"};
const std::vector<std::string> kCadSuffixes = {".step", ".stp", ".iges", ".igs"};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::vector<fs::path> seeds(const fs::path& root, const std::vector<std::string>& suffixes, std::uintmax_t max_size) {
  std::vector<fs::path> out;
  if (!fs::is_directory(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.file_size() > max_size) continue;
    const std::string suffix = lower(entry.path().extension().string());
    if (std::find(suffixes.begin(), suffixes.end(), suffix) != suffixes.end()) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string outcome_of(const std::string& message) {
  for (const char* status : {"crashed", "timed out", "exceeded the memory limit", "exited with code",
                             "could not be started", "malformed reply"}) {
    if (message.find(status) != std::string::npos) return std::string("worker ") + status;
  }
  return "";
}

// A part the loader should never hand over.
bool silently_bad(const models::AssemblyPart& part) {
  const auto& m = part.mesh;
  if (!m.vertices.allFinite() || !m.faces || m.faces->rows() == 0) return true;
  if ((m.faces->array() < 0).any() || (m.faces->array() >= m.vertices.rows()).any()) return true;
  return !(mesh::area(mesh::TriMesh{m.vertices, *m.faces}) > 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int mutants = argc > 1 ? std::stoi(argv[1]) : 3000;
  // Asked for nothing, it only starts and ends (the start-up benchmark).
  if (mutants == 0) return 0;
  const std::uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 1;
  const std::string seconds = argc > 3 ? argv[3] : "20";
  util::set_env("VANTOREL_READER_TIMEOUT_S", seconds);
  util::set_env("VANTOREL_NO_MONOSEG", "1");

  std::vector<fs::path> files = seeds("/usr/share/assimp/models", kMeshSuffixes, 256 << 10);
  const std::vector<fs::path> cad = seeds("/usr/share/opencascade/data", kCadSuffixes, 2 << 20);
  const std::size_t mesh_seeds = files.size();
  files.insert(files.end(), cad.begin(), cad.end());
  if (files.empty()) {
    std::fprintf(stderr, "no sample files (install assimp-testmodels and occt-misc)\n");
    return 1;
  }
  std::printf("%zu mesh and %zu CAD seed files\n", mesh_seeds, cad.size());

  const fs::path dir = fs::temp_directory_path() / ("reader_fuzz_" + std::to_string(seed));
  fs::create_directories(dir);
  std::mt19937_64 rng(seed);
  std::map<std::string, int> counts;
  std::map<std::string, std::string> examples;  // the first message of each outcome
  double slowest = 0.0;
  for (int i = 0; i < mutants; ++i) {
    // Every fifth mutant comes from a CAD sample, the rest from mesh samples.
    const bool from_cad = !cad.empty() && i % 5 == 4;
    const std::size_t index = from_cad ? mesh_seeds + rng() % cad.size() : rng() % std::max<std::size_t>(1, mesh_seeds);
    const fs::path& source = files[index];
    const fs::path target = dir / ("m" + std::to_string(i) + lower(source.extension().string()));
    {
      std::ofstream out(target, std::ios::binary);
      const std::string mutant = fuzz::mutate(read_file(source), rng);
      out.write(mutant.data(), static_cast<std::streamsize>(mutant.size()));
    }
    const auto start = std::chrono::steady_clock::now();
    std::string outcome;
    std::string message;
    try {
      std::vector<Json> dropped;
      std::vector<models::AssemblyPart> parts = ingest::load_assembly(target, true, &dropped);
      const bool bad = std::any_of(parts.begin(), parts.end(), silently_bad);
      joints::infer_joints(parts);
      outcome = bad ? "parts, one silently bad" : "parts";
    } catch (const ingest::IngestError& e) {
      message = e.what();
      outcome = outcome_of(message);
      if (outcome.empty()) outcome = "IngestError";
    } catch (const mesh::MeshError& e) {
      message = e.what();
      outcome = outcome_of(message);
      if (outcome.empty()) outcome = "MeshError";
    } catch (const std::exception& e) {
      message = e.what();
      outcome = outcome_of(message);
      if (outcome.empty()) outcome = std::string("other error");
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    slowest = std::max(slowest, took);
    const std::string key = (from_cad ? "cad: " : "mesh: ") + outcome;
    ++counts[key];
    examples.try_emplace(key, message.substr(0, 160));
    fs::remove(target);
    if ((i + 1) % 250 == 0) std::fprintf(stderr, "%d mutants\n", i + 1);
  }
  fs::remove_all(dir);
  std::printf("%d mutants (seed %llu), slowest load %.1f s; the calling process survived all of them\n", mutants,
              static_cast<unsigned long long>(seed), slowest);
  for (const auto& [outcome, count] : counts) {
    std::printf("  %-40s %5d  %s\n", outcome.c_str(), count, examples[outcome].c_str());
  }
  return 0;
}
