#include "vantorel/mesh/proximity.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include <Eigen/Geometry>

#include "vantorel/mesh/morton.h"

namespace vantorel::mesh {

namespace {

using detail::morton_code;
using detail::morton_order;
using detail::morton_scale;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr std::int32_t kLeafSize = 4;

// A triangle's corners, read in place.
struct Corners {
  const Vec3& a;
  const Vec3& b;
  const Vec3& c;
};

// A triangle as the tree keeps it: its corners in the tree's own vertex
// table (a closed mesh has about half as many vertices as faces, so this is
// a third of the bytes of whole corner copies, and the trees of a joint
// search are alive at once), and its face in the mesh.
struct TreeTriangle {
  std::int32_t corner[3];
  std::int32_t face;
};

// A bounding box in single precision, rounded outward so that it still
// holds everything its double-precision original held.
struct Box {
  std::array<float, 3> lo{kInfF, kInfF, kInfF};
  std::array<float, 3> hi{-kInfF, -kInfF, -kInfF};

  static Box around(const Vec3& lo, const Vec3& hi) {
    Box b;
    for (int k = 0; k < 3; ++k) {
      b.lo[k] = static_cast<float>(lo(k));
      if (b.lo[k] > lo(k)) b.lo[k] = std::nextafter(b.lo[k], -kInfF);
      b.hi[k] = static_cast<float>(hi(k));
      if (b.hi[k] < hi(k)) b.hi[k] = std::nextafter(b.hi[k], kInfF);
    }
    return b;
  }
};

// An inner node holds the boxes of both its children, so one cache line
// decides which of them to visit. A child is an inner node (index >= 0) or a
// leaf run of triangles (~first, with its count); count 0 marks no child.
struct Node {
  Box box[2];
  std::int32_t child[2] = {-1, -1};
  std::int32_t count[2] = {0, 0};
};

// The result of building a subtree: what its parent stores about it.
struct ChildRef {
  std::int32_t child = 0;
  std::int32_t count = 0;
  Vec3 lo = Vec3::Constant(kInf);
  Vec3 hi = Vec3::Constant(-kInf);
};

// Closest point on triangle abc to p (Ericson, Real-Time Collision Detection,
// 5.1.5): region tests on the barycentric coordinates.
Vec3 closest_on_triangle(const Vec3& p, const Corners& t) {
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
std::optional<double> ray_triangle(const Vec3& o, const Vec3& d, const Corners& t) {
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

double box_distance2(const Box& b, const Vec3& p) {
  double d2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double below = b.lo[k] - p(k);
    const double above = p(k) - b.hi[k];
    const double d = below > 0.0 ? below : (above > 0.0 ? above : 0.0);
    d2 += d * d;
  }
  return d2;
}

// Entry distance of the ray into the box, or nullopt when it misses it.
std::optional<double> ray_box(const Box& b, const Vec3& o, const Vec3& d) {
  double t0 = 0.0;
  double t1 = kInf;
  for (int k = 0; k < 3; ++k) {
    if (d(k) == 0.0) {
      if (o(k) < b.lo[k] || o(k) > b.hi[k]) return std::nullopt;
      continue;
    }
    double a = (b.lo[k] - o(k)) / d(k);
    double c = (b.hi[k] - o(k)) / d(k);
    if (a > c) std::swap(a, c);
    t0 = std::max(t0, a);
    t1 = std::min(t1, c);
    if (t0 > t1) return std::nullopt;
  }
  return t0;
}

double box_box_distance2(const Box& a, const Box& b) {
  double d2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double gap = std::max({static_cast<double>(a.lo[k]) - b.hi[k], static_cast<double>(b.lo[k]) - a.hi[k], 0.0});
    d2 += gap * gap;
  }
  return d2;
}

// A subtree as its parent stores it: an inner node (index >= 0) or a leaf
// run of triangles (~first, count), with its box.
struct SubtreeRef {
  std::int32_t child;
  std::int32_t count;
  Box box;
  double size() const {
    double s = 0.0;
    for (int k = 0; k < 3; ++k) s += static_cast<double>(box.hi[k]) - box.lo[k];
    return s;
  }
};

Vec3 unit_direction(const Vec3& direction) {
  const double len = direction.norm();
  if (!(len > 0.0) || !std::isfinite(len)) {
    throw MeshError("ray direction must be finite and non-zero");
  }
  return direction / len;
}

}  // namespace

struct MeshBvh::Impl {
  std::vector<TreeTriangle> tris;  // in Morton order; leaves are runs of it
  std::vector<Vec3> corners;       // in the order the triangles first use them
  std::vector<Node> nodes;         // node 0 is the root
  // Each inner node's run of `tris` (first, count): a subtree covers one run.
  std::vector<std::pair<std::int32_t, std::int32_t>> runs;
  Vec3 lo = Vec3::Constant(kInf);
  Vec3 hi = Vec3::Constant(-kInf);

