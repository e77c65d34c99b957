// Structural symmetry and the skeleton transplant at scale. The mirror-plane
// search compares every lateral part with every part across the plane (a
// loop, no n x n table): measured on mirrored centroids (each scan stops at
// its twin) and on unmirrored ones (every scan runs to the end, the worst
// case). The transplant runs on a box humanoid of about a million
// triangles plus a thousand small islands (bolts), the registration and
// merge of every island onto its skeleton link. The joint roles report of
// a conversion of n separate parts: every child looked up in the shipped
// role tables, each with its intent (arg: the joints).

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "shapes.h"
#include "test_support/box_bodies.h"
#include "vantorel/schema/mirror_symmetry.h"
#include "vantorel/schema/roles.h"
#include "vantorel/schema/transplant.h"

namespace {

using vantorel::models::Vec3;
using vantorel::schema::Centroids;

// n centroids; mirrored about x = 0 in pairs, or scattered on a spiral.
Centroids centroids(int n, bool mirrored) {
  Centroids c(n, 3);
  for (int i = 0; i < n; ++i) {
    const double t = 0.37 * (i / 2);
    const double side = (i % 2) ? 1.0 : -1.0;
    c.row(i) = mirrored ? Vec3(side * (1.0 + 0.1 * std::sin(t)), std::cos(t), 0.01 * (i / 2))
                        : Vec3(std::sin(1.3 * i) * (1.0 + 0.001 * i), std::cos(0.7 * i), 0.013 * i);
  }
  return c;
}

void BM_MirrorAxis(benchmark::State& state) {
  const Centroids c = centroids(static_cast<int>(state.range(0)), state.range(1) != 0);
  const double diag = (c.colwise().maxCoeff() - c.colwise().minCoeff()).norm();
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::schema::mirror_axis(c, diag));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MirrorAxis)
    ->ArgsProduct({{256, 1024, 4096}, {1, 0}})
    ->ArgNames({"parts", "mirrored"})
    ->Unit(benchmark::kMillisecond);

void BM_TransplantMillionTriangles(benchmark::State& state) {
  std::vector<vantorel::models::AssemblyPart> parts;
  for (const auto& box : vantorel::test_support::standing_humanoid(1.7)) {
    // 12 * 75 * 75 triangles per box, scaled from a unit cube to the box.
    vantorel::mesh::TriMesh m = bench_shapes::grid_cube(Vec3::Zero(), 75, 75, 1.0);
    for (Eigen::Index r = 0; r < m.vertices.rows(); ++r) {
      m.vertices.row(r) = (m.vertices.row(r).transpose().cwiseProduct(box.size) + box.center).transpose();
    }
    vantorel::models::AssemblyPart p;
    p.mesh.name = box.name;
    p.mesh.vertices = std::move(m.vertices);
    p.mesh.faces = std::move(m.faces);
    parts.push_back(std::move(p));
  }
  for (int i = 0; i < 1000; ++i) {
    const double side = (i % 2) ? 1.0 : -1.0;
    const Vec3 at(0.02 * std::sin(0.1 * i), side * 0.1, 1.7 * (0.05 + 0.9 * (i / 2) / 500.0));
    const vantorel::mesh::TriMesh bolt = bench_shapes::tetrahedron(at, 0.004);
    vantorel::models::AssemblyPart p;
    p.mesh.name = "bolt_" + std::to_string(i);
    p.mesh.vertices = bolt.vertices;
    p.mesh.faces = bolt.faces;
    parts.push_back(std::move(p));
  }
  std::int64_t triangles = 0;
  for (const auto& p : parts) triangles += p.mesh.num_triangles();
  for (auto _ : state) {
    auto t = vantorel::schema::transplant_skeleton(parts, "humanoid");
    if (!t) state.SkipWithError("no transplant");
    benchmark::DoNotOptimize(t);
  }
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["islands"] = static_cast<double>(parts.size());
}
BENCHMARK(BM_TransplantMillionTriangles)->Unit(benchmark::kMillisecond);

void BM_TagRoles(benchmark::State& state) {
  std::vector<vantorel::models::JointPrediction> joints(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < joints.size(); ++i) {
    joints[i].child = "tets_part_" + std::to_string(i);
    joints[i].actuated = i % 2 == 0;
  }
  vantorel::schema::tag_role("warm_up");  // the tables are read once per process
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::schema::tag_roles(joints));
}
BENCHMARK(BM_TagRoles)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
