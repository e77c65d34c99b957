#include "vantorel/ingest/segment/plane_section.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <numeric>

#include <Eigen/Geometry>

#include "vantorel/util/parallel.h"

namespace vantorel::ingest::segment {
namespace {

using mesh::Index;
using mesh::TriMesh;
using mesh::Vec3;

// A mesh edge as one number: its two vertex indices, lower first.
std::uint64_t edge_key(Index u, Index v) {
  const auto lo = static_cast<std::uint64_t>(std::min(u, v));
  const auto hi = static_cast<std::uint64_t>(std::max(u, v));
  return (lo << 32) | hi;
}

// What every plane of one sweep shares: the vertices' heights along the axis
// and a frame of the planes.
struct Sweep {
  const TriMesh& mesh;
  std::vector<double> height;
  Vec3 e1;
  Vec3 e2;

  Sweep(const TriMesh& m, const Vec3& axis) : mesh(m), height(static_cast<std::size_t>(m.num_vertices())) {
    mesh::check_face_indices(m);
    if (m.num_vertices() >= (Index(1) << 32)) throw mesh::MeshError("mesh too large to section");
    for (Index v = 0; v < m.num_vertices(); ++v) height[static_cast<std::size_t>(v)] = m.vertices.row(v).dot(axis);
    // Any unit vector across the axis, then the one across both.
    const Vec3 helper = std::abs(axis.x()) < 0.9 ? Vec3::UnitX() : Vec3::UnitY();
    e1 = axis.cross(helper).normalized();
    e2 = axis.cross(e1);
  }

  double h(Index v) const { return height[static_cast<std::size_t>(v)]; }

  // Where the plane at `offset` crosses the edge, in the plane's frame.
  Eigen::Vector2d crossing(std::uint64_t key, double offset) const {
    const auto u = static_cast<Index>(key >> 32);
    const auto v = static_cast<Index>(key & 0xffffffffu);
    const double lambda = (offset - h(u)) / (h(v) - h(u));
    const Vec3 p = mesh.vertices.row(u).transpose() +
                   lambda * (mesh.vertices.row(v) - mesh.vertices.row(u)).transpose();
    return {p.dot(e1), p.dot(e2)};
  }

  // The section's closed loops through the listed faces (the others cannot
  // reach the plane).
  std::vector<SectionLoop> loops(double offset, const Index* faces, std::size_t count) const;
};

std::vector<SectionLoop> Sweep::loops(double offset, const Index* faces, std::size_t count) const {
  // One segment per cut triangle, between the two edges whose ends lie on
  // opposite sides.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> ends;  // (edge, 2 * segment + end)
  ends.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const Index f = faces[i];
    std::uint64_t keys[2] = {0, 0};
    int found = 0;
    for (int k = 0; k < 3; ++k) {
      const Index a = mesh.faces(f, k);
      const Index b = mesh.faces(f, (k + 1) % 3);
      if ((h(a) >= offset) != (h(b) >= offset) && found < 2) keys[found++] = edge_key(a, b);
    }
    // One corner lies apart from the other two, so there are two crossings
    // or none.
    if (found != 2) continue;
    const auto seg = static_cast<std::uint32_t>(ends.size() / 2);
    ends.emplace_back(keys[0], 2 * seg);
    ends.emplace_back(keys[1], 2 * seg + 1);
  }
  const std::size_t n_seg = ends.size() / 2;
  if (n_seg == 0) return {};

  // Crossing points are the nodes; each segment joins two. On a closed
  // surface every node joins exactly two segments.
  std::vector<std::uint32_t> node_of_end(ends.size());
  std::vector<std::uint64_t> node_key;
  std::vector<std::array<std::int64_t, 2>> node_segs;
  std::vector<int> degree;
  {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> sorted = ends;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [key, end] : sorted) {
      if (node_key.empty() || node_key.back() != key) {
        node_key.push_back(key);
        node_segs.push_back({-1, -1});
        degree.push_back(0);
      }
      const std::size_t node = node_key.size() - 1;
      node_of_end[end] = static_cast<std::uint32_t>(node);
      if (degree[node] < 2) node_segs[node][static_cast<std::size_t>(degree[node])] = end / 2;
      ++degree[node];
    }
  }

  std::vector<SectionLoop> loops;
  std::vector<char> visited(node_key.size(), 0);
  for (std::size_t start = 0; start < node_key.size(); ++start) {
    if (visited[start] || degree[start] != 2) continue;
    SectionLoop loop;
    std::size_t node = start;
    std::int64_t came_by = node_segs[start][1];
    bool closed = false;
    while (true) {
      visited[node] = 1;
      loop.push_back(crossing(node_key[node], offset));
      const std::int64_t seg = node_segs[node][0] == came_by ? node_segs[node][1] : node_segs[node][0];
      const std::uint32_t a = node_of_end[static_cast<std::size_t>(2 * seg)];
      const std::uint32_t b = node_of_end[static_cast<std::size_t>(2 * seg + 1)];
      const std::size_t next = a == node ? b : a;
      if (next == start) {
        closed = true;
        break;
      }
      if (visited[next] || degree[next] != 2) break;
      node = next;
      came_by = seg;
    }
    if (closed && loop.size() >= 3) loops.push_back(std::move(loop));
  }
  return loops;
}

