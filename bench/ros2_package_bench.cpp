// The description package of a large conversion: a URDF of 2,000 links, each
// with a visual and a collision mesh of one file name in sibling folders
// (4,000 references, 4,000 files of 20 KB in meshes/<robot>/), exported
// with Gazebo control. One export resolves every reference, names and copies
// each file, rewrites the URIs and writes the texts. "files" is the number of
// meshes copied per export.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/export/ros2_package.h"

namespace {

namespace fs = std::filesystem;
namespace exporters = vantorel::exporters;
using vantorel::models::JointKind;
using vantorel::models::JointPrediction;

constexpr int kLinks = 2000;

struct Conversion {
  vantorel::test_support::TempDir dir;
  fs::path urdf;
  std::vector<JointPrediction> joints;
};

const Conversion& conversion() {
  static const Conversion* c = [] {
    auto* out = new Conversion;
    const std::string bytes(20000, 'x');
    std::string text = "<?xml version=\"1.0\"?>\n<robot name=\"big\">\n";
    for (int i = 0; i < kLinks; ++i) {
      const std::string link = "link_" + std::to_string(i);
      for (const char* kind : {"visual", "collision"}) {
        out->dir.write("job/meshes/big/" + std::string(kind) + "/" + link + ".stl", bytes);
      }
      text += "  <link name=\"" + link + "\"><visual><geometry><mesh filename=\"meshes/big/visual/" + link +
              ".stl\"/></geometry></visual><collision><geometry><mesh filename=\"meshes/big/collision/" + link +
              ".stl\"/></geometry></collision></link>\n";
      if (i == 0) continue;
      text += "  <joint name=\"j_" + link + "\" type=\"revolute\"><parent link=\"link_" + std::to_string(i - 1) +
              "\"/><child link=\"" + link + "\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>\n";
      out->joints.push_back({.parent = "link_" + std::to_string(i - 1), .child = link, .kind = JointKind::REVOLUTE});
    }
    out->urdf = out->dir.write("job/big.urdf", text + "</robot>\n");
    return out;
  }();
  return *c;
}

void BM_Ros2PackageExport(benchmark::State& state) {
  const Conversion& c = conversion();
  const fs::path out = c.dir.path() / "out";
  std::size_t files = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    const auto package = exporters::export_ros2_package(out, "big", c.urdf, c.dir.path() / "job/meshes/big", c.joints,
                                                        {}, {.gazebo_control = true});
    files = package.meshes_copied.size();
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_Ros2PackageExport)->Unit(benchmark::kMillisecond);

}  // namespace
