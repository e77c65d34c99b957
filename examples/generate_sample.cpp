// Writes the bundled sample: a small arm with a hinge and a slider, as a STEP
// assembly (names and colours kept) and as a GLB scene with one node per part.
//
//   generate_sample [OUT_DIR]        (default: examples/arm)
//
// base       a 100 x 100 x 30 mm block with a bore of radius 10 mm
// turret     a shaft of radius 9.5 mm turning in that bore (the hinge)
// arm        a 200 mm U-channel sitting on the shaft
// carriage   a 40 x 20 x 10 mm block riding on the channel's floor (the slider)
//
// The STEP file is the geometry's source; the GLB is read back from it, so
// both hold the same shapes (the GLB in metres, as the reader returns them).
// contract/ holds the same parts as one STL each with an assembly.json that
// declares the hinge and the slider (the input of `ingest`).

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <memory>
#include <string>

#include "test_support/step_fixtures.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/mesh/scene_io.h"

namespace {

namespace fs = std::filesystem;
namespace ts = vantorel::test_support;
using Eigen::Vector3d;

ts::FixtureScene arm_scene() {
  auto part = [](const char* name, ts::SolidSpec solid, vantorel::models::Rgba color) {
    return std::make_shared<const ts::FixturePart>(ts::FixturePart{name, std::move(solid), color, 2.7});
  };
  ts::SolidSpec base = ts::box({100, 100, 30});
  base.cuts = {ts::cylinder(10.0, 30.0, {50, 50, 0})};
  const ts::SolidSpec turret = ts::cylinder(9.5, 60.0, {50, 50, 0});
  ts::SolidSpec arm = ts::box({200, 40, 30}, {40, 30, 60});
  arm.cuts = {ts::box({200, 20, 25}, {40, 40, 65})};
  const ts::SolidSpec carriage = ts::box({40, 20, 10}, {120, 40, 65});

  auto assembly = std::make_shared<ts::FixtureAssembly>();
  assembly->name = "sample_arm";
  for (auto p : {part("base", base, ts::kRed), part("turret", turret, ts::kBlue), part("arm", arm, ts::kGreen),
                 part("carriage", carriage, ts::kBlue)}) {
    assembly->components.push_back(ts::FixtureInstance{p});
  }
  ts::FixtureScene scene;
  scene.roots.push_back(std::shared_ptr<const ts::FixtureAssembly>(assembly));
  return scene;
}

// The declared joints of the sample, in metres: the turret turns about the
// bore's axis, the arm is bolted on it, the carriage slides along the arm.
constexpr const char* kContract = R"({
  "schema": "vantorel.assembly/1",
  "units": "m",
  "source": "sample",
  "parts": [
    {"name": "base", "mesh": "base.stl"},
    {"name": "turret", "mesh": "turret.stl"},
    {"name": "arm", "mesh": "arm.stl"},
    {"name": "carriage", "mesh": "carriage.stl"}
  ],
  "joints": [
    {"parent": "base", "child": "turret", "type": "revolute", "axis": [0, 0, 1], "origin": [0.05, 0.05, 0.03],
     "limits": [-3.14159, 3.14159]},
    {"parent": "turret", "child": "arm", "type": "fixed"},
    {"parent": "arm", "child": "carriage", "type": "prismatic", "axis": [1, 0, 0], "origin": [0.14, 0.05, 0.065],
     "limits": [-0.08, 0.08]}
  ]
}
)";

void write_contract(const std::vector<vantorel::models::AssemblyPart>& parts, const fs::path& dir) {
  fs::create_directories(dir);
  for (const auto& p : parts) {
    vantorel::mesh::export_stl({p.mesh.vertices, p.mesh.faces.value()}, dir / (p.mesh.name + ".stl"));
  }
  std::ofstream(dir / "assembly.json") << kContract;
}

}  // namespace

int main(int argc, char** argv) {
  // An option is never taken for a directory name: "--help" must not make a
  // folder of that name.
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc > 2 || first.starts_with("-")) {
    const bool asked = argc == 2 && (first == "-h" || first == "--help");
    (asked ? std::cout : std::cerr) << "usage: generate_sample [OUT_DIR]   (default: examples/arm)\n";
    return asked ? 0 : 2;
  }
  try {
    const fs::path out_dir = argc > 1 ? fs::path(argv[1]) : fs::path("examples/arm");
    fs::create_directories(out_dir);
    const fs::path step = out_dir / "arm.step";
    ts::write_step(arm_scene(), step);

    const auto parts = vantorel::ingest::load_assembly(step);
    std::vector<vantorel::mesh::TriMesh> meshes;
    meshes.reserve(parts.size());
    for (const auto& p : parts) meshes.push_back({p.mesh.vertices, p.mesh.faces.value()});
    std::vector<vantorel::mesh::NamedMesh> named;
    for (std::size_t i = 0; i < parts.size(); ++i) named.push_back({parts[i].mesh.name, &meshes[i], parts[i].mesh.color});
    vantorel::mesh::export_glb(named, out_dir / "arm.glb");
    write_contract(parts, out_dir / "contract");
    std::cout << "wrote " << step.string() << ", " << (out_dir / "arm.glb").string() << " and "
              << (out_dir / "contract").string() << " (" << parts.size() << " parts)\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
}
