// Both joint classifiers over 1,000 contact edges of generated parts of
// about 5,000 triangles each; the "s_per_edge" counter is the time per edge.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "test_support/shape_fixtures.h"
#include "vantorel/joints/brep_axis.h"
#include "vantorel/joints/geometric.h"

namespace {

using vantorel::mesh::TriMesh;
using vantorel::models::AssemblyPart;
using vantorel::models::BRepFeatures;
using vantorel::models::CylinderFeature;
using vantorel::models::PlaneFeature;
using vantorel::models::Vec3;
namespace fixtures = vantorel::test_support;

constexpr int kEdges = 1000;
constexpr int kShapes = 30;

struct Edge {
  const AssemblyPart* parent;
  const AssemblyPart* child;
  const TriMesh* child_mesh;
  Vec3 interface;
};

struct Scene {
  std::vector<TriMesh> meshes;
  std::vector<AssemblyPart> parts;
  std::vector<Edge> edges;
};

// Joints of three kinds, each part about 5,000 triangles, every pair turned
// and placed apart, with the B-Rep faces a STEP reader would give them:
// a shaft running in a collar (revolute), a block between the walls of a
// channel (prismatic), a pin pressed into a collar (fixed).
Scene make_scene() {
  Scene s;
  s.meshes.reserve(2 * kShapes);
  s.parts.reserve(2 * kShapes);
  std::vector<Vec3> contacts;
  for (int i = 0; i < kShapes; ++i) {
    const double r = 0.01 + 0.001 * i;
    const Eigen::Isometry3d pose = Eigen::Translation3d(Vec3(0.3 * i, 0.1 * (i % 5), 0.0)) *
                                   Eigen::AngleAxisd(0.1 * i, Vec3(1, 2, 3).normalized());
    const Vec3 axis = pose.linear() * Vec3::UnitZ();
    const Vec3 origin = pose.translation();
    BRepFeatures child_brep;
    BRepFeatures parent_brep;
    TriMesh child;
    TriMesh parent;
    Vec3 contact;
    if (i % 3 == 2) {
      // Block 4r x 2r x r (x, y, z) on the floor of a channel whose walls
      // hold its y sides: it slides along x.
      child = fixtures::subdivided_box_mesh(Vec3(4 * r, 2 * r, r), 20);
      parent = fixtures::subdivided_box_mesh(Vec3(12 * r, 4 * r, r), 20);
      for (const auto& [point, normal] : {std::pair{Vec3(0, 0, -r / 2), Vec3(0, 0, -1)},
                                          std::pair{Vec3(0, r, 0), Vec3(0, 1, 0)},
                                          std::pair{Vec3(0, -r, 0), Vec3(0, -1, 0)}}) {
        child_brep.planes.push_back({pose * point, pose.linear() * normal, 2 * r * r});
        parent_brep.planes.push_back({pose * point, pose.linear() * -normal, 8 * r * r});
      }
      contact = pose * Vec3(0, 0, -r / 2);
    } else {
      // A shaft in a collar: running clearance, or pressed (i % 3 == 1).
      const double bore = i % 3 == 0 ? 1.05 * r : r;
      child = fixtures::cylinder_mesh(r, 10.0 * r, 1250);
      parent = fixtures::tube_mesh(bore, 2.0 * r, 2.0 * r, 625);
      child_brep.cylinders.push_back({origin, axis, r, 20 * std::numbers::pi * r * r});
      parent_brep.cylinders.push_back({origin, axis, bore, 4 * std::numbers::pi * r * r});
      contact = pose * Vec3(r, 0, 0.5 * r);
    }
    contacts.push_back(contact);
    s.meshes.push_back(fixtures::transformed(child, pose));
    s.parts.push_back(fixtures::make_part("child_" + std::to_string(i), s.meshes.back(), child_brep));
    s.parts.push_back(fixtures::make_part("parent_" + std::to_string(i), fixtures::transformed(parent, pose),
                                          parent_brep));
  }
  for (int e = 0; e < kEdges; ++e) {
    const auto k = static_cast<std::size_t>(e % kShapes);
    s.edges.push_back({&s.parts[2 * k + 1], &s.parts[2 * k], &s.meshes[k], contacts[k]});
  }
  return s;
}

const Scene& scene() {
  static const Scene s = make_scene();
  return s;
}

void per_edge_counter(benchmark::State& state) {
  state.counters["s_per_edge"] =
      benchmark::Counter(kEdges, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ClassifyJoint(benchmark::State& state) {
  const Scene& s = scene();
  for (auto _ : state) {
    for (const Edge& e : s.edges) {
      benchmark::DoNotOptimize(vantorel::joints::classify_joint(e.parent->mesh.name, e.child->mesh.name,
                                                                *e.child_mesh, e.interface, 1.0));
    }
  }
  per_edge_counter(state);
}
BENCHMARK(BM_ClassifyJoint)->Unit(benchmark::kMillisecond);

void BM_ClassifyBrep(benchmark::State& state) {
  const Scene& s = scene();
  for (auto _ : state) {
    for (const Edge& e : s.edges) {
      benchmark::DoNotOptimize(vantorel::joints::classify_brep(*e.parent, *e.child, e.interface, 1e-3));
    }
  }
  per_edge_counter(state);
}
BENCHMARK(BM_ClassifyBrep)->Unit(benchmark::kMillisecond);

}  // namespace