  explicit Impl(MeshRef mesh);
  Corners triangle(std::int32_t i) const {
    const TreeTriangle& t = tris[static_cast<std::size_t>(i)];
    return {corners[static_cast<std::size_t>(t.corner[0])], corners[static_cast<std::size_t>(t.corner[1])],
            corners[static_cast<std::size_t>(t.corner[2])]};
  }
  ChildRef build(const std::vector<std::uint64_t>& keys, std::int32_t first, std::int32_t count);

  template <class Visit>
  void ray_walk(const Vec3& o, const Vec3& d, Visit&& visit) const;
  std::vector<RayHit> hits(const Vec3& o, const Vec3& d) const;
};

MeshBvh::Impl::Impl(MeshRef mesh) {
  check_face_indices(mesh);
  if (mesh.num_faces() >= std::numeric_limits<std::int32_t>::max() / 2) throw MeshError("mesh too large for a BVH");
  // Triangles with a non-finite corner cannot be placed and are left out.
  // Their centres are kept rather than whole copies of them: the copies
  // would double the tree's bytes while it is built, on every thread
  // building one.
  std::vector<std::pair<Vec3, std::int32_t>> centres;
  centres.reserve(static_cast<std::size_t>(mesh.num_faces()));
  Vec3 clo = Vec3::Constant(kInf);
  Vec3 chi = Vec3::Constant(-kInf);
  for (Index f = 0; f < mesh.num_faces(); ++f) {
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
    if (!a.allFinite() || !b.allFinite() || !c.allFinite()) continue;
    const Vec3 center = (a + b + c) / 3.0;
    clo = clo.cwiseMin(center);
    chi = chi.cwiseMax(center);
    centres.emplace_back(center, static_cast<std::int32_t>(f));
  }
  if (centres.empty()) return;
  // Triangles in Morton order of their centres (a linear BVH): the tree
  // follows the octree of the codes, and nearby triangles share memory.
  // Ties keep face order.
  const Vec3 scale = morton_scale(clo, chi);
  std::vector<std::pair<std::uint64_t, std::int32_t>> codes(centres.size());
  for (std::size_t i = 0; i < centres.size(); ++i) {
    codes[i] = {morton_code(centres[i].first, clo, scale), centres[i].second};
  }
  std::vector<std::pair<Vec3, std::int32_t>>().swap(centres);
  detail::sort_codes(codes);
  tris.reserve(codes.size());
  // No more corners than the vertices, nor than three a triangle (a view
  // into a larger vertex array uses few of them).
  corners.reserve(std::min(static_cast<std::size_t>(mesh.num_vertices()), 3 * codes.size()));
  {
    std::vector<std::int32_t> slot(static_cast<std::size_t>(mesh.num_vertices()), -1);
    for (const auto& [code, f] : codes) {
      TreeTriangle t{{0, 0, 0}, f};
      for (int k = 0; k < 3; ++k) {
        const Index v = mesh.faces(f, k);
        std::int32_t& at = slot[static_cast<std::size_t>(v)];
        if (at < 0) {
          if (corners.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            throw MeshError("mesh too large for a BVH");
          }
          at = static_cast<std::int32_t>(corners.size());
          corners.push_back(mesh.vertices.row(v).transpose());
        }
        t.corner[k] = at;
      }
      tris.push_back(t);
    }
  }
  corners.shrink_to_fit();
  std::vector<std::uint64_t> keys(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) keys[i] = codes[i].first;
  std::vector<std::pair<std::uint64_t, std::int32_t>>().swap(codes);
  nodes.reserve(tris.size() / 2 + 1);
  runs.reserve(tris.size() / 2 + 1);
  const ChildRef root = build(keys, 0, static_cast<std::int32_t>(tris.size()));
  if (root.count > 0) {
    // A tree of one leaf still gets a root node to hold its box.
    nodes.emplace_back();
    runs.emplace_back(0, root.count);
    nodes[0].box[0] = Box::around(root.lo, root.hi);
    nodes[0].child[0] = root.child;
    nodes[0].count[0] = root.count;
  }
  lo = root.lo;
  hi = root.hi;
}

// Splits a run of Morton-ordered triangles where the highest bit in which
// their codes differ turns from 0 to 1, so each child covers one half of an
// octree cell; a run of equal codes is halved. Inner nodes are numbered in
// the order they are opened, the root first.
ChildRef MeshBvh::Impl::build(const std::vector<std::uint64_t>& keys, std::int32_t first, std::int32_t count) {
  if (count <= kLeafSize) {
    ChildRef leaf{~first, count};
    for (std::int32_t i = first; i < first + count; ++i) {
      const Corners t = triangle(i);
      leaf.lo = leaf.lo.cwiseMin(t.a).cwiseMin(t.b).cwiseMin(t.c);
      leaf.hi = leaf.hi.cwiseMax(t.a).cwiseMax(t.b).cwiseMax(t.c);
    }
    return leaf;
  }
  const auto self = static_cast<std::int32_t>(nodes.size());
  nodes.emplace_back();
  runs.emplace_back(first, count);
  const std::uint64_t first_key = keys[first];
  const std::uint64_t last_key = keys[first + count - 1];
  std::int32_t split = count / 2;
  if (first_key != last_key) {
    const std::uint64_t bit = std::uint64_t{1} << (63 - std::countl_zero(first_key ^ last_key));
    const auto begin = keys.begin() + first;
    split = static_cast<std::int32_t>(
        std::partition_point(begin, begin + count, [&](std::uint64_t k) { return (k & bit) == 0; }) - begin);
  }
  const ChildRef parts[2] = {build(keys, first, split), build(keys, first + split, count - split)};
  ChildRef out{self, 0};
  for (int c = 0; c < 2; ++c) {
    nodes[self].box[c] = Box::around(parts[c].lo, parts[c].hi);
    nodes[self].child[c] = parts[c].child;
    nodes[self].count[c] = parts[c].count;
    out.lo = out.lo.cwiseMin(parts[c].lo);
    out.hi = out.hi.cwiseMax(parts[c].hi);
  }
  return out;
}

// Calls visit(t, face) for every triangle the ray hits ahead of its
// origin; visit returns the distance beyond which nothing matters any more.
template <class Visit>
void MeshBvh::Impl::ray_walk(const Vec3& o, const Vec3& d, Visit&& visit) const {
  if (nodes.empty()) return;
  double limit = kInf;
  std::vector<std::pair<std::int32_t, double>> stack{{0, 0.0}};
  while (!stack.empty()) {
    const auto [index, enter] = stack.back();
    stack.pop_back();
    if (enter > limit) continue;
    const Node& n = nodes[index];
    std::pair<std::int32_t, double> inner[2];
    int inner_count = 0;
    for (int c = 0; c < 2; ++c) {
      if (n.child[c] < 0 && n.count[c] == 0) continue;
      const std::optional<double> t = ray_box(n.box[c], o, d);
      if (!t || *t > limit) continue;
      if (n.child[c] >= 0) {
        inner[inner_count++] = {n.child[c], *t};
        continue;
      }
      const std::int32_t first = ~n.child[c];
      for (std::int32_t i = first; i < first + n.count[c]; ++i) {
        if (const auto hit = ray_triangle(o, d, triangle(i))) limit = std::min(limit, visit(*hit, tris[i].face));
      }
    }
    // The nearer inner child is taken next.
    if (inner_count == 2 && inner[0].second < inner[1].second) std::swap(inner[0], inner[1]);
    for (int c = 0; c < inner_count; ++c) stack.push_back(inner[c]);
  }
}

std::vector<RayHit> MeshBvh::Impl::hits(const Vec3& o, const Vec3& d) const {
  std::vector<RayHit> out;
  ray_walk(o, d, [&](double t, std::int32_t face) {
    out.push_back({o + d * t, t, face});
    return kInf;
  });
  std::sort(out.begin(), out.end(),
            [](const RayHit& a, const RayHit& b) { return a.t < b.t || (a.t == b.t && a.face < b.face); });
  return out;
}

MeshBvh::MeshBvh(MeshRef mesh) : impl_(std::make_unique<Impl>(mesh)) {}
MeshBvh::~MeshBvh() = default;
MeshBvh::MeshBvh(MeshBvh&&) noexcept = default;

std::size_t MeshBvh::bytes() const {
  return sizeof(Impl) + impl_->tris.capacity() * sizeof(TreeTriangle) + impl_->corners.capacity() * sizeof(Vec3) +
         impl_->nodes.capacity() * sizeof(Node) +
         impl_->runs.capacity() * sizeof(impl_->runs[0]);
}
MeshBvh& MeshBvh::operator=(MeshBvh&&) noexcept = default;

ClosestPoint MeshBvh::closest_point(const Vec3& query) const { return closest_within(query, kInf); }

ClosestPoint MeshBvh::closest_within(const Vec3& query, double max_distance) const {
  ClosestPoint best;
  const std::vector<Node>& nodes = impl_->nodes;
  if (nodes.empty()) return best;
  // Nothing beyond the bound is looked at; a point at it still counts, also
  // when squaring and the square root round it a little either way.
  const double slack = max_distance * (1.0 + 1e-12);
  double best_d2 = max_distance < kInf ? slack * slack : kInf;
  // Boxes at exactly the best distance are still opened: a lower face index
  // there wins the tie.
  std::vector<std::pair<std::int32_t, double>> stack{{0, 0.0}};
  while (!stack.empty()) {
    const auto [index, d2_box] = stack.back();
    stack.pop_back();
    if (d2_box > best_d2) continue;
    const Node& n = nodes[index];
    const double d2[2] = {box_distance2(n.box[0], query), box_distance2(n.box[1], query)};
    const int near = d2[1] < d2[0] ? 1 : 0;
    std::pair<std::int32_t, double> inner[2];
    int inner_count = 0;
    for (int c : {near, 1 - near}) {
      if (d2[c] > best_d2 || (n.child[c] < 0 && n.count[c] == 0)) continue;
      if (n.child[c] >= 0) {
        inner[inner_count++] = {n.child[c], d2[c]};
        continue;
      }
      const std::int32_t first = ~n.child[c];
      for (std::int32_t i = first; i < first + n.count[c]; ++i) {
        const Vec3 p = closest_on_triangle(query, impl_->triangle(i));
        const double d2_tri = (p - query).squaredNorm();
        const std::int32_t face = impl_->tris[static_cast<std::size_t>(i)].face;
        if (d2_tri < best_d2 || (d2_tri == best_d2 && face < best.face)) {
          best_d2 = d2_tri;
          best = {p, 0.0, face};
        }
      }
    }
    // Farther child below, nearer on top of the stack.
    for (int c = inner_count - 1; c >= 0; --c) stack.push_back(inner[c]);
  }
  if (best.face < 0) {
    best.distance = kInf;
    return best;
  }
  best.distance = std::sqrt(best_d2);
  return best;
}

std::vector<ClosestPoint> MeshBvh::closest_points(const Points& queries) const { return closest_points(queries, kInf); }

std::vector<ClosestPoint> MeshBvh::closest_points(const Points& queries, double max_distance) const {
  std::vector<ClosestPoint> out(static_cast<std::size_t>(queries.rows()));
  // Queries taken in Morton order walk the same parts of the tree one after
  // another, so the tree stays in the processor cache; answers keep the
  // queries' order.
  for (std::int32_t i : morton_order(queries)) out[i] = closest_within(queries.row(i).transpose(), max_distance);
  return out;
}

std::optional<RayHit> MeshBvh::first_hit(const Vec3& origin, const Vec3& direction) const {
  const Vec3 d = unit_direction(direction);
  std::optional<RayHit> best;
  impl_->ray_walk(origin, d, [&](double t, std::int32_t face) {
    if (!best || t < best->t || (t == best->t && face < best->face)) best = RayHit{origin + d * t, t, face};
    return best->t;
  });
  return best;
}

std::vector<RayHit> MeshBvh::all_hits(const Vec3& origin, const Vec3& direction) const {
  return impl_->hits(origin, unit_direction(direction));
}

std::pair<std::vector<Index>, std::vector<Index>> MeshBvh::faces_near(const MeshBvh& other, double distance) const {
  const Impl& a = *impl_;
  const Impl& b = *other.impl_;
  if (a.nodes.empty() || b.nodes.empty() || !(distance >= 0.0)) return {};
  const double reach2 = distance * distance;
  // SubtreeRef::size sums the three extents, which bounds the diagonal.
  const double reach_sum = 10.0 * distance;
  auto children = [](const Impl& m, std::int32_t node, std::vector<SubtreeRef>& out) {
    out.clear();
    const Node& n = m.nodes[static_cast<std::size_t>(node)];
    for (int c = 0; c < 2; ++c) {
      if (n.child[c] >= 0 || n.count[c] > 0) out.push_back({n.child[c], n.count[c], n.box[c]});
    }
  };
  std::vector<char> near_a(a.tris.size(), 0);
  std::vector<char> near_b(b.tris.size(), 0);
  std::vector<SubtreeRef> roots_a, roots_b, split;
  children(a, 0, roots_a);
  children(b, 0, roots_b);
  std::vector<std::pair<SubtreeRef, SubtreeRef>> stack;
  for (const SubtreeRef& ra : roots_a) {
    for (const SubtreeRef& rb : roots_b) stack.emplace_back(ra, rb);
  }
  while (!stack.empty()) {
    const auto [ra, rb] = stack.back();
    stack.pop_back();
    if (box_box_distance2(ra.box, rb.box) > reach2) continue;
    const bool leaf_a = ra.child < 0;
    const bool leaf_b = rb.child < 0;
    // Two subtrees whose boxes' extents sum to at most ten reaches, within
    // one reach of each other: taken whole, so finely meshed contacts (long
    // strips of a tessellated cylinder) cost few pairs. Their triangles lie
    // within 21 reaches of each other.
    if (ra.size() <= reach_sum && rb.size() <= reach_sum) {
      const auto [first_a, count_a] = leaf_a ? std::pair(~ra.child, ra.count) : a.runs[static_cast<std::size_t>(ra.child)];
      const auto [first_b, count_b] = leaf_b ? std::pair(~rb.child, rb.count) : b.runs[static_cast<std::size_t>(rb.child)];
      std::fill_n(near_a.begin() + first_a, count_a, 1);
      std::fill_n(near_b.begin() + first_b, count_b, 1);
      continue;
    }
    if (leaf_a && leaf_b) {
      // Leaves hold a few triangles, whose box is within reach: all of them.
      std::fill_n(near_a.begin() + ~ra.child, ra.count, 1);
      std::fill_n(near_b.begin() + ~rb.child, rb.count, 1);
      continue;
    }
    // Open the larger inner subtree, so the pairs stay of like size.
    if (!leaf_a && (leaf_b || ra.size() >= rb.size())) {
      children(a, ra.child, split);
      for (const SubtreeRef& c : split) stack.emplace_back(c, rb);
    } else {
      children(b, rb.child, split);
      for (const SubtreeRef& c : split) stack.emplace_back(ra, c);
    }
  }
  auto faces = [](const Impl& m, const std::vector<char>& near) {
    std::vector<Index> out;
    for (std::size_t i = 0; i < near.size(); ++i) {
      if (near[i]) out.push_back(m.tris[i].face);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  return {faces(a, near_a), faces(b, near_b)};
}

bool MeshBvh::contains(const Vec3& point) const {
  if (impl_->nodes.empty() || !point.allFinite()) return false;
  if ((point.array() < impl_->lo.array()).any() || (point.array() > impl_->hi.array()).any()) return false;
  // Crossings along a ray, hits through a shared edge or corner counted once.
  const double merge = 1e-10 * std::max(1.0, (impl_->hi - impl_->lo).norm());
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
