#include "test_support/shape_fixtures.h"

#include "test_support/meshes.h"
#include "test_support/prisms.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <vector>

namespace vantorel::test_support {

using mesh::TriMesh;
using models::Vec3;

namespace {

struct Builder {
  std::vector<Vec3> vertices;
  std::vector<std::array<std::int64_t, 3>> faces;
  std::int64_t add(const Vec3& v) {
    vertices.push_back(v);
    return static_cast<std::int64_t>(vertices.size()) - 1;
  }
  void tri(std::int64_t a, std::int64_t b, std::int64_t c) { faces.push_back({a, b, c}); }
  // a b c d counter-clockwise seen from outside.
  void quad(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    tri(a, b, c);
    tri(a, c, d);
  }
  TriMesh build() const {
    TriMesh m;
    m.vertices.resize(static_cast<Eigen::Index>(vertices.size()), 3);
    for (std::size_t i = 0; i < vertices.size(); ++i) m.vertices.row(static_cast<Eigen::Index>(i)) = vertices[i];
    m.faces.resize(static_cast<Eigen::Index>(faces.size()), 3);
    for (std::size_t i = 0; i < faces.size(); ++i) {
      for (int k = 0; k < 3; ++k) m.faces(static_cast<Eigen::Index>(i), k) = faces[i][static_cast<std::size_t>(k)];
    }
    return m;
  }
};

}  // namespace

TriMesh subdivided_box_mesh(const Vec3& extents, int divisions) {
  const int n = divisions;
  Builder b;
  std::map<std::array<int, 3>, std::int64_t> index;
  auto at = [&](std::array<int, 3> lattice) {
    const auto it = index.find(lattice);
    if (it != index.end()) return it->second;
    Vec3 p;
    for (int k = 0; k < 3; ++k) {
      p[k] = (static_cast<double>(lattice[static_cast<std::size_t>(k)]) / n - 0.5) * extents[k];
    }
    return index[lattice] = b.add(p);
  };
  // For each face: the fixed axis, its side, and two in-face axes ordered so
  // that (u, v) x normal points outward.
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      int u = (axis + 1) % 3;
      int v = (axis + 2) % 3;
      if (side == 0) std::swap(u, v);
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
          auto corner = [&](int di, int dj) {
            std::array<int, 3> l{};
            l[static_cast<std::size_t>(axis)] = side * n;
            l[static_cast<std::size_t>(u)] = i + di;
            l[static_cast<std::size_t>(v)] = j + dj;
            return at(l);
          };
          b.quad(corner(0, 0), corner(1, 0), corner(1, 1), corner(0, 1));
        }
      }
    }
  }
  return b.build();
}

namespace {

// Ring of `segments` points at height z.
std::vector<std::int64_t> ring(Builder& b, double radius, double z, int segments) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < segments; ++i) {
    const double t = 2.0 * std::numbers::pi * i / segments;
    ids.push_back(b.add(Vec3(radius * std::cos(t), radius * std::sin(t), z)));
  }
  return ids;
}

}  // namespace

TriMesh cylinder_mesh(double radius, double length, int segments) {
  return translated(polygon_prism(regular_polygon(segments, radius), length), Vec3(0, 0, -length / 2));
}

TriMesh tube_mesh(double inner, double outer, double length, int segments) {
  Builder b;
  const auto ob = ring(b, outer, -length / 2, segments);
  const auto ot = ring(b, outer, length / 2, segments);
  const auto ib = ring(b, inner, -length / 2, segments);
  const auto it = ring(b, inner, length / 2, segments);
  for (int i = 0; i < segments; ++i) {
    const auto j = static_cast<std::size_t>((i + 1) % segments);
    const auto k = static_cast<std::size_t>(i);
    b.quad(ob[k], ob[j], ot[j], ot[k]);  // outer wall faces out
    b.quad(ib[j], ib[k], it[k], it[j]);  // inner wall faces the axis
    b.quad(ot[k], ot[j], it[j], it[k]);  // top annulus faces +Z
    b.quad(ob[j], ob[k], ib[k], ib[j]);  // bottom annulus faces -Z
  }
  return b.build();
}

