#include "vantorel/mesh/hull_clip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::mesh {

namespace {

// Where the edge from vertex i to vertex j crosses the plane, from i's side.
Vec3 crossing_point(const TriMesh& hull, const Eigen::VectorXd& side, double offset, Index i, Index j) {
  const double t = (offset - side[i]) / (side[j] - side[i]);
  return hull.vertices.row(i).transpose() + t * (hull.vertices.row(j) - hull.vertices.row(i)).transpose();
}

// The hull of the clipped points, made afresh: slow (a hull of thousands of
// points in convex position costs qhull milliseconds), but sound where the
// cut meets the hull at a vertex or an edge within rounding of the plane.
std::optional<TriMesh> clip_by_hulling(const TriMesh& hull, const Eigen::VectorXd& side, double offset) {
  std::vector<Vec3> kept;
  for (Index v = 0; v < hull.num_vertices(); ++v) {
    if (side[v] <= offset) kept.push_back(hull.vertices.row(v).transpose());
  }
  for (Index f = 0; f < hull.num_faces(); ++f) {
    for (int e = 0; e < 3; ++e) {
      const Index i = hull.faces(f, e);
      const Index j = hull.faces(f, (e + 1) % 3);
      // Each crossing edge once: from its vertex inside to its vertex outside.
      if (!(side[i] < offset && side[j] > offset)) continue;
      kept.push_back(crossing_point(hull, side, offset, i, j));
    }
  }
  if (kept.size() < 4) return std::nullopt;
  Points points(static_cast<Index>(kept.size()), 3);
  for (std::size_t k = 0; k < kept.size(); ++k) points.row(static_cast<Index>(k)) = kept[k].transpose();
  try {
    TriMesh clipped = convex_hull(points);
    if (!(std::abs(signed_volume(clipped)) > 0.0)) return std::nullopt;
    return clipped;
  } catch (const MeshError&) {
    return std::nullopt;
  }
}

// Below this, what is left of the cap after an ear has no area (twice it,
// square metres, as the hull's own triangles are judged).
constexpr double kLeastCross = 1e-13;
// Least height of a new triangle over its longest edge, metres per metre of
// the hull's reach from the origin: its corners are rounded by some 1e-16
// of that reach, which tilts a lower one's normal by more than 1e-7, enough
// to count as a face direction the hull does not have (a new triangle's
// corners can also lie off the plane it should lie in: see kMostLean).
constexpr double kLeastHeight = 1e-9;
// Most a new triangle may lean off the plane it should lie in, radians:
// the cap's, whose vertices within rounding of it lie off it, or the cut
// face's, which a crossing joined to a point beside it lies off (one with
// two such corners can lean by twice this).
constexpr double kMostLean = 1e-7;
// Vertices this near the plane, in the hull's reach, lie on it: an earlier
// cut through the same line left them there within rounding, and a crossing
// made beside one would be a point of its own a hair from it.
constexpr double kOnPlane = 1e-12;

// The clip made from the hull's own faces: each face cut to the half-space,
// the cap closed by its boundary loop. None where that is not sound (the
// rim not one loop, a new triangle too thin for its normal or leaning off
// the plane it lies in, the pieces not closed, points the weld would join),
// for the hull of the points to make.
std::optional<TriMesh> clip_by_faces(const TriMesh& hull, const Vec3& normal, const Eigen::VectorXd& side,
                                     double offset) {
  const Index nv = hull.num_vertices();
  if (nv == 0 || hull.num_faces() == 0) return std::nullopt;
  const double reach = std::max(1.0, hull.vertices.cwiseAbs().maxCoeff());
  // The weld's grid counts its cells in 64-bit integers, which coordinates
  // past some 1e11 would overflow.
  if (!(reach <= 1e10)) return std::nullopt;
  const double near = kOnPlane * std::max(reach * normal.norm(), std::abs(offset));
  // -1 inside, 0 on the plane, 1 outside.
  std::vector<signed char> where(static_cast<std::size_t>(nv));
  for (Index v = 0; v < nv; ++v) {
    const double d = side[v] - offset;
    where[static_cast<std::size_t>(v)] = static_cast<signed char>(d < -near ? -1 : d > near ? 1 : 0);
  }
  std::vector<Index> index(static_cast<std::size_t>(nv), -1);
  std::vector<Vec3> points;
  std::vector<char> on_plane;  // a point the cap passes through
  std::vector<double> off;     // how far off the plane a point of the cap lies
  points.reserve(static_cast<std::size_t>(nv) + 64);
  for (Index v = 0; v < nv; ++v) {
    if (where[static_cast<std::size_t>(v)] > 0) continue;
    index[static_cast<std::size_t>(v)] = static_cast<Index>(points.size());
    points.push_back(hull.vertices.row(v).transpose());
    on_plane.push_back(where[static_cast<std::size_t>(v)] == 0 ? 1 : 0);
    off.push_back(std::abs(side[v] - offset));
  }
  // Points on the plane nearer than the weld joins are one: a hull can hold
  // vertices a hair apart (the weld keeps two that straddle its grid), and
  // the crossings beside them would be slivers. Found through a grid of
  // cells twice that wide.
  const double same = kMergeTolerance;
  std::unordered_map<std::uint64_t, std::vector<Index>> cells;
  const auto key_of = [](const std::array<std::int64_t, 3>& c) {
    return (static_cast<std::uint64_t>(c[0]) & 0x1fffffu) << 42 | (static_cast<std::uint64_t>(c[1]) & 0x1fffffu) << 21 |
           (static_cast<std::uint64_t>(c[2]) & 0x1fffffu);
  };
  const auto cell_of = [&](const Vec3& p) {
    std::array<std::int64_t, 3> c{};
    for (int a = 0; a < 3; ++a) c[a] = static_cast<std::int64_t>(std::floor(p[a] / (2.0 * same)));
    return c;
  };
  // A point within `same` of p lies in p's cell or, along each axis, the
  // one beside it on the side p is nearer.
  const auto on_plane_near = [&](const Vec3& p) -> Index {
    if (cells.empty()) return -1;
    std::array<std::int64_t, 3> at{};
    std::array<std::int64_t, 3> step{};
    for (int a = 0; a < 3; ++a) {
      const double scaled = p[a] / (2.0 * same);
      const double cell = std::floor(scaled);
      at[a] = static_cast<std::int64_t>(cell);
      step[a] = scaled - cell < 0.5 ? -1 : 1;
    }
    for (int corner = 0; corner < 8; ++corner) {
      std::array<std::int64_t, 3> c = at;
      for (int a = 0; a < 3; ++a) c[a] += (corner >> a & 1) ? step[a] : 0;
      const auto found = cells.find(key_of(c));
      if (found == cells.end()) continue;
      for (const Index k : found->second) {
        if ((points[static_cast<std::size_t>(k)] - p).cwiseAbs().maxCoeff() <= same) return k;
      }
    }
    return -1;
  };
  for (std::size_t k = 0; k < on_plane.size(); ++k) {
    if (on_plane[k]) cells[key_of(cell_of(points[k]))].push_back(static_cast<Index>(k));
  }
  // Each crossing edge's point, made once, from its vertex inside to its
  // vertex outside; whether it is that edge's own point, not one beside it
  // that it was joined to (which lies off the edge's faces by up to the weld).
  struct Crossing {
    Index point;
    bool own;
  };
  std::unordered_map<std::uint64_t, Crossing> crossing;
  bool any_joined = false;
  const auto crossing_of = [&](Index i, Index j) {
    if (where[static_cast<std::size_t>(i)] > 0) std::swap(i, j);
    const std::uint64_t key = static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(nv) + static_cast<std::uint64_t>(j);
    const auto [at, made] = crossing.try_emplace(key, Crossing{static_cast<Index>(points.size()), true});
    if (made) {
      const Vec3 p = crossing_point(hull, side, offset, i, j);
      if (const Index there = on_plane_near(p); there >= 0) {
        at->second = Crossing{there, false};
        any_joined = true;
      } else {
        cells[key_of(cell_of(p))].push_back(static_cast<Index>(points.size()));
        points.push_back(p);
        on_plane.push_back(1);
        off.push_back(0.0);
      }
    }
    return at->second;
  };
  // A new triangle's cross product, its length and its longest edge, which
  // every test of it reads.
  struct Shape {
    Vec3 cross;
    double area2;
    double longest;
  };
  const auto shape_of = [&](Index a, Index b, Index c) {
    const Vec3& pa = points[static_cast<std::size_t>(a)];
    const Vec3& pb = points[static_cast<std::size_t>(b)];
    const Vec3& pc = points[static_cast<std::size_t>(c)];
    const Vec3 cross = (pb - pa).cross(pc - pa);
    return Shape{cross, cross.norm(),
                 std::sqrt(std::max({(pb - pa).squaredNorm(), (pc - pb).squaredNorm(), (pa - pc).squaredNorm()}))};
  };
  // Whether a new triangle has a direction, and one rounding leaves true.
  const auto sound = [&](const Shape& t) { return t.area2 > 0.0 && t.area2 >= kLeastHeight * reach * t.longest; };
  // A triangle with a corner this far off the plane it should lie in leans
  // by that over its height: it must not lean more than rounding tilts it.
  const auto leans = [](const Shape& t, double most) { return most > 0.0 && !(most * t.longest <= kMostLean * t.area2); };
  std::vector<std::array<Index, 3>> faces;
  faces.reserve(static_cast<std::size_t>(hull.num_faces()));
  // The cap's boundary, each edge as the cap runs it (against its side face).
  std::vector<std::pair<Index, Index>> rim;
  for (Index f = 0; f < hull.num_faces(); ++f) {
    std::array<Index, 4> polygon{};
    std::array<bool, 4> joined{};  // a corner that is a crossing joined to a point beside it
    int n = 0;
    int on = 0;
    int out = 0;
    for (int e = 0; e < 3; ++e) {
      const Index i = hull.faces(f, e);
      const Index j = hull.faces(f, (e + 1) % 3);
      const int wi = where[static_cast<std::size_t>(i)];
      const int wj = where[static_cast<std::size_t>(j)];
      on += wi == 0 ? 1 : 0;
      out += wi > 0 ? 1 : 0;
      if (wi <= 0) polygon[n++] = index[static_cast<std::size_t>(i)];
      if (wi * wj < 0) {
        const Crossing x = crossing_of(i, j);
        joined[n] = !x.own;
        polygon[n++] = x.point;
      }
    }
    // Corners that are one point count once.
    for (int k = 0; n > 1 && k < n;) {
      if (polygon[k] == polygon[(k + 1) % n]) {
        std::copy(polygon.begin() + k + 1, polygon.begin() + n, polygon.begin() + k);
        std::copy(joined.begin() + k + 1, joined.begin() + n, joined.begin() + k);
        --n;
      } else {
        ++k;
      }
    }
    // A face on the plane is the cap's to cover; one with an edge on it
    // alone (n == 2) lies beyond, its edge the rim the faces inside run.
    if (on == 3 || n < 3) continue;
    for (int k = 0; k < n; ++k) {
      const Index p = polygon[k];
      const Index q = polygon[(k + 1) % n];
      if (on_plane[static_cast<std::size_t>(p)] && on_plane[static_cast<std::size_t>(q)]) rim.emplace_back(q, p);
    }
    // A face kept whole is the hull's own, as sound as it was.
    if (out == 0) {
      faces.push_back({polygon[0], polygon[1], polygon[2]});
      continue;
    }
    // A cut face's triangles must face as the face did and lie in its
    // plane: a joined corner lies off it, and can tilt or turn a triangle.
    const Vec3 corner = hull.vertices.row(hull.faces(f, 0)).transpose();
    const Vec3 facing =
        (hull.vertices.row(hull.faces(f, 1)).transpose() - corner).cross(hull.vertices.row(hull.faces(f, 2)).transpose() - corner);
    const auto fits = [&](int a, int b, int c) {
      const Shape t = shape_of(polygon[a], polygon[b], polygon[c]);
      if (!sound(t) || !(t.cross.dot(facing) > 0.0)) return false;
      double most = 0.0;
      for (const int k : {a, b, c}) {
        if (joined[k]) most = std::max(most, std::abs((points[static_cast<std::size_t>(polygon[k])] - corner).dot(facing)));
      }
      return !leans(t, most / facing.norm());
    };
    if (n == 3) {
      if (!fits(0, 1, 2)) return std::nullopt;
      faces.push_back({polygon[0], polygon[1], polygon[2]});
    } else {
      // A quad: split along whichever diagonal leaves no sliver.
      int s = 0;
      if (!(fits(0, 1, 2) && fits(0, 2, 3))) {
        s = 1;
        if (!(fits(1, 2, 3) && fits(1, 3, 0))) return std::nullopt;
      }
      faces.push_back({polygon[s], polygon[s + 1], polygon[s + 2]});
      faces.push_back({polygon[s], polygon[s + 2], polygon[(s + 3) % 4]});
    }
  }
  // An edge the plane runs along with the hull inside on both sides is no rim.
  std::ranges::sort(rim);
  std::vector<std::pair<Index, Index>> loop_edges;
  for (const auto& [p, q] : rim) {
    if (!std::ranges::binary_search(rim, std::pair{q, p})) loop_edges.emplace_back(p, q);
  }
  if (!loop_edges.empty()) {
    // One loop, each of its points met once.
    std::vector<Index> next(points.size(), -1);
    for (const auto& [p, q] : loop_edges) {
      if (next[static_cast<std::size_t>(p)] != -1) return std::nullopt;
      next[static_cast<std::size_t>(p)] = q;
    }
    std::vector<Index> loop;
    loop.reserve(loop_edges.size());
    Index at = loop_edges.front().first;
    do {
      loop.push_back(at);
      at = next[static_cast<std::size_t>(at)];
    } while (at != -1 && at != loop.front() && loop.size() <= loop_edges.size());
    if (at != loop.front() || loop.size() != loop_edges.size() || loop.size() < 3) return std::nullopt;
    // Ears cut from the convex loop, each facing out along the normal, none
    // that leaves the rest a line (points of the loop can lie on one
    // straight side of it). After each ear the walk steps back to the
    // point before it, so a convex loop takes one lap and a little.
    const Vec3 outward = normal.normalized();
    // A cap triangle's area, where it is sound and faces out; its corners
    // lie on the plane but for the vertices within rounding of it.
    const auto ear_area = [&](Index a, Index b, Index c) -> std::optional<double> {
      const Shape t = shape_of(a, b, c);
      const double area = 0.5 * t.cross.dot(outward);
      const double most = std::max({off[static_cast<std::size_t>(a)], off[static_cast<std::size_t>(b)], off[static_cast<std::size_t>(c)]});
      if (!(area > 0.0) || !sound(t) || leans(t, most)) return std::nullopt;
      return area;
    };
    const std::size_t m = loop.size();
    double rest = 0.0;
    for (std::size_t k = 1; k + 1 < m; ++k) rest += 0.5 * shape_of(loop[0], loop[k], loop[k + 1]).cross.dot(outward);
    std::vector<std::size_t> before(m);
    std::vector<std::size_t> after(m);
    for (std::size_t k = 0; k < m; ++k) {
      before[k] = (k + m - 1) % m;
      after[k] = (k + 1) % m;
    }
    std::size_t left = m;
    std::size_t ear_at = 0;
    std::size_t passed = 0;  // points passed over since the last ear
    while (left > 3) {
      const Index a = loop[before[ear_at]];
      const Index b = loop[ear_at];
      const Index c = loop[after[ear_at]];
      if (const std::optional<double> ear = ear_area(a, b, c); ear && 2.0 * (rest - *ear) > kLeastCross) {
        faces.push_back({a, b, c});
        rest -= *ear;
        after[before[ear_at]] = after[ear_at];
        before[after[ear_at]] = before[ear_at];
        ear_at = before[ear_at];
        --left;
        passed = 0;
      } else if (++passed > left) {
        return std::nullopt;
      } else {
        ear_at = after[ear_at];
      }
    }
    const Index a = loop[before[ear_at]];
    const Index b = loop[ear_at];
    const Index c = loop[after[ear_at]];
    if (!ear_area(a, b, c)) return std::nullopt;
    faces.push_back({a, b, c});
  }
  if (points.size() < 4 || faces.size() < 4) return std::nullopt;
  // Closed: each edge at a point on the plane run once each way. An edge
  // between two kept vertices off the plane is the hull's own, its faces
  // never dropped; the cut faces and the cap meet as the hull's faces did
  // but where points were joined or rim edges cancelled, which can leave
  // an edge twice or none, or a face turned over behind the lean test.
  if (any_joined || loop_edges.size() != rim.size()) {
    std::vector<std::pair<Index, Index>> seam;
    for (const auto& t : faces) {
      for (int k = 0; k < 3; ++k) {
        const Index p = t[static_cast<std::size_t>(k)];
        const Index q = t[static_cast<std::size_t>((k + 1) % 3)];
        if (on_plane[static_cast<std::size_t>(p)] || on_plane[static_cast<std::size_t>(q)]) seam.emplace_back(p, q);
      }
    }
    std::ranges::sort(seam);
    if (std::ranges::adjacent_find(seam) != seam.end()) return std::nullopt;
    for (const auto& [p, q] : seam) {
      if (!std::ranges::binary_search(seam, std::pair{q, p})) return std::nullopt;
    }
  }
  TriMesh clipped;
  clipped.vertices.resize(static_cast<Index>(points.size()), 3);
  for (std::size_t k = 0; k < points.size(); ++k) clipped.vertices.row(static_cast<Index>(k)) = points[k].transpose();
  clipped.faces.resize(static_cast<Index>(faces.size()), 3);
  std::vector<char> used(points.size(), 0);
  for (std::size_t f = 0; f < faces.size(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const Index v = faces[f][static_cast<std::size_t>(k)];
      clipped.faces(static_cast<Index>(f), k) = v;
      used[static_cast<std::size_t>(v)] = 1;
    }
  }
  if (std::ranges::find(used, 0) != used.end()) return std::nullopt;
  // Points the weld would join lie within rounding of each other: such a
  // cut is the hull's to make.
  const Index before = clipped.num_vertices();
  process(clipped);
  if (clipped.num_vertices() != before || !(signed_volume(clipped) > 0.0)) return std::nullopt;
  return clipped;
}

}  // namespace

std::optional<TriMesh> clip_hull(const TriMesh& hull, const Vec3& normal, double offset) {
  const Eigen::VectorXd side = hull.vertices * normal;
  if (std::optional<TriMesh> clipped = clip_by_faces(hull, normal, side, offset)) return clipped;
  return clip_by_hulling(hull, side, offset);
}

namespace detail {
std::optional<TriMesh> clip_hull_by_faces(const TriMesh& hull, const Vec3& normal, double offset) {
  return clip_by_faces(hull, normal, hull.vertices * normal, offset);
}
std::optional<TriMesh> clip_hull_by_hulling(const TriMesh& hull, const Vec3& normal, double offset) {
  return clip_by_hulling(hull, hull.vertices * normal, offset);
}
}  // namespace detail

}  // namespace vantorel::mesh
