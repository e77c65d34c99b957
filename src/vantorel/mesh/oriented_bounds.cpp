#include "vantorel/mesh/oriented_bounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::mesh {
namespace {

using Vec2 = Eigen::Vector2d;

double cross(const Vec2& o, const Vec2& a, const Vec2& b) {
  return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
}

// Counter-clockwise convex hull (monotone chain). Points within rounding
// noise of an edge are dropped too: a near-duplicate vertex would give an
// edge of arbitrary direction, which the calipers below cannot follow.
std::vector<Vec2> hull_2d(std::vector<Vec2> pts) {
  std::sort(pts.begin(), pts.end(), [](const Vec2& a, const Vec2& b) {
    return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y());
  });
  if (pts.size() < 3) return pts;
  double scale = 0.0;
  for (const Vec2& p : pts) scale = std::max(scale, (p - pts.front()).norm());
  const double eps = 1e-10 * scale * scale;
  std::vector<Vec2> out(2 * pts.size());
  std::size_t k = 0;
  for (const Vec2& p : pts) {
    while (k >= 2 && cross(out[k - 2], out[k - 1], p) <= eps) --k;
    out[k++] = p;
  }
  for (std::size_t i = pts.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && cross(out[k - 2], out[k - 1], pts[i]) <= eps) --k;
    out[k++] = pts[i];
  }
  out.resize(k - 1);
  return out;
}

// Smallest-area enclosing rectangle of a convex CCW polygon by rotating
// calipers: one side on each polygon edge in turn, three pointers (furthest
// along the edge, furthest inward, furthest back) moving forward only.
std::array<double, 2> min_area_rectangle(const std::vector<Vec2>& poly) {
  const std::size_t n = poly.size();
  if (n < 3) return {0.0, 0.0};
  const auto at = [&](std::size_t i) -> const Vec2& { return poly[i % n]; };
  const auto advance = [&](std::size_t& p, auto better) {
    for (std::size_t step = 0; step < n && better(at(p + 1), at(p)); ++step) ++p;
  };
  std::array<double, 2> best{0.0, 0.0};
  double best_area = std::numeric_limits<double>::infinity();
  std::size_t far = 1, top = 1, back = 1;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 d = (at(i + 1) - at(i)).normalized();
    const Vec2 inward(-d.y(), d.x());
    if (far < i + 1) far = i + 1;
    advance(far, [&](const Vec2& a, const Vec2& b) { return a.dot(d) > b.dot(d); });
    if (top < far) top = far;
    advance(top, [&](const Vec2& a, const Vec2& b) { return a.dot(inward) > b.dot(inward); });
    if (back < top) back = top;
    advance(back, [&](const Vec2& a, const Vec2& b) { return a.dot(d) < b.dot(d); });
    const double width = (at(far) - at(back)).dot(d);
    const double height = (at(top) - at(i)).dot(inward);
    if (width * height < best_area) {
      best_area = width * height;
      best = {width, height};
    }
  }
  return best;
}

// The hull's face directions, one per parallel family (sign and rounding
// noise folded), in first-seen order.
std::vector<Vec3> face_directions(const TriMesh& hull) {
  const Vertices normals = face_normals(hull);
  std::vector<Vec3> out;
  std::set<std::array<std::int64_t, 3>> seen;
  for (Eigen::Index f = 0; f < normals.rows(); ++f) {
    Vec3 n = normals.row(f).transpose();
    if (n.squaredNorm() < 0.5) continue;  // degenerate face: zero normal
    Eigen::Index largest = 0;
    n.cwiseAbs().maxCoeff(&largest);
    if (n[largest] < 0.0) n = -n;
    const std::array<std::int64_t, 3> key{std::llround(n.x() * 1e9), std::llround(n.y() * 1e9),
                                          std::llround(n.z() * 1e9)};
    if (seen.insert(key).second) out.push_back(n);
  }
  return out;
}

}  // namespace

std::array<double, 3> oriented_extents(const Points& points) {
  const TriMesh hull = convex_hull(points);
  const Vertices& v = hull.vertices;
  std::array<double, 3> best{0.0, 0.0, 0.0};
  double best_volume = std::numeric_limits<double>::infinity();
  std::vector<Vec2> projected(static_cast<std::size_t>(v.rows()));
  for (const Vec3& n : face_directions(hull)) {
    const Vec3 u = n.unitOrthogonal();
    const Vec3 w = n.cross(u);
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (Eigen::Index r = 0; r < v.rows(); ++r) {
      const Vec3 p = v.row(r).transpose();
      const double h = p.dot(n);
      lo = std::min(lo, h);
      hi = std::max(hi, h);
      projected[static_cast<std::size_t>(r)] = Vec2(p.dot(u), p.dot(w));
    }
    const std::array<double, 2> rect = min_area_rectangle(hull_2d(projected));
    const double volume = rect[0] * rect[1] * (hi - lo);
    if (volume < best_volume) {
      best_volume = volume;
      best = {rect[0], rect[1], hi - lo};
    }
  }
  return best;
}

}  // namespace vantorel::mesh
