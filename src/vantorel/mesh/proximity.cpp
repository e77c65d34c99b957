#include "vantorel/mesh/proximity.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include <Eigen/Geometry>

namespace vantorel::mesh {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kLeafSize = 4;

struct Triangle {
  Vec3 a, b, c;
  std::int32_t face;
};

struct Node {
  Vec3 lo, hi;
  std::int32_t first = 0;  // leaf: first triangle; inner: unused
  std::int32_t count = 0;  // leaf: number of triangles; inner: 0
  std::int32_t right = 0;  // inner: right child (the left child follows the node)
};

// Closest point on triangle abc to p (Ericson, Real-Time Collision Detection,
// 5.1.5): region tests on the barycentric coordinates.
Vec3 closest_on_triangle(const Vec3& p, const Triangle& t) {
  const Vec3 ab = t.b - t.a;
  const Vec3 ac = t.c - t.a;
  const Vec3 ap = p - t.a;
  const double d1 = ab.dot(ap);
  const double d2 = ac.dot(ap);
  if (d1 <= 0.0 && d2 <= 0.0) return t.a;
  const Vec3 bp = p - t.b;
  const double d3 = ab.dot(bp);
  const double d4 = ac.dot(bp);
  if (d3 >= 0.0 && d4 <= d3) return t.b;
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return t.a + ab * (d1 / (d1 - d3));
  const Vec3 cp = p - t.c;
  const double d5 = ab.dot(cp);
  const double d6 = ac.dot(cp);
  if (d6 >= 0.0 && d5 <= d6) return t.c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return t.a + ac * (d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
    return t.b + (t.c - t.b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  }
  const double denom = va + vb + vc;
  if (!(std::abs(denom) > 0.0)) return t.a;  // degenerate triangle: fall back to a corner
  return t.a + ab * (vb / denom) + ac * (vc / denom);
}

// Ray-triangle intersection (Moller-Trumbore); edges and corners count as hits.
std::optional<double> ray_triangle(const Vec3& o, const Vec3& d, const Triangle& t) {
  const Vec3 e1 = t.b - t.a;
  const Vec3 e2 = t.c - t.a;
  const Vec3 p = d.cross(e2);
  const double det = e1.dot(p);
  if (det == 0.0 || !std::isfinite(det)) return std::nullopt;
  const double inv = 1.0 / det;
  const Vec3 s = o - t.a;
  const double u = s.dot(p) * inv;
  if (u < 0.0 || u > 1.0) return std::nullopt;
  const Vec3 q = s.cross(e1);
  const double v = d.dot(q) * inv;
  if (v < 0.0 || u + v > 1.0) return std::nullopt;
  const double dist = e2.dot(q) * inv;
  if (!(dist > 0.0)) return std::nullopt;
  return dist;
}

double box_distance2(const Node& n, const Vec3& p) {
  const Vec3 below = (n.lo - p).cwiseMax(0.0);
  const Vec3 above = (p - n.hi).cwiseMax(0.0);
  return (below + above).squaredNorm();
}

// Entry distance of the ray into the box, or nullopt when it misses it.
std::optional<double> ray_box(const Node& n, const Vec3& o, const Vec3& d) {
  double t0 = 0.0;
  double t1 = kInf;
  for (int k = 0; k < 3; ++k) {
    if (d(k) == 0.0) {
      if (o(k) < n.lo(k) || o(k) > n.hi(k)) return std::nullopt;
      continue;
    }
    double a = (n.lo(k) - o(k)) / d(k);
    double b = (n.hi(k) - o(k)) / d(k);
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
    if (t0 > t1) return std::nullopt;
  }
  return t0;
}

Vec3 unit_direction(const Vec3& direction) {
  const double len = direction.norm();
  if (!(len > 0.0) || !std::isfinite(len)) {
    throw MeshError("ray direction must be finite and non-zero");
  }
  return direction / len;
}

}  // namespace

struct MeshBvh::Impl {
  std::vector<Triangle> tris;
  std::vector<Node> nodes;
  double diagonal = 0.0;

  explicit Impl(const TriMesh& mesh);
  std::int32_t build(std::vector<std::int32_t>& order, const std::vector<Vec3>& centers, std::int32_t first,
                     std::int32_t count, const std::vector<Triangle>& source);

