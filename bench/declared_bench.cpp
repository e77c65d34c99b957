// The declared-kinematics readers on one million triangles: our 3D XML
// reader on one file of 1M triangles in millimetres, the SolidWorks package
// loader on eight links of 125k triangles each in 3D XML (read, welded,
// scaled and placed), and the contract loader on the same eight links as
// binary STL placed by their transforms.

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "shapes.h"
#include "test_support/test_support.h"
#include "test_support/threedxml_fixtures.h"
#include "vantorel/ingest/contract.h"
#include "vantorel/ingest/sw_graph.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/mesh/threedxml.h"

namespace {

namespace fs = std::filesystem;
using vantorel::mesh::TriMesh;
using vantorel::models::Vec3;

constexpr int kLinks = 8;

// The inputs, written once per run.
struct Inputs {
  vantorel::test_support::TempDir dir;
  fs::path one_file;  // 1M triangles, one part
  fs::path package;
  fs::path contract;

  Inputs() {
    // 12 * 289^2 = 1,002,252 triangles, a 1000 mm cube.
    one_file = dir.path() / "million.3dxml";
    vantorel::test_support::write_mesh_3dxml(one_file, bench_shapes::grid_cube(Vec3::Zero(), 289, 289, 1000.0));

    // Eight links of 12 * 102^2 = 124,848 triangles: a chain of cubes 0.2 m apart.
    package = dir.path() / "chain";
    fs::create_directories(package / "urdf");
    const TriMesh link_mm = bench_shapes::grid_cube(Vec3::Zero(), 102, 102, 100.0);
    TriMesh link_m = link_mm;
    link_m.vertices *= 0.001;
    std::string urdf = "<robot name='chain'>";
    std::string parts;
    std::string joints;
    for (int i = 0; i < kLinks; ++i) {
      const std::string name = "link" + std::to_string(i);
      vantorel::test_support::write_mesh_3dxml(package / "meshes" / (name + ".3dxml"), link_mm);
      vantorel::mesh::export_stl(link_m, dir.path() / (name + ".stl"));
      urdf += "<link name='" + name + "'><visual><geometry><mesh filename='package://chain/meshes/" + name +
              ".3dxml'/></geometry></visual></link>";
      parts += std::string(i ? "," : "") + R"({"name": ")" + name + R"(", "mesh": ")" + name +
               R"(.stl", "transform": [1,0,0,0, 0,1,0,0, 0,0,1,)" + std::to_string(0.2 * i) + ", 0,0,0,1]}";
      if (i == 0) continue;
      const std::string parent = "link" + std::to_string(i - 1);
      urdf += "<joint name='j" + std::to_string(i) + "' type='revolute'><parent link='" + parent + "'/><child link='" +
              name + "'/><origin xyz='0 0 0.2'/><axis xyz='0 1 0'/><limit lower='-1' upper='1' effort='1' "
              "velocity='1'/></joint>";
      joints += std::string(i > 1 ? "," : "") + R"({"parent": ")" + parent + R"(", "child": ")" + name +
                R"(", "type": "revolute", "axis": [0, 1, 0], "origin": [0, 0, )" + std::to_string(0.2 * i) + "]}";
    }
    std::ofstream(package / "urdf/chain.urdf") << urdf << "</robot>";
    contract = dir.path() / "assembly.json";
    std::ofstream(contract) << R"({"schema": "vantorel.assembly/1", "parts": [)" << parts << R"(], "joints": [)"
                            << joints << "]}";
  }
};

const Inputs& inputs() {
  static const Inputs made;
  return made;
}

void BM_Read3dxmlMillionTriangles(benchmark::State& state) {
  const fs::path& file = inputs().one_file;
  std::int64_t faces = 0;
  for (auto _ : state) {
    const TriMesh mesh = vantorel::mesh::read_3dxml(file);
    faces = mesh.faces.rows();
    benchmark::DoNotOptimize(mesh.vertices.data());
  }
  state.counters["triangles"] = static_cast<double>(faces);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
}
BENCHMARK(BM_Read3dxmlMillionTriangles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadSwPackageMillionTriangles(benchmark::State& state) {
  const fs::path& package = inputs().package;
  std::size_t joints = 0;
  for (auto _ : state) {
    const vantorel::ingest::SwPackage loaded = vantorel::ingest::load_sw_package(package);
    joints = loaded.joints.size();
    benchmark::DoNotOptimize(loaded.parts.data());
  }
  state.counters["links"] = kLinks;
  state.counters["joints"] = static_cast<double>(joints);
}
BENCHMARK(BM_LoadSwPackageMillionTriangles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadContractMillionTriangles(benchmark::State& state) {
  const fs::path& contract = inputs().contract;
  std::size_t joints = 0;
  for (auto _ : state) {
    const vantorel::ingest::Contract loaded = vantorel::ingest::load_contract(contract);
    joints = loaded.joints.size();
    benchmark::DoNotOptimize(loaded.parts.data());
  }
  state.counters["parts"] = kLinks;
  state.counters["joints"] = static_cast<double>(joints);
}
BENCHMARK(BM_LoadContractMillionTriangles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
