#include "vantorel/collision/bounding_shapes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measure_cache.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/util/random.h"

namespace vantorel::collision {

using mesh::Index;
using mesh::TriMesh;
using mesh::Vec3;
using Vec2 = Eigen::Vector2d;

namespace {

// Hull orientations tried at most, largest faces first.
constexpr std::size_t kMaxHullNormals = 256;
// Directions of the even spread a cylinder axis search starts from.
constexpr int kCylinderSpread = 240;
// Shuffling only speeds the minimal circle and sphere up; any fixed seed does.
constexpr std::uint64_t kShuffleSeed = 0x9e3779b97f4a7c15ULL;
constexpr double kPi = 3.141592653589793;
// Above this many points the orientation search runs on an evenly strided
// sample of this size; the final shape is still fitted to every point.
constexpr std::size_t kSearchLimit = 20000;
constexpr std::size_t kSearchSample = 4096;
// How far above the best volume found an axis's least possible cylinder
// must lie to be skipped: far past what rounding moves a minimal circle.
constexpr double kSkipMargin = 1e-3;

std::vector<Vec3> used_points(const TriMesh& mesh) {
  mesh::check_face_indices(mesh);
  if (mesh.empty()) throw mesh::MeshError("an enclosing shape needs a mesh with faces");
  std::vector<char> used(static_cast<std::size_t>(mesh.num_vertices()), 0);
  for (Index i = 0; i < mesh.faces.size(); ++i) used[static_cast<std::size_t>(mesh.faces.data()[i])] = 1;
  std::vector<Vec3> points;
  for (Index v = 0; v < mesh.num_vertices(); ++v) {
    if (used[static_cast<std::size_t>(v)]) points.push_back(mesh.vertices.row(v).transpose());
  }
  return points;
}

// The hull's vertices and its face normals (largest area first, near
// duplicates dropped), or the points themselves and no normals when they
// span no volume.
struct HullView {
  std::vector<Vec3> points;
  std::vector<Vec3> normals;
};

HullView hull_view(const std::vector<Vec3>& points) {
  const mesh::Points matrix = mesh::points_of(points);
  HullView view;
  std::shared_ptr<const TriMesh> kept_hull;
  try {
    kept_hull = mesh::shared_convex_hull(matrix);
  } catch (const mesh::MeshError&) {
    view.points = points;
    return view;
  }
  const TriMesh& hull = *kept_hull;
  for (Index v = 0; v < hull.num_vertices(); ++v) view.points.push_back(hull.vertices.row(v).transpose());
  std::vector<std::pair<double, Vec3>> faces;
  for (Index f = 0; f < hull.num_faces(); ++f) {
    const Vec3 a = hull.vertices.row(hull.faces(f, 0)).transpose();
    const Vec3 n = (Vec3(hull.vertices.row(hull.faces(f, 1)).transpose()) - a)
                       .cross(Vec3(hull.vertices.row(hull.faces(f, 2)).transpose()) - a);
    if (n.norm() > 0.0) faces.emplace_back(n.norm(), n.normalized());
  }
  std::stable_sort(faces.begin(), faces.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  for (const auto& [area, n] : faces) {
    const bool known = std::any_of(view.normals.begin(), view.normals.end(),
                                   [&](const Vec3& m) { return std::abs(m.dot(n)) > 1.0 - 1e-9; });
    if (!known) view.normals.push_back(n);
    if (view.normals.size() >= kMaxHullNormals) break;
  }
  return view;
}

// The points the orientation searches run on: the hull of all points, or of
// a strided sample of them when there are many.
struct SearchSet {
  std::vector<Vec3> all;
  HullView view;
  bool sampled = false;
};

SearchSet make_search_set(const TriMesh& mesh) {
  SearchSet set;
  set.all = used_points(mesh);
  if (set.all.size() <= kSearchLimit) {
    set.view = hull_view(set.all);
    return set;
  }
  std::vector<Vec3> sample;
  sample.reserve(kSearchSample);
  for (std::size_t i = 0; i < kSearchSample; ++i) sample.push_back(set.all[i * set.all.size() / kSearchSample]);
  set.view = hull_view(sample);
  set.sampled = true;
  return set;
}

// The box, cylinder and sphere fits of one part all search the same set:
// made once per part and conversion.
std::shared_ptr<const SearchSet> search_set(const TriMesh& mesh) {
  return mesh::shared_measure<SearchSet>("collision.search_set", mesh::mesh_fingerprint(mesh.vertices, mesh.faces),
                                         [&] { return make_search_set(mesh); });
}

Eigen::Matrix3d principal_frame(const std::vector<Vec3>& points) {
  Vec3 mean = Vec3::Zero();
  for (const Vec3& p : points) mean += p;
  mean /= static_cast<double>(points.size());
  Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
  for (const Vec3& p : points) cov += (p - mean) * (p - mean).transpose();
  return mesh::principal_axes(cov).axes;
}

// Two unit vectors completing `n` to a right-handed frame (u, v, n).
std::pair<Vec3, Vec3> plane_basis(const Vec3& n) {
  const Vec3 helper = std::abs(n.x()) < 0.9 ? Vec3::UnitX() : Vec3::UnitY();
  const Vec3 u = n.cross(helper).normalized();
  return {u, n.cross(u)};
}

// ---------------------------------------------------------------------------
// Oriented box

struct Rect {
  double area = std::numeric_limits<double>::infinity();
  Vec2 axis = Vec2::UnitX();  // first side direction; the second is its left normal
  Vec2 lo = Vec2::Zero();     // extent along (axis, normal)
  Vec2 hi = Vec2::Zero();
};

// Least-area rectangle: one side lies along an edge of the polygon.
Rect min_area_rect(const std::vector<Vec2>& polygon) {
  Rect best;
  const std::size_t n = polygon.size();
  for (std::size_t i = 0; i < std::max<std::size_t>(n, 1); ++i) {
    Vec2 axis = n >= 2 ? Vec2(polygon[(i + 1) % n] - polygon[i]) : Vec2::UnitX();
    if (axis.norm() == 0.0) continue;
    axis.normalize();
    const Vec2 normal(-axis.y(), axis.x());
    Vec2 lo = Vec2::Constant(std::numeric_limits<double>::infinity());
    Vec2 hi = -lo;
    for (const Vec2& p : polygon) {
      const Vec2 q(axis.dot(p), normal.dot(p));
      lo = lo.cwiseMin(q);
      hi = hi.cwiseMax(q);
    }
    const double area = (hi - lo).prod();
    if (area < best.area) best = {area, axis, lo, hi};
  }
  return best;
}

struct BoxCandidate {
  double volume;
  OrientedBox box;
};

BoxCandidate box_around(const std::vector<Vec3>& points, const Vec3& normal) {
  const auto [u, v] = plane_basis(normal);
  std::vector<Vec2> projected;
  projected.reserve(points.size());
  double lo_n = std::numeric_limits<double>::infinity();
  double hi_n = -lo_n;
  for (const Vec3& p : points) {
    projected.emplace_back(u.dot(p), v.dot(p));
    lo_n = std::min(lo_n, normal.dot(p));
    hi_n = std::max(hi_n, normal.dot(p));
  }
  const Rect rect = min_area_rect(mesh::convex_hull_2d(std::move(projected)));
  const Vec3 x = rect.axis.x() * u + rect.axis.y() * v;
  const Vec3 y = normal.cross(x);
  const Vec2 mid = (rect.lo + rect.hi) / 2.0;
  OrientedBox box;
  box.extents = Vec3(rect.hi.x() - rect.lo.x(), rect.hi.y() - rect.lo.y(), hi_n - lo_n);
  box.transform.block<3, 1>(0, 0) = x;
  box.transform.block<3, 1>(0, 1) = y;
  box.transform.block<3, 1>(0, 2) = normal;
  box.transform.block<3, 1>(0, 3) = mid.x() * x + mid.y() * y + (lo_n + hi_n) / 2.0 * normal;
  return {box.extents.prod(), box};
}

// ---------------------------------------------------------------------------
// Minimal circle and sphere (Welzl's incremental form)

struct Circle {
  Vec2 center = Vec2::Zero();
  double radius = 0.0;
  bool holds(const Vec2& p) const { return (p - center).norm() <= radius * (1.0 + 1e-12) + 1e-15; }
};

Circle circle_of(const Vec2& a, const Vec2& b) { return {(a + b) / 2.0, (a - b).norm() / 2.0}; }

Circle circle_of(const Vec2& a, const Vec2& b, const Vec2& c) {
  const Vec2 ab = b - a;
  const Vec2 ac = c - a;
  const double d = 2.0 * (ab.x() * ac.y() - ab.y() * ac.x());
  if (std::abs(d) < 1e-300) {
    // Collinear: the circle on the farthest pair.
    Circle best = circle_of(a, b);
    for (const Circle& other : {circle_of(a, c), circle_of(b, c)}) {
      if (other.radius > best.radius) best = other;
    }
    return best;
  }
  const Vec2 offset((ac.y() * ab.squaredNorm() - ab.y() * ac.squaredNorm()) / d,
                    (ab.x() * ac.squaredNorm() - ac.x() * ab.squaredNorm()) / d);
  return {a + offset, offset.norm()};
}

// With one seed the shuffle of n items is always the same swaps, and a
// cylinder search shuffles the same hull's n points a few hundred times:
// each thread keeps the swaps of the last n it met rather than seeding the
// generator (thousands of words of state) every time.
template <typename T>
void shuffle(std::vector<T>& items) {
  thread_local std::vector<std::size_t> swaps;  // the partner of position i - 1, for i = n down to 2
  thread_local std::size_t swaps_for = 0;
  if (swaps_for != items.size()) {
    swaps.clear();
    util::Rng rng(kShuffleSeed);
    for (std::size_t i = items.size(); i > 1; --i) swaps.push_back(rng.below(i));
    swaps_for = items.size();
  }
  for (std::size_t i = items.size(), k = 0; i > 1; --i, ++k) std::swap(items[i - 1], items[swaps[k]]);
}

Circle min_circle(std::vector<Vec2> pts) {
  shuffle(pts);
  Circle c{pts.front(), 0.0};
  for (std::size_t i = 1; i < pts.size(); ++i) {
    if (c.holds(pts[i])) continue;
    c = {pts[i], 0.0};
    for (std::size_t j = 0; j < i; ++j) {
      if (c.holds(pts[j])) continue;
      c = circle_of(pts[i], pts[j]);
      for (std::size_t k = 0; k < j; ++k) {
        if (!c.holds(pts[k])) c = circle_of(pts[i], pts[j], pts[k]);
      }
    }
  }
  return c;
}

struct Ball {
  Vec3 center = Vec3::Zero();
  double radius = 0.0;
  bool holds(const Vec3& p) const { return (p - center).norm() <= radius * (1.0 + 1e-12) + 1e-15; }
};

Ball ball_of(const Vec3& a, const Vec3& b) { return {(a + b) / 2.0, (a - b).norm() / 2.0}; }

Ball ball_of(const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 u = b - a;
  const Vec3 v = c - a;
  const Vec3 w = u.cross(v);
  if (w.squaredNorm() < 1e-300) {
    Ball best = ball_of(a, b);
    for (const Ball& other : {ball_of(a, c), ball_of(b, c)}) {
      if (other.radius > best.radius) best = other;
    }
    return best;
  }
  const Vec3 offset = (u.squaredNorm() * v.cross(w) + v.squaredNorm() * w.cross(u)) / (2.0 * w.squaredNorm());
  return {a + offset, offset.norm()};
}

Ball ball_of(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  Eigen::Matrix3d m;
  m.row(0) = (b - a).transpose();
  m.row(1) = (c - a).transpose();
  m.row(2) = (d - a).transpose();
  const Vec3 rhs((b - a).squaredNorm() / 2.0, (c - a).squaredNorm() / 2.0, (d - a).squaredNorm() / 2.0);
  const Eigen::FullPivLU<Eigen::Matrix3d> lu(m);
  if (lu.isInvertible()) {
    const Vec3 offset = lu.solve(rhs);
    if (offset.allFinite()) return {a + offset, offset.norm()};
  }
  // Coplanar: the smallest ball on three of them that holds the fourth.
  std::optional<Ball> best;
  const std::array<std::array<const Vec3*, 4>, 4> triples = {{{&a, &b, &c, &d}, {&a, &b, &d, &c}, {&a, &c, &d, &b}, {&b, &c, &d, &a}}};
  for (const auto& t : triples) {
    const Ball ball = ball_of(*t[0], *t[1], *t[2]);
    if (ball.holds(*t[3]) && (!best || ball.radius < best->radius)) best = ball;
  }
  return best ? *best : ball_of(a, b, c);
}

Ball min_ball(std::vector<Vec3> pts) {
  shuffle(pts);
  Ball s{pts.front(), 0.0};
  for (std::size_t i = 1; i < pts.size(); ++i) {
    if (s.holds(pts[i])) continue;
    s = {pts[i], 0.0};
    for (std::size_t j = 0; j < i; ++j) {
      if (s.holds(pts[j])) continue;
      s = ball_of(pts[i], pts[j]);
      for (std::size_t k = 0; k < j; ++k) {
        if (s.holds(pts[k])) continue;
        s = ball_of(pts[i], pts[j], pts[k]);
        for (std::size_t l = 0; l < k; ++l) {
          if (!s.holds(pts[l])) s = ball_of(pts[i], pts[j], pts[k], pts[l]);
        }
      }
    }
  }
  return s;
}

// ---------------------------------------------------------------------------
// Cylinder

struct CylinderCandidate {
  double volume = std::numeric_limits<double>::infinity();
  Vec3 axis = Vec3::UnitZ();
  BoundingCylinder cylinder;
};

// The cylinder around `points` along `axis`; none when it surely holds more
// than `beaten` (a volume already found): the projection's widths bound the
// circle from below, so the minimal circle, most of the cost, is skipped
// for an axis that cannot win. The bound allows for the circle's own
// tolerance, and its margin for a circle that rounding left a little short
// of a point (three nearly collinear points of a finely divided rim), so a
// candidate skipped is one that a search comparing volumes would have
// passed over.
std::optional<CylinderCandidate> cylinder_along(const std::vector<Vec3>& points, Vec3 axis,
                                                double beaten = std::numeric_limits<double>::infinity()) {
  axis.normalize();
  const auto [u, v] = plane_basis(axis);
  std::vector<Vec2> projected;
  projected.reserve(points.size());
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  Vec2 low = Vec2::Constant(std::numeric_limits<double>::infinity());
  Vec2 high = -low;
  for (const Vec3& p : points) {
    const Vec2& q = projected.emplace_back(u.dot(p), v.dot(p));
    low = low.cwiseMin(q);
    high = high.cwiseMax(q);
    lo = std::min(lo, axis.dot(p));
    hi = std::max(hi, axis.dot(p));
  }
  if (std::isfinite(beaten)) {
    const double least_radius = std::max(0.0, ((high - low).maxCoeff() - 2e-15) / (2.0 * (1.0 + 1e-12)));
    if (kPi * least_radius * least_radius * (hi - lo) > beaten * (1.0 + kSkipMargin)) return std::nullopt;
  }
  const Circle circle = min_circle(std::move(projected));
  CylinderCandidate out;
  out.axis = axis;
  out.cylinder.radius = circle.radius;
  out.cylinder.height = hi - lo;
  out.cylinder.transform.block<3, 1>(0, 0) = u;
  out.cylinder.transform.block<3, 1>(0, 1) = v;
  out.cylinder.transform.block<3, 1>(0, 2) = axis;
  out.cylinder.transform.block<3, 1>(0, 3) = circle.center.x() * u + circle.center.y() * v + (lo + hi) / 2.0 * axis;
  out.volume = kPi * circle.radius * circle.radius * out.cylinder.height;
  return out;
}

// Directions spread evenly over a hemisphere (a Fibonacci lattice).
std::vector<Vec3> spread_directions(int count) {
  std::vector<Vec3> dirs;
  const double golden = kPi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < count; ++i) {
    const double z = 1.0 - (i + 0.5) / count;
    const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
    dirs.emplace_back(r * std::cos(golden * i), r * std::sin(golden * i), z);
  }
  return dirs;
}

CylinderCandidate refine_cylinder(const std::vector<Vec3>& points, CylinderCandidate best) {
  // Pattern search on the axis: tilt it both ways about two perpendiculars,
  // halving the step whenever no tilt helps.
  for (double step = 0.05; step > 1e-5;) {
    const auto [u, v] = plane_basis(best.axis);
    bool improved = false;
    for (const Vec3& tilt : {u, Vec3(-u), v, Vec3(-v)}) {
      std::optional<CylinderCandidate> next = cylinder_along(points, best.axis + step * tilt, best.volume);
      if (next && next->volume < best.volume * (1.0 - 1e-12)) {
        best = *next;
        improved = true;
      }
    }
    if (!improved) step /= 2.0;
  }
  return best;
}

// The box with the given axes around every point.
OrientedBox box_in_frame(const std::vector<Vec3>& points, const Eigen::Matrix3d& axes) {
  Vec3 lo = Vec3::Constant(std::numeric_limits<double>::infinity());
  Vec3 hi = -lo;
  for (const Vec3& p : points) {
    const Vec3 q = axes.transpose() * p;
    lo = lo.cwiseMin(q);
    hi = hi.cwiseMax(q);
  }
  OrientedBox box;
  box.extents = hi - lo;
  box.transform.block<3, 3>(0, 0) = axes;
  box.transform.block<3, 1>(0, 3) = axes * ((lo + hi) / 2.0);
  return box;
}

}  // namespace

OrientedBox bounding_box_oriented(const TriMesh& mesh) {
  const std::shared_ptr<const SearchSet> kept = search_set(mesh);
  const SearchSet& set = *kept;
  const HullView& view = set.view;
  std::vector<Vec3> normals = view.normals;
  const Eigen::Matrix3d frame = principal_frame(view.points);
  // A flat mesh has no hull: its plane normal is the least principal axis.
  for (int k = 0; k < 3; ++k) normals.push_back(frame.col(k));
  std::optional<BoxCandidate> best;
  for (const Vec3& n : normals) {
    if (!n.allFinite() || n.norm() < 0.5) continue;
    BoxCandidate c = box_around(view.points, n.normalized());
    if (!best || c.volume < best->volume) best = c;
    if (view.normals.empty()) break;  // flat: only the plane normal
  }
  if (!best) throw mesh::MeshError("no orientation for the oriented box");
  if (set.sampled) return box_in_frame(set.all, best->box.transform.block<3, 3>(0, 0));
  return best->box;
}

BoundingCylinder bounding_cylinder(const TriMesh& mesh) {
  const std::shared_ptr<const SearchSet> kept = search_set(mesh);
  const SearchSet& set = *kept;
  const HullView& view = set.view;
  std::vector<Vec3> axes = view.normals;
  const Eigen::Matrix3d frame = principal_frame(view.points);
  for (int k = 0; k < 3; ++k) axes.push_back(frame.col(k));
  for (const Vec3& d : spread_directions(kCylinderSpread)) axes.push_back(d);
  CylinderCandidate best;
  for (const Vec3& axis : axes) {
    if (!axis.allFinite() || axis.norm() < 0.5) continue;
    const std::optional<CylinderCandidate> c = cylinder_along(view.points, axis, best.volume);
    if (c && c->volume < best.volume) best = *c;
  }
  const CylinderCandidate refined = refine_cylinder(view.points, best);
  return set.sampled ? cylinder_along(set.all, refined.axis)->cylinder : refined.cylinder;
}

BoundingSphere bounding_sphere(const TriMesh& mesh) {
  const std::shared_ptr<const SearchSet> kept = search_set(mesh);
  const SearchSet& set = *kept;
  const Ball ball = min_ball(set.sampled ? set.all : set.view.points);
  return {ball.center, ball.radius};
}

Vec3 principal_inertia_components(const TriMesh& mesh) {
  return mesh::principal_axes(mesh::shared_mass_properties_lenient(mesh).inertia).moments;
}

}  // namespace vantorel::collision
