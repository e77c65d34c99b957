#include "vantorel/mesh/oriented_bounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <queue>
#include <set>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measure_cache.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::mesh {
namespace {

// Box directions examined at most: a CAD part's hull has far fewer face
// directions; a scanned, rounded part has thousands, among which the box
// volume hardly varies.
constexpr std::size_t kMaxBoxDirections = 96;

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
// noise folded), largest total face area first (first seen among equals),
// at most kMaxBoxDirections of them.
std::vector<Vec3> face_directions(const TriMesh& hull, const Vertices& normals) {
  const Eigen::VectorXd areas = face_areas(hull);
  std::vector<std::pair<Vec3, double>> found;
  std::map<std::array<std::int64_t, 3>, std::size_t> index;
  for (Eigen::Index f = 0; f < normals.rows(); ++f) {
    Vec3 n = normals.row(f).transpose();
    if (n.squaredNorm() < 0.5) continue;  // degenerate face: zero normal
    Eigen::Index largest = 0;
    n.cwiseAbs().maxCoeff(&largest);
    if (n[largest] < 0.0) n = -n;
    const std::array<std::int64_t, 3> key{std::llround(n.x() * 1e9), std::llround(n.y() * 1e9),
                                          std::llround(n.z() * 1e9)};
    const auto [it, added] = index.emplace(key, found.size());
    if (added) found.emplace_back(n, 0.0);
    found[it->second].second += areas[f];
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (found.size() > kMaxBoxDirections) found.resize(kMaxBoxDirections);
  std::vector<Vec3> out;
  out.reserve(found.size());
  for (const auto& [n, area] : found) out.push_back(n);
  return out;
}

// The hull vertices whose projection along `n` can lie on the outline: the
// ends of every edge between faces turned differently to `n` (towards, away
// or edge-on). Projecting only these keeps each direction's cost at one pass
// over the faces instead of a sort of every hull vertex.
std::vector<Index> outline_vertices(const Vertices& normals, const FaceAdjacency& adjacency, const Vec3& n,
                                    std::vector<signed char>& side, std::vector<char>& marked) {
  for (Eigen::Index f = 0; f < normals.rows(); ++f) {
    const double d = normals.row(f).dot(n);
    side[static_cast<std::size_t>(f)] = d > 1e-12 ? 1 : (d < -1e-12 ? -1 : 0);
  }
  std::fill(marked.begin(), marked.end(), 0);
  std::vector<Index> out;
  for (Eigen::Index k = 0; k < adjacency.faces.rows(); ++k) {
    if (side[static_cast<std::size_t>(adjacency.faces(k, 0))] == side[static_cast<std::size_t>(adjacency.faces(k, 1))]) {
      continue;
    }
    for (int e = 0; e < 2; ++e) {
      const Index v = adjacency.edges(k, e);
      if (!marked[static_cast<std::size_t>(v)]) {
        marked[static_cast<std::size_t>(v)] = 1;
        out.push_back(v);
      }
    }
  }
  return out;
}

// A square of directions: the points (s, t) within `half` of its centre on
// the face x_axis = 1 of the cube around the origin, the other two axes in
// cyclic order. Directions through the three faces and their opposites are
// all directions, and a width is the same both ways, so three faces do.
// Rows of points multiplied by the directions at once.
constexpr Eigen::Index kWidthBlock = 2048;

struct DirectionCell {
  int axis = 0;
  double s = 0.0;
  double t = 0.0;
  double half = 0.0;
  double width = 0.0;  // the points' width along the centre direction
  double lower = 0.0;  // no direction of the square gives a smaller width
};

}  // namespace

double least_width_bound(const Points& points, double target, std::size_t max_widths) {
  if (points.rows() < 2 || !points.allFinite()) return 0.0;
  const Eigen::RowVector3d centre = 0.5 * (points.colwise().maxCoeff() + points.colwise().minCoeff());
  const Points centred = points.rowwise() - centre;
  const double radius = centred.rowwise().norm().maxCoeff();
  if (!(radius > 0.0)) return 0.0;
  // A width changes by at most twice the radius times the chord between two
  // directions; seen from the origin, a point of a square of half-side h on a
  // face at distance 1 is within sqrt(2) h of the centre, so its direction
  // is within that chord of the centre's.
  const double slope = 2.0 * std::sqrt(2.0) * radius;
  const auto measure = [&](std::vector<DirectionCell>& cells) {
    Eigen::Matrix3Xd dirs(3, static_cast<Eigen::Index>(cells.size()));
    for (std::size_t i = 0; i < cells.size(); ++i) {
      Vec3 d;
      d[cells[i].axis] = 1.0;
      d[(cells[i].axis + 1) % 3] = cells[i].s;
      d[(cells[i].axis + 2) % 3] = cells[i].t;
      dirs.col(static_cast<Eigen::Index>(i)) = d.normalized();
    }
    // The points' extent along each direction, a block of points at a time:
    // the whole product would hold the points times the directions (48 at
    // first) at once, megabytes for each part measured on the pool. Each
    // block keeps at least kWidthBlock rows, so it is multiplied as the
    // whole was and every width is the same to the bit.
    Eigen::RowVectorXd lowest = Eigen::RowVectorXd::Constant(dirs.cols(), std::numeric_limits<double>::infinity());
    Eigen::RowVectorXd highest = -lowest;
    const Eigen::Index rows = centred.rows();
    for (Eigen::Index r = 0; r < rows;) {
      const Eigen::Index n = rows - r < 2 * kWidthBlock ? rows - r : kWidthBlock;
      const Eigen::MatrixXd along = centred.middleRows(r, n) * dirs;
      lowest = lowest.cwiseMin(along.colwise().minCoeff());
      highest = highest.cwiseMax(along.colwise().maxCoeff());
      r += n;
    }
    const Eigen::RowVectorXd widths = highest - lowest;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      cells[i].width = widths[static_cast<Eigen::Index>(i)];
      cells[i].lower = cells[i].width - slope * cells[i].half;
    }
  };
  const auto higher_lower = [](const DirectionCell& a, const DirectionCell& b) { return a.lower > b.lower; };
  std::priority_queue<DirectionCell, std::vector<DirectionCell>, decltype(higher_lower)> open(higher_lower);
  constexpr int kStartCells = 4;  // per face side
  std::vector<DirectionCell> batch;
  for (int axis = 0; axis < 3; ++axis) {
    for (int i = 0; i < kStartCells; ++i) {
      for (int j = 0; j < kStartCells; ++j) {
        const double half = 1.0 / kStartCells;
        batch.push_back({axis, -1.0 + (2 * i + 1) * half, -1.0 + (2 * j + 1) * half, half});
      }
    }
  }
  measure(batch);
  std::size_t measured = batch.size();
  for (const DirectionCell& c : batch) open.push(c);
  double bound = 0.0;
  while (true) {
    const DirectionCell worst = open.top();
    bound = worst.lower;
    if (bound >= target || worst.width < target || measured + 4 > max_widths) break;
    open.pop();
    const double half = 0.5 * worst.half;
    batch = {{worst.axis, worst.s - half, worst.t - half, half},
             {worst.axis, worst.s + half, worst.t - half, half},
             {worst.axis, worst.s - half, worst.t + half, half},
             {worst.axis, worst.s + half, worst.t + half, half}};
    measure(batch);
    measured += batch.size();
    for (const DirectionCell& c : batch) open.push(c);
  }
  // Rounding in the products stays far below this.
  return std::max(0.0, bound - 1e-9 * radius);
}

