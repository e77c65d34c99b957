// The screw of a contact: per joint on links of about 100k triangles each (a
// pin seated in a bore, the surfaces' BVHs built once as joint inference
// builds them once per part), the BVH of such a link, and every joint of a
// 1000-part assembly (a stack of round discs, each turning on the one below)
// with its surfaces, and the joints alone of a serpentine of 1000 touching
// subdivided boxes, whose faces meet flat. One core: nothing here runs on
// the shared pool.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assemblies.h"
#include "test_support/meshes.h"
#include "test_support/robot_scene.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/joints/contact_screw.h"
#include "vantorel/joints/geometric_screw.h"
#include "vantorel/mesh/trimesh.h"

namespace {

using vantorel::mesh::TriMesh;
using vantorel::models::Vec3;
namespace ts = vantorel::test_support;
namespace joints = vantorel::joints;

// A bore of 102,400 triangles and a pin with a head of 100,352.
struct PinInBore {
  TriMesh bore = ts::subdivided_mesh(ts::tube_mesh(0.02, 0.04, 0.06, 512), 5);
  TriMesh pin = vantorel::mesh::concatenate(std::vector<TriMesh>{
      ts::subdivided_mesh(ts::cylinder_mesh(0.02, 0.08, 256), 7),
      ts::subdivided_mesh(ts::translated(ts::cylinder_mesh(0.03, 0.01, 256), Vec3(0, 0, 0.035)), 7)});
};

const PinInBore& pin_in_bore() {
  static const PinInBore pair;
  return pair;
}

void BM_ScrewPerJoint100kTriangles(benchmark::State& state) {
  const PinInBore& pair = pin_in_bore();
  const joints::ContactSurface bore(pair.bore);
  const joints::ContactSurface pin(pair.pin);
  for (auto _ : state) benchmark::DoNotOptimize(joints::screw_evidence(bore, pin));
  state.counters["joints_per_s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["triangles"] = static_cast<double>(pair.bore.num_faces() + pair.pin.num_faces());
}
BENCHMARK(BM_ScrewPerJoint100kTriangles)->Unit(benchmark::kMillisecond);

void BM_ContactSurface100kTriangles(benchmark::State& state) {
  const PinInBore& pair = pin_in_bore();
  for (auto _ : state) benchmark::DoNotOptimize(joints::ContactSurface(pair.bore));
}
BENCHMARK(BM_ContactSurface100kTriangles)->Unit(benchmark::kMillisecond);

// Every joint of the UR5 and the Panda descriptions at their rest pose (the
// shared robots; skipped without them): real link meshes of 2k to 50k
// triangles, surfaces built once outside the timing.
void BM_ScrewPerJointRealArms(benchmark::State& state) {
  const auto shared = ts::shared_data_dir();
  if (!shared) {
    state.SkipWithError("shared sample data is not present");
    return;
  }
  const auto robots = *shared / "robots";
  std::vector<ts::RobotScene> scenes = {
      ts::build_robot_scene(robots / "ur_description" / "urdf" / "ur5_robot.urdf", robots),
      ts::build_robot_scene(robots / "panda_description" / "urdf" / "panda.urdf", robots)};
  struct Joint {
    const joints::ContactSurface* parent;
    const joints::ContactSurface* child;
  };
  std::vector<std::unique_ptr<joints::ContactSurface>> surfaces;
  std::vector<Joint> pairs;
  for (const auto& scene : scenes) {
    std::map<std::string, const joints::ContactSurface*> by_name;
    for (const auto& [name, m] : scene.links) {
      surfaces.push_back(std::make_unique<joints::ContactSurface>(m));
      by_name[name] = surfaces.back().get();
    }
    for (const auto& j : scene.joints) {
      if (by_name.count(j.parent) && by_name.count(j.child)) pairs.push_back({by_name[j.parent], by_name[j.child]});
    }
  }
  for (auto _ : state) {
    for (const Joint& j : pairs) benchmark::DoNotOptimize(joints::screw_evidence(*j.parent, *j.child));
  }
  state.counters["joints"] = static_cast<double>(pairs.size());
  state.counters["joints_per_s"] =
      benchmark::Counter(static_cast<double>(pairs.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScrewPerJointRealArms)->Unit(benchmark::kMillisecond);

// 1000 discs of 1 cm radius and 4 mm height (256 triangles each) stacked
// face to face, each on a pin of its own turning in the disc below; every
// surface built and every joint's screw read.
void BM_ScrewAssembly1000Parts(benchmark::State& state) {
  constexpr int kParts = 1000;
  std::vector<TriMesh> parts;
  for (int i = 0; i < kParts; ++i) {
    parts.push_back(ts::translated(ts::cylinder_mesh(0.01, 0.004, 64), Vec3(0, 0, 0.004 * i)));
  }
  for (auto _ : state) {
    std::vector<std::unique_ptr<joints::ContactSurface>> surfaces;
    for (const TriMesh& m : parts) surfaces.push_back(std::make_unique<joints::ContactSurface>(m));
    int read = 0;
    for (int i = 1; i < kParts; ++i) read += joints::screw_evidence(*surfaces[i - 1], *surfaces[i]) ? 1 : 0;
    benchmark::DoNotOptimize(read);
  }
  state.counters["joints_per_s"] = benchmark::Counter(kParts - 1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScrewAssembly1000Parts)->Unit(benchmark::kMillisecond);

// 1000 boxes of 2028 triangles, each face to face with the next along a
// serpentine: the surfaces built outside the timing, every joint's screw
// read: the screw alone, on flat contacts between small parts.
void BM_ScrewBoxChain1000Parts(benchmark::State& state) {
  constexpr int kParts = 1000;
  const std::vector<Vec3> cells = bench_shapes::serpentine(kParts);
  std::vector<TriMesh> parts;
  for (const Vec3& c : cells) parts.push_back(bench_shapes::grid_cube(c, 13, 13));
  std::vector<std::unique_ptr<joints::ContactSurface>> surfaces;
  for (const TriMesh& m : parts) surfaces.push_back(std::make_unique<joints::ContactSurface>(m));
  for (auto _ : state) {
    int read = 0;
    for (int i = 1; i < kParts; ++i) read += joints::screw_evidence(*surfaces[i - 1], *surfaces[i]) ? 1 : 0;
    benchmark::DoNotOptimize(read);
  }
  state.counters["joints_per_s"] = benchmark::Counter(kParts - 1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScrewBoxChain1000Parts)->Unit(benchmark::kMillisecond);

}  // namespace
