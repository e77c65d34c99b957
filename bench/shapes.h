#pragma once
// Meshes generated for the benchmarks: subdivided cubes, tetrahedra and
// latitude-longitude spheres, each placed at a centre.

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace bench_shapes {

using vantorel::mesh::TriMesh;
using vantorel::models::Vec3;

inline TriMesh to_mesh(const std::vector<Vec3>& verts, const std::vector<std::array<std::int64_t, 3>>& faces) {
  TriMesh m;
  m.vertices.resize(static_cast<Eigen::Index>(verts.size()), 3);
  for (std::size_t i = 0; i < verts.size(); ++i) m.vertices.row(static_cast<Eigen::Index>(i)) = verts[i];
  m.faces.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    for (int k = 0; k < 3; ++k) m.faces(static_cast<Eigen::Index>(i), k) = faces[i][static_cast<std::size_t>(k)];
  }
  return m;
}

// A cube of side `side` centred at `c`, each face split into ku x kv quads
// (12 ku kv triangles); the faces keep vertices of their own.
inline TriMesh grid_cube(const Vec3& c, int ku = 7, int kv = 6, double side = 1.0) {
  std::vector<Vec3> verts;
  std::vector<std::array<std::int64_t, 3>> faces;
  const double h = 0.5 * side;
  for (int axis = 0; axis < 3; ++axis) {
    for (const double sign : {-1.0, 1.0}) {
      const int u_axis = (axis + 1) % 3;
      const int v_axis = (axis + 2) % 3;
      const auto base = static_cast<std::int64_t>(verts.size());
      for (int i = 0; i <= ku; ++i) {
        for (int j = 0; j <= kv; ++j) {
          Vec3 p = c;
          p[axis] += sign * h;
          p[u_axis] += side * (-0.5 + static_cast<double>(i) / ku);
          p[v_axis] += side * (-0.5 + static_cast<double>(j) / kv);
          verts.push_back(p);
        }
      }
      for (int i = 0; i < ku; ++i) {
        for (int j = 0; j < kv; ++j) {
          const std::int64_t a = base + i * (kv + 1) + j;
          const std::int64_t b = a + (kv + 1);
          if (sign > 0) {
            faces.push_back({a, b, b + 1});
            faces.push_back({a, b + 1, a + 1});
          } else {
            faces.push_back({a, b + 1, b});
            faces.push_back({a, a + 1, b + 1});
          }
        }
      }
    }
  }
  return to_mesh(verts, faces);
}

// A tetrahedron with edges `scale` along the axes from `corner`.
inline TriMesh tetrahedron(const Vec3& corner, double scale = 1.0) {
  const std::vector<Vec3> verts{corner, corner + Vec3(scale, 0, 0), corner + Vec3(0, scale, 0),
                                corner + Vec3(0, 0, scale)};
  return to_mesh(verts, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
}

// A closed latitude-longitude sphere: `stacks` bands of `slices` quads, the
// poles shared (2 slices (stacks - 1) triangles).
inline TriMesh sphere(const Vec3& c, double radius, int stacks = 16, int slices = 24) {
  std::vector<Vec3> verts{c + Vec3(0, 0, radius)};
  for (int i = 1; i < stacks; ++i) {
    const double theta = std::numbers::pi * i / stacks;
    for (int j = 0; j < slices; ++j) {
      const double phi = 2.0 * std::numbers::pi * j / slices;
      verts.push_back(c + radius * Vec3(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                        std::cos(theta)));
    }
  }
  verts.push_back(c - Vec3(0, 0, radius));
  const auto ring = [slices](int i, int j) { return static_cast<std::int64_t>(1 + (i - 1) * slices + (j % slices)); };
  const auto south = static_cast<std::int64_t>(verts.size() - 1);
  std::vector<std::array<std::int64_t, 3>> faces;
  for (int j = 0; j < slices; ++j) faces.push_back({0, ring(1, j), ring(1, j + 1)});
  for (int i = 1; i + 1 < stacks; ++i) {
    for (int j = 0; j < slices; ++j) {
      faces.push_back({ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)});
      faces.push_back({ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
    }
  }
  for (int j = 0; j < slices; ++j) faces.push_back({south, ring(stacks - 1, j + 1), ring(stacks - 1, j)});
  return to_mesh(verts, faces);
}

}  // namespace bench_shapes
