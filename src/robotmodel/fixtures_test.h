#pragma once
// Test fixtures: a builder that starts from a synthetic world root, a closed
// box mesh and a binary STL writer.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <Eigen/Geometry>

#include "robotmodel/builder.h"
#include "robotmodel/mesh_inertia.h"

namespace robotmodel::testing {

// The mass and inertia the assembly stage gives links that stand for no part.
inline const InertiaTensor kTinyInertia({.ixx = 1e-09, .iyy = 1e-09, .izz = 1e-09});

// A builder whose root is the synthetic "world" link of a fixed-base robot.
inline RobotBuilder anchored(const std::string& name) {
  RobotBuilder rb(name);
  LinkBuilder world = rb.link("world");
  world.mass(1e-06, {.inertia = kTinyInertia});
  world.root();
  return rb;
}

struct TriangleMesh {
  VertexArray vertices;
  FaceArray faces;
};

// The axis-aligned box from `lo` to `hi`: 8 shared corners, 12 triangles
// with outward normals. Corner i has x = hi.x when bit 0 is set, y when bit
// 1, z when bit 2.
inline TriangleMesh box_mesh(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi) {
  TriangleMesh m;
  m.vertices.resize(8, 3);
  for (int i = 0; i < 8; ++i) {
    m.vertices.row(i) << ((i & 1) ? hi.x() : lo.x()), ((i & 2) ? hi.y() : lo.y()), ((i & 4) ? hi.z() : lo.z());
  }
  m.faces.resize(12, 3);
  m.faces << 0, 2, 1, 1, 2, 3,  // -z
      4, 5, 6, 5, 7, 6,         // +z
      0, 1, 4, 1, 5, 4,         // -y
      2, 6, 3, 3, 6, 7,         // +y
      0, 4, 2, 2, 4, 6,         // -x
      1, 3, 5, 3, 7, 5;         // +x
  return m;
}

// Writes `mesh` as a binary STL file (little-endian, as every STL reader expects).
inline void write_binary_stl(const std::filesystem::path& path, const TriangleMesh& mesh) {
  std::ofstream out(path, std::ios::binary);
  const std::string header(80, ' ');
  out.write(header.data(), 80);
  const auto count = static_cast<std::uint32_t>(mesh.faces.rows());
  out.write(reinterpret_cast<const char*>(&count), 4);
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    const Eigen::Vector3d a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Eigen::Vector3d b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
    const Eigen::Vector3d c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
    const Eigen::Vector3f normal = (b - a).cross(c - a).normalized().cast<float>();
    out.write(reinterpret_cast<const char*>(normal.data()), 12);
    for (const Eigen::Vector3d* p : {&a, &b, &c}) {
      const Eigen::Vector3f q = p->cast<float>();
      out.write(reinterpret_cast<const char*>(q.data()), 12);
    }
    const std::uint16_t attribute = 0;
    out.write(reinterpret_cast<const char*>(&attribute), 2);
  }
}

}  // namespace robotmodel::testing
