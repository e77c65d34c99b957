// The humanoid performance package on large inputs: the rest-pose ground
// lift over a foot mesh of one million triangles (binary STL, read and
// measured), and the whole package of a 2,000-joint body (URDF analysis,
// pinning, the ros2_control block, controllers, players) with no meshes.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "test_support/test_support.h"
#include "vantorel/export/humanoid/base.h"
#include "vantorel/export/humanoid/gazebo.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/element_tree.h"

namespace {

namespace fs = std::filesystem;
namespace exporters = vantorel::exporters;

// A strip of `triangles` triangles zig-zagging down to z = -1.
vantorel::mesh::TriMesh strip(int triangles) {
  vantorel::mesh::TriMesh m;
  m.vertices.resize(triangles + 2, 3);
  m.faces.resize(triangles, 3);
  for (int i = 0; i < triangles + 2; ++i) {
    m.vertices.row(i) << (i % 2) * 0.1, i * 1e-6, -static_cast<double>(i) / (triangles + 1);
  }
  for (int i = 0; i < triangles; ++i) m.faces.row(i) << i, i + 1, i + 2;
  return m;
}

void BM_GroundLiftMillionTriangles(benchmark::State& state) {
  vantorel::test_support::TempDir tmp;
  fs::create_directories(tmp.path() / "meshes");
  vantorel::mesh::export_stl(strip(1000000), tmp.path() / "meshes/foot.stl");
  const vantorel::xml::Element root = vantorel::xml::parse(
      "<robot name=\"r\"><link name=\"pelvis\"/><link name=\"foot\"><collision><geometry>"
      "<mesh filename=\"meshes/foot.stl\"/></geometry></collision></link>"
      "<joint name=\"j_foot\" type=\"fixed\"><parent link=\"pelvis\"/><child link=\"foot\"/>"
      "<origin xyz=\"0 0 -0.5\"/></joint></robot>");
  for (auto _ : state) benchmark::DoNotOptimize(exporters::rest_pose_ground_lift(root, tmp.path()));
  state.counters["triangles"] = 1e6;
}
BENCHMARK(BM_GroundLiftMillionTriangles)->Unit(benchmark::kMillisecond);

void BM_PerformancePackage2000Joints(benchmark::State& state) {
  vantorel::test_support::TempDir tmp;
  std::string urdf = "<robot name=\"big\">\n<link name=\"pelvis\"/>\n";
  std::string parent = "pelvis";
  for (int i = 0; i < 2000; ++i) {
    const std::string link = "l" + std::to_string(i);
    urdf += "<link name=\"" + link + "\"/>\n<joint name=\"j_" + std::string(i % 2 ? "left_" : "right_") + "knee_" +
            std::to_string(i) + "\" type=\"revolute\"><parent link=\"" + parent + "\"/><child link=\"" + link +
            "\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>\n";
    parent = link;
  }
  urdf += "</robot>\n";
  fs::create_directories(tmp.path() / "export");
  vantorel::util::write_text_file(tmp.path() / "export/big.urdf", urdf);
  const std::string driver = state.range(0) ? "gz" : "ros2_control";
  for (auto _ : state) {
    benchmark::DoNotOptimize(exporters::generate_performance_package(tmp.path() / "export", tmp.path() / "out", "",
                                                                     {.driver = driver, .walk = true}));
  }
  state.counters["joints"] = 2001;
  state.SetLabel(driver);
}
BENCHMARK(BM_PerformancePackage2000Joints)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