std::array<double, 3> oriented_extents(const Points& points) {
  const std::shared_ptr<const TriMesh> kept_hull = shared_convex_hull(points);
  const TriMesh& hull = *kept_hull;
  const Vertices& v = hull.vertices;
  const Vertices normals = face_normals(hull);
  const FaceAdjacency adjacency = face_adjacency(hull);
  std::vector<signed char> side(static_cast<std::size_t>(normals.rows()));
  std::vector<char> marked(static_cast<std::size_t>(v.rows()));
  std::array<double, 3> best{0.0, 0.0, 0.0};
  double best_volume = std::numeric_limits<double>::infinity();
  std::vector<Vec2> projected;
  for (const Vec3& n : face_directions(hull, normals)) {
    const Vec3 u = n.unitOrthogonal();
    const Vec3 w = n.cross(u);
    const Eigen::VectorXd heights = v * n;
    const double lo = heights.minCoeff();
    const double hi = heights.maxCoeff();
    std::vector<Index> outline = outline_vertices(normals, adjacency, n, side, marked);
    if (outline.size() < 3) {
      outline.resize(static_cast<std::size_t>(v.rows()));
      for (std::size_t r = 0; r < outline.size(); ++r) outline[r] = static_cast<Index>(r);
    }
    projected.clear();
    for (const Index r : outline) {
      const Vec3 p = v.row(r).transpose();
      projected.emplace_back(p.dot(u), p.dot(w));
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