TriMesh saddle_mesh(double inner, double outer, double half_angle, double length, int segments) {
  Builder b;
  std::vector<std::int64_t> ob, ot, ib, it;
  for (int i = 0; i <= segments; ++i) {
    const double a = std::numbers::pi / 2 - half_angle + 2.0 * half_angle * i / segments;
    const Vec3 d(std::cos(a), std::sin(a), 0.0);
    ob.push_back(b.add(outer * d - Vec3(0, 0, length / 2)));
    ot.push_back(b.add(outer * d + Vec3(0, 0, length / 2)));
    ib.push_back(b.add(inner * d - Vec3(0, 0, length / 2)));
    it.push_back(b.add(inner * d + Vec3(0, 0, length / 2)));
  }
  for (std::size_t k = 0; k < static_cast<std::size_t>(segments); ++k) {
    const std::size_t j = k + 1;
    b.quad(ob[k], ob[j], ot[j], ot[k]);  // outer wall faces out
    b.quad(ib[j], ib[k], it[k], it[j]);  // inner wall faces the axis
    b.quad(ot[k], ot[j], it[j], it[k]);  // top faces +Z
    b.quad(ob[j], ob[k], ib[k], ib[j]);  // bottom faces -Z
  }
  const auto n = static_cast<std::size_t>(segments);
  b.quad(ib[0], ob[0], ot[0], it[0]);  // the end faces face away from the span
  b.quad(ob[n], ib[n], it[n], ot[n]);
  return b.build();
}

TriMesh sphere_mesh(double radius, int rings, int segments) {
  Builder b;
  const std::int64_t south = b.add(Vec3(0, 0, -radius));
  std::vector<std::vector<std::int64_t>> bands;
  for (int r = 1; r < rings; ++r) {
    const double polar = std::numbers::pi * r / rings;
    std::vector<std::int64_t>& band = bands.emplace_back();
    for (int s = 0; s < segments; ++s) {
      const double azimuth = 2.0 * std::numbers::pi * s / segments;
      band.push_back(b.add(radius * Vec3(std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth),
                                         -std::cos(polar))));
    }
  }
  const std::int64_t north = b.add(Vec3(0, 0, radius));
  for (int s = 0; s < segments; ++s) {
    const auto k = static_cast<std::size_t>(s);
    const auto j = static_cast<std::size_t>((s + 1) % segments);
    b.tri(south, bands.front()[j], bands.front()[k]);
    for (std::size_t r = 0; r + 1 < bands.size(); ++r) b.quad(bands[r][k], bands[r][j], bands[r + 1][j], bands[r + 1][k]);
    b.tri(north, bands.back()[k], bands.back()[j]);
  }
  return b.build();
}

TriMesh l_bracket_mesh(double leg, double width, double depth) {
  // The L outline, counter-clockwise seen from +Z.
  const std::array<Eigen::Vector2d, 6> outline = {
      Eigen::Vector2d(0, 0),         Eigen::Vector2d(leg, 0),   Eigen::Vector2d(leg, width),
      Eigen::Vector2d(width, width), Eigen::Vector2d(width, leg), Eigen::Vector2d(0, leg)};
  Builder b;
  std::array<std::int64_t, 6> lo{};
  std::array<std::int64_t, 6> hi{};
  for (std::size_t i = 0; i < 6; ++i) {
    lo[i] = b.add(Vec3(outline[i].x(), outline[i].y(), 0.0));
    hi[i] = b.add(Vec3(outline[i].x(), outline[i].y(), depth));
  }
  // Two convex quads make the L: (0,1,2,3) and (0,3,4,5).
  b.quad(hi[0], hi[1], hi[2], hi[3]);
  b.quad(hi[0], hi[3], hi[4], hi[5]);
  b.quad(lo[0], lo[3], lo[2], lo[1]);
  b.quad(lo[0], lo[5], lo[4], lo[3]);
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t j = (i + 1) % 6;
    b.quad(lo[i], lo[j], hi[j], hi[i]);
  }
  return b.build();
}

