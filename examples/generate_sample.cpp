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

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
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
    std::cout << "wrote " << step.string() << " and " << (out_dir / "arm.glb").string() << " (" << parts.size()
              << " parts)\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
}
