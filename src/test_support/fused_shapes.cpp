/*
 * Makes closed test shapes in two ways. The voxel route samples an inside test on a lattice and
 * runs marching cubes over the cells that pass, while the lathe route turns a profile of (x,
 * radius) pairs around the x axis into a mesh with exact vertices. Dumbbells come from either
 * route with their balls centred at plus and minus half the spacing.
 */
#include "test_support/fused_shapes.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "vantorel/mesh/voxel.h"

namespace vantorel::test_support {

mesh::TriMesh voxel_shell(const std::function<bool(const mesh::Vec3&)>& inside, const mesh::Vec3& lo,
                          const mesh::Vec3& hi, double pitch) {
  std::vector<mesh::Vec3> centres;
  // Counts samples with lo included: a span of 1 at pitch 0.3 gives 4, the last at 0.9. Rounding
  // can drop a sample lying exactly on hi, so callers should leave a margin.
  const auto steps = [&](int k) { return static_cast<int>(std::floor((hi[k] - lo[k]) / pitch)) + 1; };
  for (int i = 0; i < steps(0); ++i) {
    for (int j = 0; j < steps(1); ++j) {
      for (int k = 0; k < steps(2); ++k) {
        const mesh::Vec3 p = lo + pitch * mesh::Vec3(i, j, k);
        if (inside(p)) centres.push_back(p);
      }
    }
  }
  mesh::Points points(static_cast<mesh::Index>(centres.size()), 3);
  for (std::size_t r = 0; r < centres.size(); ++r) points.row(static_cast<mesh::Index>(r)) = centres[r].transpose();
  return mesh::marching_cubes(mesh::grid_from_centres(points, pitch));
}

mesh::TriMesh dumbbell_shell(double radius, double spacing, double bar_radius, double pitch) {
  const double half = spacing / 2.0;
  const auto inside = [=](const mesh::Vec3& p) {
    const double yz = std::hypot(p.y(), p.z());
    return (p - mesh::Vec3(-half, 0, 0)).norm() <= radius || (p - mesh::Vec3(half, 0, 0)).norm() <= radius ||
           (std::abs(p.x()) <= half && yz <= bar_radius);
  };
  // Two spare cells on each side keep the balls' outermost samples off the edge of the sampled
  // box. The side margin is based on the ball radius, so the bar should be no thicker than the
  // balls.
  const double reach = half + radius + 2 * pitch;
  const double side = radius + 2 * pitch;
  return voxel_shell(inside, mesh::Vec3(-reach, -side, -side), mesh::Vec3(reach, side, side), pitch);
}

// The profile needs at least three entries with x rising, which makes the faces wind outward. The
// radii of the first and last entries are ignored. Four entries and 8 segments give 18 vertices
// and 32 triangles.
mesh::TriMesh lathe_mesh(const std::vector<std::pair<double, double>>& profile, int segments) {
  // Vertex 0 and the last are the poles; rings of `segments` in between.
  const auto rings = static_cast<mesh::Index>(profile.size()) - 2;
  mesh::TriMesh m;
  m.vertices.resize(2 + rings * segments, 3);
  m.vertices.row(0) = mesh::Vec3(profile.front().first, 0, 0).transpose();
  for (mesh::Index r = 0; r < rings; ++r) {
    const auto [x, radius] = profile[static_cast<std::size_t>(r + 1)];
    for (int s = 0; s < segments; ++s) {
      const double a = 2.0 * std::numbers::pi * s / segments;
      m.vertices.row(1 + r * segments + s) = mesh::Vec3(x, radius * std::cos(a), radius * std::sin(a)).transpose();
    }
  }
  const mesh::Index last = m.vertices.rows() - 1;
  m.vertices.row(last) = mesh::Vec3(profile.back().first, 0, 0).transpose();
  std::vector<mesh::Index> faces;
  // The modulo joins the last segment to the first using the same vertices, so the seam is closed
  // without duplicates.
  const auto at = [&](mesh::Index r, int s) { return 1 + r * segments + (s % segments); };
  for (int s = 0; s < segments; ++s) {
    faces.insert(faces.end(), {0, at(0, s + 1), at(0, s)});
    for (mesh::Index r = 0; r + 1 < rings; ++r) {
      faces.insert(faces.end(), {at(r, s), at(r + 1, s + 1), at(r + 1, s)});
      faces.insert(faces.end(), {at(r, s), at(r, s + 1), at(r + 1, s + 1)});
    }
    faces.insert(faces.end(), {last, at(rings - 1, s), at(rings - 1, s + 1)});
  }
  m.faces.resize(static_cast<mesh::Index>(faces.size() / 3), 3);
  for (std::size_t i = 0; i < faces.size(); ++i) m.faces(static_cast<mesh::Index>(i / 3), static_cast<int>(i % 3)) = faces[i];
  return m;
}

// Needs bar_radius no larger than radius, or asin has no result, and balls far enough apart that x
// keeps rising from one to the next.
mesh::TriMesh lathe_beads(int count, double radius, double spacing, double bar_radius, int steps, int segments) {
  // Where a ball's surface comes down to the bar's radius, as an angle from
  // the ball's +x pole.
  const double meet = std::asin(bar_radius / radius);
  // Centres the row on the origin: 3 balls at spacing 2 sit at -2, 0 and 2.
  const double first = -spacing * (count - 1) / 2.0;
  std::vector<std::pair<double, double>> profile = {{first - radius, 0.0}};
  for (int b = 0; b < count; ++b) {
    const double c = first + b * spacing;
    // Each ball from its left end (the pole, or where the bar meets it) to
    // its right end, by angle from pi down to 0.
    const double from = b == 0 ? std::numbers::pi : std::numbers::pi - meet;
    const double to = b == count - 1 ? 0.0 : meet;
    // Starts at 1 because the ball's start point is already in the profile, pushed before the loop
    // or by the previous ball.
    for (int i = 1; i <= steps; ++i) {
      const double angle = from + (to - from) * i / steps;
      const bool end = i == steps;
      // End radii are set directly rather than through sin, so both ends of a bar get exactly the
      // same radius.
      const double r = end ? (b == count - 1 ? 0.0 : bar_radius) : radius * std::sin(angle);
      profile.emplace_back(c + radius * std::cos(angle), r);
    }
    // The next ball starts where the bar meets it, at the bar's radius.
    if (b + 1 < count) profile.emplace_back(c + spacing - radius * std::cos(meet), bar_radius);
  }
  return lathe_mesh(profile, segments);
}

mesh::TriMesh lathe_dumbbell(double radius, double spacing, double bar_radius, int steps, int segments) {
  return lathe_beads(2, radius, spacing, bar_radius, steps, segments);
}

}  // namespace vantorel::test_support
