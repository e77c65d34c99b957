#include "test_support/prisms.h"

#include <cmath>
#include <numbers>

namespace vantorel::test_support {

std::vector<models::Vec3> regular_polygon(int sides, double radius, double phase) {
  std::vector<models::Vec3> pts;
  for (int i = 0; i < sides; ++i) {
    const double t = phase + 2.0 * std::numbers::pi * i / sides;
    pts.emplace_back(radius * std::cos(t), radius * std::sin(t), 0.0);
  }
  return pts;
}

mesh::TriMesh polygon_prism(const std::vector<models::Vec3>& outline, double thickness) {
  const auto n = static_cast<std::int64_t>(outline.size());
  mesh::TriMesh m;
  m.vertices.resize(2 * n + 2, 3);
  for (std::int64_t i = 0; i < n; ++i) {
    const auto& p = outline[static_cast<std::size_t>(i)];
    m.vertices.row(i) = models::Vec3(p.x(), p.y(), 0.0);
    m.vertices.row(n + i) = models::Vec3(p.x(), p.y(), thickness);
  }
  m.vertices.row(2 * n) = models::Vec3(0, 0, 0);
  m.vertices.row(2 * n + 1) = models::Vec3(0, 0, thickness);
  m.faces.resize(4 * n, 3);
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t j = (i + 1) % n;
    m.faces.row(4 * i) << 2 * n, j, i;
    m.faces.row(4 * i + 1) << 2 * n + 1, n + i, n + j;
    m.faces.row(4 * i + 2) << i, j, n + j;
    m.faces.row(4 * i + 3) << i, n + j, n + i;
  }
  return m;
}

}  // namespace vantorel::test_support