// Even-odd test of a point against a polygon.
bool inside(const Eigen::Vector2d& p, const SectionLoop& poly) {
  bool in = false;
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Eigen::Vector2d& a = poly[i];
    const Eigen::Vector2d& b = poly[j];
    if ((a.y() > p.y()) != (b.y() > p.y()) && p.x() < (b.x() - a.x()) * (p.y() - a.y()) / (b.y() - a.y()) + a.x()) {
      in = !in;
    }
  }
  return in;
}

}  // namespace

std::vector<SectionLoop> section_loops(const TriMesh& m, const Vec3& axis, double offset) {
  const Sweep sweep(m, axis);
  std::vector<Index> all(static_cast<std::size_t>(m.num_faces()));
  std::iota(all.begin(), all.end(), Index{0});
  return sweep.loops(offset, all.data(), all.size());
}

double loop_area(const SectionLoop& loop) {
  double twice = 0.0;
  for (std::size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++) {
    twice += loop[j].x() * loop[i].y() - loop[i].x() * loop[j].y();
  }
  return 0.5 * twice;
}

double enclosed_area(const std::vector<SectionLoop>& loops) {
  const std::size_t n = loops.size();
  if (n == 0) return 0.0;
  std::vector<double> area(n);
  std::vector<Eigen::AlignedBox<double, 2>> box(n);
  for (std::size_t i = 0; i < n; ++i) {
    area[i] = std::abs(loop_area(loops[i]));
    for (const auto& p : loops[i]) box[i].extend(p);
  }
  if (n == 1) return area[0];
  // A loop can only lie inside a larger one: count, for each loop, the
  // larger loops around it.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return area[a] > area[b]; });
  double total = 0.0;
  for (std::size_t r = 0; r < n; ++r) {
    const std::size_t i = order[r];
    int depth = 0;
    for (std::size_t q = 0; q < r; ++q) {
      const std::size_t j = order[q];
      if (box[j].contains(box[i]) && inside(loops[i].front(), loops[j])) ++depth;
    }
    total += depth % 2 == 0 ? area[i] : -area[i];
  }
  return total;
}

std::vector<double> section_areas(const TriMesh& m, const Vec3& axis, const std::vector<double>& offsets) {
  std::vector<double> areas(offsets.size(), 0.0);
  if (offsets.empty() || m.empty()) return areas;
  const Sweep sweep(m, axis);

  // Planes by offset, so each face finds the planes between its lowest and
  // highest corner by two binary searches.
  std::vector<std::size_t> by_offset(offsets.size());
  std::iota(by_offset.begin(), by_offset.end(), std::size_t{0});
  std::stable_sort(by_offset.begin(), by_offset.end(), [&](std::size_t a, std::size_t b) { return offsets[a] < offsets[b]; });
  std::vector<double> sorted(offsets.size());
  for (std::size_t k = 0; k < sorted.size(); ++k) sorted[k] = offsets[by_offset[k]];

  // A face reaches plane t when lo < t <= hi (a corner on the plane counts
  // as above it). Two passes: count per plane, then fill.
  const Index n_faces = m.num_faces();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> range(static_cast<std::size_t>(n_faces));
  std::vector<std::size_t> start(sorted.size() + 1, 0);
  for (Index f = 0; f < n_faces; ++f) {
    const double a = sweep.h(m.faces(f, 0)), b = sweep.h(m.faces(f, 1)), c = sweep.h(m.faces(f, 2));
    const double lo = std::min({a, b, c});
    const double hi = std::max({a, b, c});
    const auto first = static_cast<std::uint32_t>(std::upper_bound(sorted.begin(), sorted.end(), lo) - sorted.begin());
    const auto last = static_cast<std::uint32_t>(std::upper_bound(sorted.begin(), sorted.end(), hi) - sorted.begin());
    range[static_cast<std::size_t>(f)] = {first, last};
    for (std::uint32_t k = first; k < last; ++k) ++start[k + 1];
  }
  std::partial_sum(start.begin(), start.end(), start.begin());
  std::vector<Index> bucket(start.back());
  std::vector<std::size_t> fill(start.begin(), start.end() - 1);
  for (Index f = 0; f < n_faces; ++f) {
    const auto [first, last] = range[static_cast<std::size_t>(f)];
    for (std::uint32_t k = first; k < last; ++k) bucket[fill[k]++] = f;
  }

  util::parallel_for(sorted.size(), [&](std::size_t k) {
    try {
      const auto loops = sweep.loops(sorted[k], bucket.data() + start[k], start[k + 1] - start[k]);
      areas[by_offset[k]] = std::abs(enclosed_area(loops));
    } catch (const std::exception&) {
      // A section that cannot be worked out adds nothing for its plane.
    }
  });
  return areas;
}

}  // namespace vantorel::ingest::segment
