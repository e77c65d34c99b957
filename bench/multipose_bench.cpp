// The two-pose joint solver: the Panda description (the shared robots;
// skipped without them) at rest and with every joint moved, whole and split
// into its steps (contact tree of pose A, part matching by name and by
// signature, the rigid fit of every part, the classification of every
// edge), and one rigid fit of a million corresponding points.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "test_support/robot_scene.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/determinism.h"
#include "vantorel/features/contact.h"
#include "vantorel/ingest/multipose.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/util/random.h"

namespace {

namespace ingest = vantorel::ingest;
namespace ts = vantorel::test_support;
using vantorel::models::AssemblyPart;
using Parts = std::vector<AssemblyPart>;

Parts parts_of(const ts::RobotScene& scene) {
  Parts parts;
  for (const auto& [name, m] : scene.links) parts.push_back(ts::make_part(name, m));
  return parts;
}

// Pose A at q = 0, pose B with every joint of the arm at +20 degrees and the
// fingers 1.2 cm open; nullopt without the shared robots.
struct PandaPoses {
  Parts a, b;
};
const std::optional<PandaPoses>& panda() {
  static const std::optional<PandaPoses> poses = []() -> std::optional<PandaPoses> {
    const auto shared = ts::shared_data_dir();
    if (!shared) return std::nullopt;
    const auto robots = *shared / "robots";
    const vantorel::benchmark::PosableRobot robot(robots / "panda_description" / "urdf" / "panda.urdf", robots);
    vantorel::corpus::JointPositions q;
    for (int k = 1; k <= 7; ++k) q["panda_joint" + std::to_string(k)] = 20 * std::numbers::pi / 180;
    q["panda_finger_joint1"] = 0.012;
    return PandaPoses{parts_of(robot.at({})), parts_of(robot.at(q))};
  }();
  return poses;
}

int vertices_of(const Parts& parts) {
  int n = 0;
  for (const auto& p : parts) n += static_cast<int>(p.mesh.vertices.rows());
  return n;
}

#define REQUIRE_PANDA(var)                                     \
  const auto& var##_opt = panda();                             \
  if (!var##_opt) {                                            \
    state.SkipWithError("shared sample data is not present"); \
    return;                                                    \
  }                                                            \
  const PandaPoses& var = *var##_opt

void BM_MultiposePanda(benchmark::State& state) {
  REQUIRE_PANDA(poses);
  for (auto _ : state) {
    Parts a = poses.a;
    benchmark::DoNotOptimize(ingest::solve_multipose(a, poses.b));
  }
  state.counters["parts"] = static_cast<double>(poses.a.size());
  state.counters["vertices"] = vertices_of(poses.a);
}
BENCHMARK(BM_MultiposePanda)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MultiposePandaContactTree(benchmark::State& state) {
  REQUIRE_PANDA(poses);
  std::vector<vantorel::mesh::TriMesh> meshes;
  for (const auto& part : poses.a) meshes.push_back(vantorel::mesh::part_trimesh(part.mesh));
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::features::build_contact_tree(poses.a, meshes));
}
BENCHMARK(BM_MultiposePandaContactTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument 0: the names line up; 1: pose B renamed, so signatures decide.
void BM_MultiposePandaMatching(benchmark::State& state) {
  REQUIRE_PANDA(poses);
  Parts b = poses.b;
  if (state.range(0) == 1) {
    for (auto& part : b) part.mesh.name += "_b";
  }
  for (auto _ : state) benchmark::DoNotOptimize(ingest::match_parts(poses.a, b));
}
BENCHMARK(BM_MultiposePandaMatching)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MultiposePandaFits(benchmark::State& state) {
  REQUIRE_PANDA(poses);
  const auto matches = ingest::match_parts(poses.a, poses.b);
  for (auto _ : state) benchmark::DoNotOptimize(ingest::part_displacements(poses.a, poses.b, matches));
  state.counters["vertices"] = vertices_of(poses.a);
}
BENCHMARK(BM_MultiposePandaFits)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MultiposePandaClassification(benchmark::State& state) {
  REQUIRE_PANDA(poses);
  Parts a = poses.a;
  std::vector<vantorel::mesh::TriMesh> meshes;
  for (const auto& part : a) meshes.push_back(vantorel::mesh::part_trimesh(part.mesh));
  const auto edges = vantorel::features::build_contact_tree(a, meshes).edges;
  const auto displacements = ingest::register_parts(a, poses.b);
  for (auto _ : state) benchmark::DoNotOptimize(ingest::joints_from_edges(a, edges, displacements));
  state.counters["edges"] = static_cast<double>(edges.size());
}
BENCHMARK(BM_MultiposePandaClassification)->Unit(benchmark::kMicrosecond);

// A million points spread over a metre, turned 30 degrees about a slanted
// line and moved; one core.
void BM_RigidFit1MVertices(benchmark::State& state) {
  constexpr Eigen::Index kPoints = 1'000'000;
  vantorel::util::Rng rng = vantorel::determinism::sample_rng();
  vantorel::models::Vertices a(kPoints, 3);
  for (Eigen::Index i = 0; i < kPoints; ++i) {
    for (int k = 0; k < 3; ++k) a(i, k) = rng.uniform(-0.5, 0.5);
  }
  const Eigen::Isometry3d motion = Eigen::Translation3d(0.3, -0.2, 1.0) *
                                   Eigen::AngleAxisd(std::numbers::pi / 6, Eigen::Vector3d(1, 2, 3).normalized());
  const vantorel::models::Vertices b = (a * motion.linear().transpose()).rowwise() + motion.translation().transpose();
  for (auto _ : state) benchmark::DoNotOptimize(ingest::fit_rigid(a, b));
  state.counters["points"] = static_cast<double>(kPoints);
}
BENCHMARK(BM_RigidFit1MVertices)->Unit(benchmark::kMillisecond);

}  // namespace