TriMesh torus_mesh(double major, double minor, int major_segments, int minor_segments) {
  Builder b;
  const auto at = [&](int i, int j) {
    return static_cast<std::int64_t>((i % major_segments) * minor_segments + (j % minor_segments));
  };
  for (int i = 0; i < major_segments; ++i) {
    const double u = 2.0 * std::numbers::pi * i / major_segments;
    for (int j = 0; j < minor_segments; ++j) {
      const double v = 2.0 * std::numbers::pi * j / minor_segments;
      const double r = major + minor * std::cos(v);
      b.add(Vec3(r * std::cos(u), r * std::sin(u), minor * std::sin(v)));
    }
  }
  for (int i = 0; i < major_segments; ++i) {
    for (int j = 0; j < minor_segments; ++j) b.quad(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
  }
  return b.build();
}

TriMesh subdivided_mesh(const TriMesh& mesh, int k) {
  // Points are keyed by their face corner and lattice position so that an
  // edge shared by two faces gets the same vertices from both.
  Builder b;
  std::map<std::array<std::int64_t, 6>, std::int64_t> index;
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    const std::array<std::int64_t, 3> corner = {mesh.faces(f, 0), mesh.faces(f, 1), mesh.faces(f, 2)};
    const auto at = [&](int i, int j) {
      // Barycentric weights (k - i - j, i, j) / k; the corners with a
      // non-zero weight, sorted, name the point whichever face asks.
      const std::array<std::pair<std::int64_t, std::int64_t>, 3> weights = {
          std::pair<std::int64_t, std::int64_t>{corner[0], k - i - j}, {corner[1], i}, {corner[2], j}};
      std::vector<std::pair<std::int64_t, std::int64_t>> used;
      Vec3 p = Vec3::Zero();
      for (const auto& [id, w] : weights) {
        if (w == 0) continue;
        used.emplace_back(id, w);
        p += mesh.vertices.row(id).transpose() * (static_cast<double>(w) / k);
      }
      std::sort(used.begin(), used.end());
      std::array<std::int64_t, 6> key;
      key.fill(-1);
      for (std::size_t c = 0; c < used.size(); ++c) {
        key[2 * c] = used[c].first;
        key[2 * c + 1] = used[c].second;
      }
      const auto found = index.find(key);
      if (found != index.end()) return found->second;
      return index[key] = b.add(p);
    };
    for (int i = 0; i < k; ++i) {
      for (int j = 0; i + j < k; ++j) {
        b.tri(at(i, j), at(i + 1, j), at(i, j + 1));
        if (i + j + 1 < k) b.tri(at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
      }
    }
  }
  return b.build();
}

TriMesh transformed(const TriMesh& mesh, const Eigen::Isometry3d& transform) {
  TriMesh out = mesh;
  for (Eigen::Index i = 0; i < out.vertices.rows(); ++i) {
    out.vertices.row(i) = (transform * Vec3(mesh.vertices.row(i).transpose())).transpose();
  }
  return out;
}

models::PartMesh make_part_mesh(const std::string& name, const TriMesh& mesh, std::vector<std::string> merged_from) {
  models::PartMesh part;
  part.name = name;
  part.vertices = mesh.vertices;
  part.faces = mesh.faces;
  part.merged_from = std::move(merged_from);
  return part;
}

models::AssemblyPart make_part(const std::string& name, const TriMesh& mesh,
                               std::optional<models::BRepFeatures> brep) {
  models::AssemblyPart part;
  part.mesh.name = name;
  part.mesh.vertices = mesh.vertices;
  part.mesh.faces = mesh.faces;
  part.mesh.brep = std::move(brep);
  return part;
}

}  // namespace vantorel::test_support