  template <class Visit>
  void ray_walk(const Vec3& o, const Vec3& d, double limit_of_best, Visit&& visit) const;
  std::vector<RayHit> hits(const Vec3& o, const Vec3& d) const;
};

MeshBvh::Impl::Impl(const TriMesh& mesh) {
  check_face_indices(mesh);
  if (mesh.num_faces() >= std::numeric_limits<std::int32_t>::max() / 2) throw MeshError("mesh too large for a BVH");
  // Triangles with a non-finite corner cannot be placed and are left out.
  std::vector<Triangle> source;
  source.reserve(static_cast<std::size_t>(mesh.num_faces()));
  for (Index f = 0; f < mesh.num_faces(); ++f) {
    Triangle t{mesh.vertices.row(mesh.faces(f, 0)).transpose(), mesh.vertices.row(mesh.faces(f, 1)).transpose(),
               mesh.vertices.row(mesh.faces(f, 2)).transpose(), static_cast<std::int32_t>(f)};
    if (t.a.allFinite() && t.b.allFinite() && t.c.allFinite()) source.push_back(t);
  }
  if (source.empty()) return;
  std::vector<Vec3> centers(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) centers[i] = (source[i].a + source[i].b + source[i].c) / 3.0;
  std::vector<std::int32_t> order(source.size());
  std::iota(order.begin(), order.end(), 0);
  nodes.reserve(2 * source.size() / kLeafSize + 1);
  build(order, centers, 0, static_cast<std::int32_t>(source.size()), source);
  tris.reserve(source.size());
  for (std::int32_t i : order) tris.push_back(source[i]);
  diagonal = (nodes[0].hi - nodes[0].lo).norm();
}

// Splits at the median centre along the longest axis of the centres' box;
// equal centres are ordered by position in the mesh, so the tree is the same
// on every run.
std::int32_t MeshBvh::Impl::build(std::vector<std::int32_t>& order, const std::vector<Vec3>& centers,
                                  std::int32_t first, std::int32_t count, const std::vector<Triangle>& source) {
  const auto self = static_cast<std::int32_t>(nodes.size());
  nodes.emplace_back();
  Vec3 lo = Vec3::Constant(kInf);
  Vec3 hi = Vec3::Constant(-kInf);
  Vec3 clo = lo;
  Vec3 chi = hi;
  for (std::int32_t i = first; i < first + count; ++i) {
    const Triangle& t = source[order[i]];
    lo = lo.cwiseMin(t.a).cwiseMin(t.b).cwiseMin(t.c);
    hi = hi.cwiseMax(t.a).cwiseMax(t.b).cwiseMax(t.c);
    clo = clo.cwiseMin(centers[order[i]]);
    chi = chi.cwiseMax(centers[order[i]]);
  }
  nodes[self].lo = lo;
  nodes[self].hi = hi;
  if (count <= kLeafSize) {
    nodes[self].first = first;
    nodes[self].count = count;
    return self;
  }
  int axis = 0;
  (chi - clo).maxCoeff(&axis);
  const std::int32_t half = count / 2;
  std::nth_element(order.begin() + first, order.begin() + first + half, order.begin() + first + count,
                   [&centers, axis](std::int32_t a, std::int32_t b) {
                     const double ca = centers[a](axis);
                     const double cb = centers[b](axis);
                     return ca < cb || (ca == cb && a < b);
                   });
  build(order, centers, first, half, source);
  const std::int32_t right = build(order, centers, first + half, count - half, source);
  nodes[self].right = right;
  return self;
}

template <class Visit>
void MeshBvh::Impl::ray_walk(const Vec3& o, const Vec3& d, double limit_of_best, Visit&& visit) const {
  if (nodes.empty()) return;
  std::vector<std::int32_t> stack{0};
  double limit = limit_of_best;
  while (!stack.empty()) {
    const Node& n = nodes[stack.back()];
    const std::int32_t index = stack.back();
    stack.pop_back();
    const std::optional<double> enter = ray_box(n, o, d);
    if (!enter || *enter > limit) continue;
    if (n.count > 0) {
      for (std::int32_t i = n.first; i < n.first + n.count; ++i) {
        if (const auto t = ray_triangle(o, d, tris[i])) limit = visit(*t, tris[i]);
      }
      continue;
    }
    stack.push_back(n.right);
    stack.push_back(index + 1);
  }
}

std::vector<RayHit> MeshBvh::Impl::hits(const Vec3& o, const Vec3& d) const {
  std::vector<RayHit> out;
  ray_walk(o, d, kInf, [&](double t, const Triangle& tri) {
    out.push_back({o + d * t, t, tri.face});
    return kInf;
  });
  std::sort(out.begin(), out.end(),
            [](const RayHit& a, const RayHit& b) { return a.t < b.t || (a.t == b.t && a.face < b.face); });
  return out;
}

MeshBvh::MeshBvh(const TriMesh& mesh) : impl_(std::make_unique<Impl>(mesh)) {}
MeshBvh::~MeshBvh() = default;
MeshBvh::MeshBvh(MeshBvh&&) noexcept = default;
MeshBvh& MeshBvh::operator=(MeshBvh&&) noexcept = default;

ClosestPoint MeshBvh::closest_point(const Vec3& query) const {
  ClosestPoint best;
  if (impl_->nodes.empty()) return best;
  double best_d2 = kInf;
  std::vector<std::int32_t> stack{0};
  while (!stack.empty()) {
    const std::int32_t index = stack.back();
    stack.pop_back();
    const Node& n = impl_->nodes[index];
    // Boxes at exactly the best distance are still opened: a lower face index
    // there wins the tie.
    if (box_distance2(n, query) > best_d2) continue;
    if (n.count > 0) {
      for (std::int32_t i = n.first; i < n.first + n.count; ++i) {
        const Triangle& t = impl_->tris[i];
        const Vec3 p = closest_on_triangle(query, t);
        const double d2 = (p - query).squaredNorm();
        if (d2 < best_d2 || (d2 == best_d2 && t.face < best.face)) {
          best_d2 = d2;
          best = {p, 0.0, t.face};
        }
      }
      continue;
    }
    // Nearer child on top of the stack.
    const std::int32_t left = index + 1;
    const bool left_first = box_distance2(impl_->nodes[left], query) <= box_distance2(impl_->nodes[n.right], query);
    stack.push_back(left_first ? n.right : left);
    stack.push_back(left_first ? left : n.right);
  }
  best.distance = std::sqrt(best_d2);
  return best;
}

std::vector<ClosestPoint> MeshBvh::closest_points(const Points& queries) const {
  std::vector<ClosestPoint> out(static_cast<std::size_t>(queries.rows()));
  for (Index i = 0; i < queries.rows(); ++i) out[i] = closest_point(queries.row(i).transpose());
  return out;
}

std::optional<RayHit> MeshBvh::first_hit(const Vec3& origin, const Vec3& direction) const {
  const Vec3 d = unit_direction(direction);
  std::optional<RayHit> best;
  impl_->ray_walk(origin, d, kInf, [&](double t, const Triangle& tri) {
    if (!best || t < best->t || (t == best->t && tri.face < best->face)) best = RayHit{origin + d * t, t, tri.face};
    return best->t;
  });
  return best;
}

std::vector<RayHit> MeshBvh::all_hits(const Vec3& origin, const Vec3& direction) const {
  return impl_->hits(origin, unit_direction(direction));
}

bool MeshBvh::contains(const Vec3& point) const {
  if (impl_->nodes.empty() || !point.allFinite()) return false;
  const Node& root = impl_->nodes[0];
  if ((point.array() < root.lo.array()).any() || (point.array() > root.hi.array()).any()) return false;
  // Crossings along a ray, hits through a shared edge or corner counted once.
  const double merge = 1e-10 * std::max(1.0, impl_->diagonal);
  auto odd = [&](const Vec3& d) {
    const std::vector<RayHit> hits = impl_->hits(point, d.normalized());
    std::size_t crossings = 0;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      if (i == 0 || hits[i].t - hits[i - 1].t > merge) ++crossings;
    }
    return crossings % 2 == 1;
  };
  // Two opposite rays decide when they agree; a third settles a disagreement
  // (a ray grazing an edge or running inside a face).
  const Vec3 d1(0.4395064455, 0.617598629942, 0.652231566745);
  const bool a = odd(d1);
  const bool b = odd(-d1);
  if (a == b) return a;
  return odd(Vec3(-0.5837243, 0.2356801, 0.7771326));
}

}  // namespace vantorel::mesh
