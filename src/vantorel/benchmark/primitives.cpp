/*
 * Builds indexed triangle meshes for a box, a sphere and a cylinder. Each builder fills a list of
 * points and a list of index triples, then hands both to from_lists, which copies them into the
 * matrices of a TriMesh. Neighbouring triangles share vertex indices instead of repeating points,
 * which keeps the surfaces closed, and the order of the three indices decides which side is
 * outside.
 */
#include "vantorel/benchmark/primitives.h"

#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel::benchmark {
namespace {

// Row order is kept, so position i in `vertices` becomes vertex row i; the indices in `faces` must
// be below vertices.size().
mesh::TriMesh from_lists(const std::vector<mesh::Vec3>& vertices, const std::vector<std::array<mesh::Index, 3>>& faces) {
  mesh::TriMesh out;
  out.vertices.resize(static_cast<Eigen::Index>(vertices.size()), 3);
  for (std::size_t i = 0; i < vertices.size(); ++i) out.vertices.row(static_cast<Eigen::Index>(i)) = vertices[i];
  out.faces.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    for (int k = 0; k < 3; ++k) out.faces(static_cast<Eigen::Index>(i), k) = faces[i][k];
  }
  return out;
}

}  // namespace

mesh::TriMesh box_mesh(const mesh::Vec3& extents) {
  const mesh::Vec3 h = extents / 2.0;
  std::vector<mesh::Vec3> v;
  // Bits 0, 1 and 2 of i pick the sign of x, y and z, so corner 5 (binary 101) is (+x, -y, +z).
  // The face table relies on this numbering.
  for (int i = 0; i < 8; ++i) {
    v.emplace_back((i & 1) ? h.x() : -h.x(), (i & 2) ? h.y() : -h.y(), (i & 4) ? h.z() : -h.z());
  }
  // Two triangles per side, counter-clockwise seen from outside.
  const std::vector<std::array<mesh::Index, 3>> f = {
      {0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6},  // -z, +z
      {0, 1, 4}, {1, 5, 4}, {2, 6, 3}, {3, 6, 7},  // -y, +y
      {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5},  // -x, +x
  };
  return from_lists(v, f);
}

mesh::TriMesh icosphere_mesh(double radius) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<mesh::Vec3> v = {{-1, t, 0}, {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                               {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<mesh::Index, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                               {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                               {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                               {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (mesh::Vec3& p : v) p.normalize();
  // Each level splits a triangle into four and adds one vertex per edge: 12 vertices and 20 faces
  // become 42 and 80, then 162 and 320.
  for (int level = 0; level < 2; ++level) {
    std::map<std::pair<mesh::Index, mesh::Index>, mesh::Index> midpoints;
    // The two triangles at an edge walk it in opposite directions. Sorting the pair gives both the
    // same key, so the second reuses the vertex; a duplicate would leave the mesh open along that
    // edge.
    auto midpoint = [&](mesh::Index a, mesh::Index b) {
      const auto key = std::minmax(a, b);
      const auto found = midpoints.find(key);
      if (found != midpoints.end()) return found->second;
      v.push_back(((v[static_cast<std::size_t>(a)] + v[static_cast<std::size_t>(b)]) / 2.0).normalized());
      const auto index = static_cast<mesh::Index>(v.size() - 1);
      midpoints.emplace(key, index);
      return index;
    };
    std::vector<std::array<mesh::Index, 3>> finer;
    for (const auto& [a, b, c] : f) {
      const mesh::Index ab = midpoint(a, b);
      const mesh::Index bc = midpoint(b, c);
      const mesh::Index ca = midpoint(c, a);
      // All four pieces keep the turning direction of a, b, c, so the outside stays outside.
      finer.push_back({a, ab, ca});
      finer.push_back({b, bc, ab});
      finer.push_back({c, ca, bc});
      finer.push_back({ab, bc, ca});
    }
    f = std::move(finer);
  }
  // Scaling waits until here because the subdivision projects midpoints by normalizing, which
  // assumes a unit sphere.
  for (mesh::Vec3& p : v) p *= radius;
  return from_lists(v, f);
}

mesh::TriMesh cylinder_mesh(double radius, double height, int sides) {
  if (sides < 3) throw std::invalid_argument("a cylinder needs at least 3 sides, got " + std::to_string(sides));
  std::vector<mesh::Vec3> v;
  for (int i = 0; i < sides; ++i) {
    const double a = 2.0 * std::numbers::pi * i / sides;
    v.emplace_back(radius * std::cos(a), radius * std::sin(a), -height / 2.0);
    v.emplace_back(radius * std::cos(a), radius * std::sin(a), height / 2.0);
  }
  // Rim points alternate bottom and top, so corner i owns 2i and 2i+1, and the cap centres follow
  // at 2*sides and 2*sides+1.
  const mesh::Index bottom = static_cast<mesh::Index>(v.size());
  v.emplace_back(0.0, 0.0, -height / 2.0);
  v.emplace_back(0.0, 0.0, height / 2.0);
  const mesh::Index top = bottom + 1;
  std::vector<std::array<mesh::Index, 3>> f;
  for (mesh::Index i = 0; i < sides; ++i) {
    // The last side wraps to corner 0. With 32 sides, an unwrapped j of 32 would give b1 = 64, the
    // bottom cap's centre.
    const mesh::Index j = (i + 1) % sides;
    const mesh::Index b0 = 2 * i, t0 = 2 * i + 1, b1 = 2 * j, t1 = 2 * j + 1;
    f.push_back({b0, b1, t1});
    f.push_back({b0, t1, t0});
    f.push_back({bottom, b1, b0});
    f.push_back({top, t0, t1});
  }
  return from_lists(v, f);
}

}  // namespace vantorel::benchmark
