// Packing a conversion's deliverables: a URDF, a provenance manifest and a
// mesh folder of 40 binary STL files of 25,000 triangles each (about 50 MB),
// deflated into the package ZIP; "Small" is the same with 40 meshes of 50
// triangles (about 100 kB, as the bundled sample's package), where setting
// up each member costs more than deflating it. "bytes_per_second" counts the
// input bytes.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "vantorel/mesh/scene_io.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/finish/package_zip.h"
#include "vantorel/util/parallel.h"

namespace {

namespace fs = std::filesystem;

// A wavy sheet of `rows` x `cols` quads: mesh-like bytes, not a constant run.
vantorel::mesh::TriMesh sheet(int rows, int cols, double phase) {
  vantorel::mesh::TriMesh m;
  m.vertices.resize((rows + 1) * (cols + 1), 3);
  for (int r = 0; r <= rows; ++r) {
    for (int c = 0; c <= cols; ++c) {
      m.vertices.row(r * (cols + 1) + c) << c * 1e-3, r * 1e-3, 1e-3 * std::sin(phase + 0.37 * r + 0.11 * c);
    }
  }
  m.faces.resize(2 * rows * cols, 3);
  for (int r = 0, f = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const int a = r * (cols + 1) + c, b = a + 1, d = a + cols + 1, e = d + 1;
      m.faces.row(f++) << a, b, e;
      m.faces.row(f++) << a, e, d;
    }
  }
  return m;
}

void write_package(benchmark::State& state, int rows, int cols) {
  const fs::path out = fs::temp_directory_path() / ("vantorel_zip_bench_" + std::to_string(::getpid()));
  fs::create_directories(out / "meshes" / "bot");
  std::ofstream(out / "bot.provenance.json") << "{}";
  // The package holds only the meshes its URDF names.
  std::string urdf = "<robot name=\"bot\">";
  std::uintmax_t bytes = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "link" + std::to_string(i) + "_visual.stl";
    vantorel::mesh::export_stl(sheet(rows, cols, i), out / "meshes" / "bot" / name);
    bytes += fs::file_size(out / "meshes" / "bot" / name);
    urdf += "<link name=\"link" + std::to_string(i) + "\"><visual><geometry><mesh filename=\"meshes/bot/" + name +
            "\"/></geometry></visual></link>";
  }
  std::ofstream(out / "bot.urdf") << urdf << "</robot>";
  std::optional<vantorel::util::ConcurrencyLimit> limit;
  if (state.range(0) > 0) limit.emplace(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(vantorel::finish::write_package_zip(out, out / "bot.urdf", "bot",
                                                                 vantorel::finish::referenced_mesh_files(out, out / "bot.urdf", "bot")));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["zip_MB"] = static_cast<double>(fs::file_size(out / "bot.zip")) / 1e6;
  fs::remove_all(out);
}
// The package of a robot of thousands of small parts: 4,000 tiny meshes
// between a URDF of some 10 MB at the front and, at the back, its copies in
// the description and MoveIt folders beside the MoveIt configuration's own
// large files (its semantic description and joint limits, as for 8,000
// separate parts), whose deflating is most of the work.
void BM_WriteManyPartPackageZip(benchmark::State& state) {
  const fs::path out = fs::temp_directory_path() / ("vantorel_zip_bench_many_" + std::to_string(::getpid()));
  fs::create_directories(out / "meshes" / "bot");
  std::ofstream(out / "bot.provenance.json") << "{}";
  std::string urdf = "<robot name=\"bot\">";
  for (int i = 0; i < 4000; ++i) {
    const std::string name = "link" + std::to_string(i) + "_visual.stl";
    vantorel::mesh::export_stl(sheet(2, 2, i), out / "meshes" / "bot" / name);
    urdf += "<link name=\"link" + std::to_string(i) + "\"><visual><geometry><mesh filename=\"meshes/bot/" + name +
            "\"/></geometry></visual><inertial><mass value=\"" + std::to_string(0.1 + i * 1e-4) +
            "\"/><inertia ixx=\"" + std::to_string(1e-5 * i) + "\" iyy=\"1e-5\" izz=\"1e-5\" ixy=\"0\" ixz=\"0\" "
            "iyz=\"0\"/></inertial></link>";
  }
  // Filled out with elements of varied numbers, which deflate as slowly as
  // a real description's (a repeated comment would deflate many times
  // faster).
  const auto padded = [](std::string text, std::size_t bytes) {
    for (std::uint64_t i = 0; text.size() < bytes; ++i) {
      const std::uint64_t h = (i + 1) * 0x9e3779b97f4a7c15ULL;
      text += "<joint name=\"j" + std::to_string(i) + "\" type=\"fixed\"><origin xyz=\"" +
              std::to_string(static_cast<double>(h % 100003) * 1e-5) + " " +
              std::to_string(static_cast<double>((h >> 20) % 100019) * 1e-5) + " " +
              std::to_string(static_cast<double>((h >> 40) % 100043) * 1e-5) + "\"/></joint>\n";
    }
    return text;
  };
  urdf = padded(std::move(urdf), std::size_t{10} << 20) + "</robot>";
  std::ofstream(out / "bot.urdf") << urdf;
  for (const char* copy : {"bot_description/urdf/bot.urdf", "bot_moveit_config/config/bot.urdf"}) {
    fs::create_directories((out / copy).parent_path());
    std::ofstream(out / copy) << urdf;
  }
  std::ofstream(out / "bot_moveit_config/config/bot.srdf") << padded("<robot name=\"bot\">", std::size_t{3} << 20);
  std::ofstream(out / "bot_moveit_config/config/joint_limits.yaml") << padded("joint_limits:\n", std::size_t{2} << 20);
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (e.is_regular_file()) bytes += e.file_size();
  }
  const auto meshes = vantorel::finish::referenced_mesh_files(out, out / "bot.urdf", "bot");
  for (auto _ : state) {
    benchmark::DoNotOptimize(vantorel::finish::write_package_zip(out, out / "bot.urdf", "bot", meshes));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["zip_MB"] = static_cast<double>(fs::file_size(out / "bot.zip")) / 1e6;
  fs::remove_all(out);
}
void BM_WritePackageZip(benchmark::State& state) { write_package(state, 125, 100); }
void BM_WriteSmallPackageZip(benchmark::State& state) { write_package(state, 5, 5); }
// Argument: the thread cap (0: every core); members are deflated on the
// shared pool and written in order.
BENCHMARK(BM_WritePackageZip)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WriteSmallPackageZip)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteManyPartPackageZip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
