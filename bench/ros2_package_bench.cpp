// The description package of a large conversion: a URDF of 1,500 links (15
// of them on hinges, the rest fixed), each with a visual and a collision
// mesh of one file name in sibling folders
// (3,000 references, 3,000 binary STL boxes of 12 triangles in
// meshes/<robot>/), exported with Gazebo control. One export resolves every
// reference, names and copies each file, rewrites the URIs, writes the texts
// and has the physics worker measure the robot's box ("with_box"; "no_box"
// without it). "files" is the number of meshes copied per export.
// "PackagesOfOneRobot" writes the description package and then the MoveIt
// package of the same robot, as a conversion does, both framing their
// cameras on the worker's box: through one memo (arg 1: the robot measured
// once) or each measuring it (arg 0). "measured" counts the measurements
// per pair of exports.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/export/moveit/moveit.h"
#include "vantorel/export/ros2/package.h"
#include "vantorel/util/files.h"
#include "vantorel/mesh/scene_io.h"

namespace {

namespace fs = std::filesystem;
namespace exporters = vantorel::exporters;
using vantorel::models::JointKind;
using vantorel::models::JointPrediction;

constexpr int kLinks = 1500;  // MuJoCo 2.2.2 takes at most 2000 files, the URDF included

struct Conversion {
  vantorel::test_support::TempDir dir;
  fs::path urdf;
  std::vector<JointPrediction> joints;
};

const Conversion& conversion() {
  static const Conversion* c = [] {
    auto* out = new Conversion;
    const std::string bytes = vantorel::mesh::stl_bytes(vantorel::test_support::box_mesh());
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
      // An assembly: every 100th part on a hinge, the rest fixed to the part before.
      const bool hinge = i % 100 == 0;
      text += "  <joint name=\"j_" + link + "\" type=\"" + (hinge ? "revolute" : "fixed") + "\"><parent link=\"link_" +
              std::to_string(i - 1) + "\"/><child link=\"" + link + "\"/><origin xyz=\"0 0 0.01\"/>" +
              (hinge ? "<axis xyz=\"0 0 1\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/>" : "") +
              "</joint>\n";
      out->joints.push_back({.parent = "link_" + std::to_string(i - 1),
                             .child = link,
                             .kind = hinge ? JointKind::REVOLUTE : JointKind::FIXED});
    }
    out->urdf = out->dir.write("job/big.urdf", text + "</robot>\n");
    return out;
  }();
  return *c;
}

void run_export(benchmark::State& state, const exporters::RobotBoxFn& box) {
  const Conversion& c = conversion();
  const fs::path out = c.dir.path() / "out";
  exporters::Ros2PackageOptions options{.gazebo_control = true};
  options.services.robot_box = box;
  std::size_t files = 0;
  bool measured = false;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    const auto package =
        exporters::export_ros2_package(out, "big", c.urdf, c.dir.path() / "job/meshes/big", c.joints, {}, options);
    files = package.meshes_copied.size();
    measured = package.box.has_value();
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["box"] = measured ? 1.0 : 0.0;
}

void BM_Ros2PackageExport_with_box(benchmark::State& state) { run_export(state, exporters::physics_robot_box); }
void BM_Ros2PackageExport_no_box(benchmark::State& state) { run_export(state, exporters::no_robot_box); }
BENCHMARK(BM_Ros2PackageExport_with_box)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ros2PackageExport_no_box)->Unit(benchmark::kMillisecond);

void BM_PackagesOfOneRobot(benchmark::State& state) {
  const Conversion& c = conversion();
  const fs::path out = c.dir.path() / "out";
  const bool shared = state.range(0) == 1;
  int measured = 0;
  const exporters::RobotBoxFn measure = [&measured](const fs::path& urdf) {
    ++measured;
    return exporters::physics_robot_box(urdf);
  };
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    exporters::RobotBoxMemo memo(measure);
    const exporters::RobotBoxFn box = shared ? memo.fn() : measure;
    exporters::Ros2PackageOptions options{.gazebo_control = true};
    options.services.robot_box = box;
    const auto package =
        exporters::export_ros2_package(out, "big", c.urdf, c.dir.path() / "job/meshes/big", c.joints, {}, options);
    benchmark::DoNotOptimize(exporters::export_moveit_config("big", c.joints, out,
                                                             vantorel::util::read_text_file(package.urdf), c.urdf,
                                                             {.robot_box = box}));
  }
  state.counters["measured"] =
      benchmark::Counter(static_cast<double>(measured), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PackagesOfOneRobot)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
