// The rest clearance's pair check on its costliest shape: a 2,000-vertex
// hull (a cast shell's) against a small box, as a leg's bottom shell meets
// each bracket bolted to it, and against a second large hull. The least overlap beside its baseline (every
// face axis projected in order, the faces worked out on each call), with the
// faces worked out on each call and made beforehand; the clip of the large
// hull by a plane through a thin cap and through its middle, and of a
// finely divided prism across its axis; the distinct
// faces and edge graph a trimmed piece is measured by, of such hulls.
// Counters: axes (distinct face normals of both hulls, or of the one),
// vertices of the clip.
// The whole clearance of a hub with four such shells hung on hinges (each
// pair cut along its hinge's motion and across its least overlap), afresh
// and with the memo of a clearance of the same files before (as the finish
// clears again for its second pass); counter: pairs trimmed.

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "vantorel/collision/rest_clearance.h"
#include "vantorel/mesh/convex_overlap.h"
#include "vantorel/mesh/hull_clip.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/files.h"

namespace {

namespace mesh = vantorel::mesh;
using mesh::Index;
using mesh::Vec3;

mesh::TriMesh sphere_hull(int count, double radius) {
  mesh::Points points(count, 3);
  for (int i = 0; i < count; ++i) {
    const double z = 1.0 - (2.0 * i + 1.0) / count;
    const double r = std::sqrt(1.0 - z * z);
    const double turn = i * std::numbers::pi * (3.0 - std::sqrt(5.0));
    points.row(i) << radius * r * std::cos(turn), radius * r * std::sin(turn), radius * z;
  }
  return mesh::convex_hull(points);
}

mesh::TriMesh box_hull(const Vec3& centre, double side) {
  mesh::Points points(8, 3);
  for (int i = 0; i < 8; ++i) {
    points.row(i) = (centre + 0.5 * side * Vec3(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1)).transpose();
  }
  return mesh::convex_hull(points);
}

const mesh::TriMesh& shell() {
  static const mesh::TriMesh hull = sphere_hull(2000, 0.3);
  return hull;
}

// A bracket through the shell's side.
const mesh::TriMesh& bracket() {
  static const mesh::TriMesh hull = box_hull(Vec3(0.29, 0.02, 0.05), 0.05);
  return hull;
}

// The baseline: every distinct face axis projected whole, in order.
std::optional<mesh::Overlap> every_axis(const mesh::TriMesh& a, const mesh::TriMesh& b) {
  std::vector<Vec3> axes = mesh::hull_faces(a).normals;
  for (const Vec3& n : mesh::hull_faces(b).normals) axes.push_back(-n);
  std::optional<mesh::Overlap> best;
  for (const Vec3& u : axes) {
    const mesh::Overlap o{u, (b.vertices * u).minCoeff(), (a.vertices * u).maxCoeff()};
    if (o.depth() <= 0.0) return std::nullopt;
    if (!best || o.depth() < best->depth()) best = o;
  }
  return best;
}

// A second large hull overlapping the shell, as two cast parts of a leg
// meet at a joint.
const mesh::TriMesh& neighbour_shell() {
  static const mesh::TriMesh hull = [] {
    mesh::TriMesh h = sphere_hull(1500, 0.2);
    h.vertices.rowwise() += Vec3(0.45, 0.05, 0.0).transpose();
    return h;
  }();
  return hull;
}

// Arg 0: the baseline; 1: least_overlap, faces on each call; 2: faces made
// beforehand, as the clearance keeps them beside each piece; 3: as 2, the
// shell against a second large hull.
void BM_LeastOverlapLargeHull(benchmark::State& state) {
  const mesh::TriMesh& a = shell();
  const mesh::TriMesh& b = state.range(0) == 3 ? neighbour_shell() : bracket();
  const mesh::HullFaces fa = mesh::hull_faces(a);
  const mesh::HullFaces fb = mesh::hull_faces(b);
  for (auto _ : state) {
    std::optional<mesh::Overlap> o;
    if (state.range(0) == 0) o = every_axis(a, b);
    if (state.range(0) == 1) o = mesh::least_overlap(a, b);
    if (state.range(0) >= 2) o = mesh::least_overlap(a, fa, b, fb);
    if (!o) state.SkipWithError("the bracket does not overlap the shell");
    benchmark::DoNotOptimize(o);
  }
  state.counters["axes"] = static_cast<double>(fa.normals.size() + fb.normals.size());
  state.counters["vertices"] = static_cast<double>(a.num_vertices());
}
BENCHMARK(BM_LeastOverlapLargeHull)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The faces and edge graph of a large hull, made once for each hull a trim
// leaves (arg: its vertices).
void BM_HullFacesLargeHull(benchmark::State& state) {
  const mesh::TriMesh hull = sphere_hull(static_cast<int>(state.range(0)), 0.3);
  std::size_t normals = 0;
  for (auto _ : state) {
    const mesh::HullFaces faces = mesh::hull_faces(hull);
    normals = faces.normals.size();
    benchmark::DoNotOptimize(normals);
  }
  state.counters["axes"] = static_cast<double>(normals);
}
BENCHMARK(BM_HullFacesLargeHull)->Arg(2000)->Arg(6000)->Unit(benchmark::kMillisecond);

// A round prism of `sides` sides (a motor's housing, finely tessellated),
// each end a fan about its centre; made directly, as hulling that many
// points on two circles costs qhull minutes. A plane across its axis meets
// every side.
const mesh::TriMesh& prism(int sides) {
  static std::map<int, mesh::TriMesh> made;
  auto [at, fresh] = made.try_emplace(sides);
  if (fresh) {
    mesh::TriMesh& m = at->second;
    m.vertices.resize(2 * sides + 2, 3);
    for (int k = 0; k < sides; ++k) {
      const double a = 2.0 * std::numbers::pi * k / sides;
      m.vertices.row(2 * k) << 0.05 * std::cos(a), 0.05 * std::sin(a), -0.02;
      m.vertices.row(2 * k + 1) << 0.05 * std::cos(a), 0.05 * std::sin(a), 0.02;
    }
    const Index low = 2 * sides;
    const Index high = 2 * sides + 1;
    m.vertices.row(low) << 0.0, 0.0, -0.02;
    m.vertices.row(high) << 0.0, 0.0, 0.02;
    m.faces.resize(4 * sides, 3);
    for (int k = 0; k < sides; ++k) {
      const Index b0 = 2 * k;
      const Index t0 = 2 * k + 1;
      const Index b1 = 2 * ((k + 1) % sides);
      const Index t1 = b1 + 1;
      m.faces.row(4 * k) << b0, b1, t1;
      m.faces.row(4 * k + 1) << b0, t1, t0;
      m.faces.row(4 * k + 2) << low, b1, b0;
      m.faces.row(4 * k + 3) << high, t0, t1;
    }
  }
  return at->second;
}

// Arg 0: a cut through a thin cap of a 2,000-vertex shell (most vertices
// kept); 1: through its middle; 2: across the axis of a 2,000-sided prism,
// whose cap is a loop of 4,000 points (the crossings of its sides and of their
// diagonals).
void BM_ClipHullLargeHull(benchmark::State& state) {
  const bool across = state.range(0) == 2;
  const mesh::TriMesh& a = across ? prism(2000) : shell();
  const Vec3 normal = across ? Vec3(0.02, 0.01, 1.0).normalized() : Vec3(1.0, 0.2, 0.1).normalized();
  const double offset = state.range(0) == 0 ? 0.27 : 0.0;
  Index kept = 0;
  for (auto _ : state) {
    const std::optional<mesh::TriMesh> clipped = mesh::clip_hull(a, normal, offset);
    if (!clipped) state.SkipWithError("nothing left of the hull");
    kept = clipped ? clipped->num_vertices() : 0;
    benchmark::DoNotOptimize(kept);
  }
  state.counters["vertices"] = static_cast<double>(kept);
}
BENCHMARK(BM_ClipHullLargeHull)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Arg 0: afresh; 1: with the memo of a clearance of the same files.
void BM_ClearShellsOnHinges(benchmark::State& state) {
  namespace fs = std::filesystem;
  namespace collision = vantorel::collision;
  std::string pattern = (fs::temp_directory_path() / "vantorel-clearance-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path folder = pattern;
  std::vector<vantorel::models::AssemblyPart> parts;
  std::vector<std::pair<fs::path, std::string>> files;
  const auto add = [&](const std::string& name, const mesh::TriMesh& hull) {
    vantorel::models::AssemblyPart part;
    part.mesh.name = name;
    part.mesh.vertices = hull.vertices;
    part.mesh.faces = hull.faces;
    const fs::path file = folder / (name + "_collision.stl");
    mesh::export_stl(hull, file);
    part.mesh.collision_paths = {file};
    parts.push_back(std::move(part));
    files.emplace_back(file, vantorel::util::read_text_file(file));
  };
  add("hub", box_hull(Vec3::Zero(), 0.2));
  collision::CollisionGroups groups;
  groups.group.push_back(0);
  groups.joint.push_back({});
  for (int k = 0; k < 4; ++k) {
    mesh::TriMesh shell = sphere_hull(2000, 0.1);
    shell.vertices.rowwise() += Vec3(k & 1 ? 0.15 : -0.15, k & 2 ? 0.15 : -0.15, 0.0).transpose();
    add("shell" + std::to_string(k), shell);
    groups.group.push_back(k + 1);
    groups.joint.push_back(collision::GroupJoint{.parent = 0, .filtered = false, .axis = Vec3::UnitZ()});
  }
  const auto restore = [&] {
    for (const auto& [file, bytes] : files) vantorel::util::write_text_file(file, bytes);
  };
  collision::ClearanceMemo memo;
  collision::ClearanceMemo* use = state.range(0) == 1 ? &memo : nullptr;
  if (use != nullptr) collision::clear_rest_overlaps(parts, groups, folder, use);
  int trimmed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    restore();
    state.ResumeTiming();
    trimmed = collision::clear_rest_overlaps(parts, groups, folder, use).trimmed_pairs;
  }
  state.counters["trimmed"] = trimmed;
  fs::remove_all(folder);
}
BENCHMARK(BM_ClearShellsOnHinges)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
