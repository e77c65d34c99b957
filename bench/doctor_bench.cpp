// The URDF doctor's audit and repairs over a generated 1000-link tree: a
// binary tree of links with box visuals and collisions, every tenth link
// carrying only a mesh visual (the same file), which gets a hull and an
// inertial from it; joints with inverted limits, zero efforts and no
// dynamics; no ros2_control block. The tree is parsed outside the timing.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "vantorel/mesh/scene_io.h"
#include "vantorel/ros2/doctor/audit.h"
#include "vantorel/ros2/doctor/repair.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/element_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

constexpr int kLinks = 1000;

mesh::TriMesh unit_box() {
  mesh::TriMesh m;
  m.vertices.resize(8, 3);
  for (int i = 0; i < 8; ++i) m.vertices.row(i) << (i & 1 ? 0.05 : -0.05), (i & 2 ? 0.05 : -0.05), (i & 4 ? 0.1 : -0.1);
  m.faces.resize(12, 3);
  m.faces << 0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5;
  return m;
}

std::string generated_tree() {
  std::string text = "<robot name='tree'>";
  const std::string box = "<geometry><box size='0.1 0.1 0.2'/></geometry>";
  for (int i = 0; i < kLinks; ++i) {
    const std::string name = "link_" + std::to_string(i);
    if (i % 10 == 5) {
      text += "<link name='" + name + "'><visual><geometry><mesh filename='meshes/part.stl'/></geometry></visual></link>";
    } else {
      text += "<link name='" + name + "'><visual>" + box + "</visual><collision>" + box +
              "</collision><inertial><mass value='1'/><inertia ixx='0.004' ixy='0' ixz='0' iyy='0.004' iyz='0' "
              "izz='0.002'/></inertial></link>";
    }
    if (i == 0) continue;
    text += "<joint name='j_" + std::to_string(i) + "' type='revolute'><parent link='link_" + std::to_string((i - 1) / 2) +
            "'/><child link='" + name + "'/><origin xyz='0 0 0.2'/><axis xyz='0 1 0'/>" +
            (i % 3 == 0 ? "<limit lower='1' upper='-1' effort='0' velocity='0'/>"
                        : "<limit lower='-1' upper='1' effort='5' velocity='1'/>") +
            "</joint>";
  }
  return text + "</robot>";
}

void DoctorAuditAndRepair1000Links(benchmark::State& state) {
  const fs::path dir = util::make_temp_folder("vantorel-doctor-bench-");
  fs::create_directories(dir / "in/meshes");
  mesh::export_stl(unit_box(), dir / "in/meshes/part.stl");
  const std::string text = generated_tree();
  const corpus::MeshResolver resolver(dir / "in");
  std::size_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    xml::Element root = xml::parse(text);
    fs::remove_all(dir / "out");
    state.ResumeTiming();
    const std::vector<ros2::doctor::Finding> findings = ros2::doctor::audit_urdf(root, resolver);
    entries = ros2::doctor::repair_urdf(root, findings, resolver, {.mesh_dir = dir / "out" / "tree_doctor_meshes"}).size();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["log_entries"] = static_cast<double>(entries);
  fs::remove_all(dir);
}
BENCHMARK(DoctorAuditAndRepair1000Links)->Unit(benchmark::kMillisecond);

}  // namespace
