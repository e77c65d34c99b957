#include "vantorel/mesh/convex_overlap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::mesh {
namespace {

constexpr int kMostIterations = 64;

Vec3 support(const Points& p, const Vec3& d) {
  Index best = 0;
  double top = -std::numeric_limits<double>::infinity();
  for (Index i = 0; i < p.rows(); ++i) {
    const double s = p.row(i).dot(d);
    if (s > top) {
      top = s;
      best = i;
    }
  }
  return p.row(best).transpose();
}

Vec3 triple(const Vec3& a, const Vec3& b, const Vec3& c) { return a.cross(b).cross(c); }

// One step of GJK's simplex walk: keeps the feature of the simplex nearest
// the origin and points `d` at the origin from it; true once the simplex
// holds the origin (or the origin lies on it: touching).
class Simplex {
 public:
  explicit Simplex(double eps) : eps_(eps) {}
  void push(const Vec3& p) { points_.push_back(p); }
  bool step(Vec3& d) {
    switch (points_.size()) {
      case 2:
        return line(d);
      case 3:
        return triangle(d);
      default:
        return tetrahedron(d);
    }
  }

 private:
  bool line(Vec3& d) {
    const Vec3 a = points_[1], b = points_[0];
    const Vec3 ab = b - a, ao = -a;
    if (ab.dot(ao) > 0.0) {
      d = triple(ab, ao, ab);
      if (d.squaredNorm() <= eps_ * ab.squaredNorm()) return true;  // the origin on the segment
    } else {
      points_ = {a};
      d = ao;
    }
    return false;
  }

  bool triangle(Vec3& d) {
    const Vec3 a = points_[2], b = points_[1], c = points_[0];
    const Vec3 ab = b - a, ac = c - a, ao = -a;
    const Vec3 abc = ab.cross(ac);
    if (abc.cross(ac).dot(ao) > 0.0) {
      if (ac.dot(ao) > 0.0) {
        points_ = {c, a};
        d = triple(ac, ao, ac);
        return d.squaredNorm() <= eps_ * ac.squaredNorm();
      }
      points_ = {b, a};
      return line(d);
    }
    if (ab.cross(abc).dot(ao) > 0.0) {
      points_ = {b, a};
      return line(d);
    }
    const double side = abc.dot(ao);
    if (std::abs(side) <= std::sqrt(eps_) * abc.norm()) return true;  // the origin in the triangle
    if (side > 0.0) {
      points_ = {c, b, a};
      d = abc;
    } else {
      points_ = {b, c, a};
      d = -abc;
    }
    return false;
  }

  bool tetrahedron(Vec3& d) {
    const Vec3 a = points_[3], b = points_[2], c = points_[1], dd = points_[0];
    const Vec3 ao = -a;
    const Vec3 ab = b - a, ac = c - a, ad = dd - a;
    const Vec3 abc = ab.cross(ac), acd = ac.cross(ad), adb = ad.cross(ab);
    if (abc.dot(ao) > 0.0) {
      points_ = {c, b, a};
      return triangle(d);
    }
    if (acd.dot(ao) > 0.0) {
      points_ = {dd, c, a};
      return triangle(d);
    }
    if (adb.dot(ao) > 0.0) {
      points_ = {b, dd, a};
      return triangle(d);
    }
    return true;
  }

  double eps_;
  std::vector<Vec3> points_;
};

double extent(const Points& p) {
  if (p.rows() == 0) return 0.0;
  return (p.colwise().maxCoeff() - p.colwise().minCoeff()).norm();
}

// The kept normals' cells, open-addressed: a trim remakes a large hull's
// faces for every piece it cuts, and a node per cell made the table most of
// that work. Each cell heads a chain of the normals filed in it.
class NormalCells {
 public:
  using Cell = std::array<std::int64_t, 3>;
  explicit NormalCells(std::size_t most) {
    std::size_t capacity = 16;
    while (capacity < 2 * most) capacity *= 2;
    mask_ = capacity - 1;
    heads_.assign(capacity, -1);
    keys_ = std::make_unique_for_overwrite<std::uint64_t[]>(capacity);
    next.reserve(most);
  }
  // The last normal filed in `cell` (then along `next`), or -1.
  std::int64_t head(const Cell& cell) const {
    const std::uint64_t key = packed(cell);
    for (std::size_t at = hash(key) & mask_;; at = (at + 1) & mask_) {
      if (heads_[at] < 0) return -1;
      if (keys_[at] == key) return heads_[at];
    }
  }
  void file(const Cell& cell, std::int64_t normal) {
    const std::uint64_t key = packed(cell);
    for (std::size_t at = hash(key) & mask_;; at = (at + 1) & mask_) {
      if (heads_[at] < 0) {
        keys_[at] = key;
      } else if (keys_[at] != key) {
        continue;
      }
      next.push_back(heads_[at]);
      heads_[at] = normal;
      return;
    }
  }
  std::vector<std::int64_t> next;  // by normal: the one filed before it in its cell, or -1

 private:
  // A unit normal's cells lie within a few thousand of the origin; anything
  // past 2^20 (a normal gone non-finite) shares the edge cell.
  static std::uint64_t packed(const Cell& cell) {
    constexpr std::int64_t kSpan = std::int64_t{1} << 20;
    std::uint64_t key = 0;
    for (const std::int64_t v : cell) {
      key = (key << 21) | static_cast<std::uint64_t>(std::clamp(v, -kSpan, kSpan - 1) + kSpan);
    }
    return key;
  }
  static std::size_t hash(std::uint64_t key) {
    key *= 0x9e3779b97f4a7c15ull;
    return static_cast<std::size_t>(key ^ (key >> 29));
  }
  std::size_t mask_ = 0;
  std::vector<std::int64_t> heads_;
  std::unique_ptr<std::uint64_t[]> keys_;
};

}  // namespace

// Near-duplicates (coplanar triangles of one facet) once: a normal is
// dropped when one kept before it is within 1e-9 of it in cosine. Kept
// normals are filed in a grid of cells wider than that reach (unit vectors
// that close are within 4.48e-5 of each other in each coordinate), so each
// normal is held against its own cell and those of its neighbours it lies
// near. Cells of 3e-4 send three normals in ten to a neighbour in each
// coordinate, and hold some ninety kept normals at the most (finer cells
// cost more lookups, wider ones more normals each face is held against).
HullFaces hull_faces(const TriMesh& hull) {
  // The edge graph below is written through the face indices.
  check_face_indices(hull);
  constexpr double kCell = 3e-4;
  constexpr double kNear = 4.5e-5 / kCell;  // that reach, in cells
  HullFaces out;
  NormalCells cells(static_cast<std::size_t>(hull.num_faces()));
  out.normals.reserve(static_cast<std::size_t>(hull.num_faces()));
  out.corner.reserve(static_cast<std::size_t>(hull.num_faces()));
  for (Index f = 0; f < hull.num_faces(); ++f) {
    const Vec3 a = hull.vertices.row(hull.faces(f, 0)).transpose();
    const Vec3 b = hull.vertices.row(hull.faces(f, 1)).transpose();
    const Vec3 c = hull.vertices.row(hull.faces(f, 2)).transpose();
    Vec3 n = (b - a).cross(c - a);
    // A sliver's (or a hull far smaller or larger than a metre's) squared
    // length can leave double's normal range: below it the length loses the
    // digits that make the normal a unit vector (and one off unit length
    // passes the cosine test against normals not near it), above it the
    // length is infinite and the normal zero. Scaled first, it is unit.
    if (const double square = n.squaredNorm();
        square < std::numeric_limits<double>::min() || (square > std::numeric_limits<double>::max() && n.allFinite())) {
      n /= n.cwiseAbs().maxCoeff();
    }
    const double length = n.norm();
    if (!(length > 0.0)) continue;
    n /= length;
    // A normal that close differs from n by under kNear in each
    // coordinate, so a neighbouring cell can hold one only on the side
    // where n lies within that of the cell's edge.
    std::array<std::int64_t, 3> at{};
    std::array<std::int64_t, 3> from{};
    std::array<std::int64_t, 3> to{};
    for (int c = 0; c < 3; ++c) {
      const double scaled = n[c] / kCell;
      const double cell = std::floor(scaled);
      at[c] = static_cast<std::int64_t>(cell);
      const double within = scaled - cell;
      from[c] = within < kNear ? -1 : 0;
      to[c] = within > 1.0 - kNear ? 1 : 0;
    }
    bool seen = false;
    for (std::int64_t i = from[0]; i <= to[0] && !seen; ++i) {
      for (std::int64_t j = from[1]; j <= to[1] && !seen; ++j) {
        for (std::int64_t k = from[2]; k <= to[2] && !seen; ++k) {
          for (std::int64_t m = cells.head({at[0] + i, at[1] + j, at[2] + k}); m >= 0 && !seen;
               m = cells.next[static_cast<std::size_t>(m)]) {
            seen = out.normals[static_cast<std::size_t>(m)].dot(n) > 1.0 - 1e-9;
          }
        }
      }
    }
    if (!seen) {
      cells.file(at, static_cast<std::int64_t>(out.normals.size()));
      out.normals.push_back(n);
      out.corner.push_back(hull.faces(f, 0));
    }
  }
  // Each directed edge of a face names its end a neighbour of its start: on
  // a closed hull wound one way, every neighbour once.
  if (hull.num_faces() > 0) {
    const Index n = hull.num_vertices();
    out.first.assign(static_cast<std::size_t>(n) + 1, 0);
    for (Index f = 0; f < hull.num_faces(); ++f) {
      for (int e = 0; e < 3; ++e) ++out.first[static_cast<std::size_t>(hull.faces(f, e)) + 1];
    }
    for (std::size_t v = 0; v < static_cast<std::size_t>(n); ++v) out.first[v + 1] += out.first[v];
    out.neighbours.resize(static_cast<std::size_t>(out.first.back()));
    std::vector<Index> fill(out.first.begin(), out.first.end() - 1);
    for (Index f = 0; f < hull.num_faces(); ++f) {
      for (int e = 0; e < 3; ++e) {
        const Index from = hull.faces(f, e);
        out.neighbours[static_cast<std::size_t>(fill[static_cast<std::size_t>(from)]++)] = hull.faces(f, (e + 1) % 3);
      }
    }
  }
  // Past this the bounds below could overflow or lose their slack.
  constexpr double kFarthest = 1e100;
  out.reach = hull.num_vertices() > 0 ? hull.vertices.rowwise().norm().maxCoeff() : 0.0;
  bool finite = hull.vertices.allFinite() && out.reach < kFarthest;
  for (const Vec3& n : out.normals) finite = finite && n.allFinite();
  out.bounded = finite;
  return out;
}

bool hulls_intersect(const Points& a, const Points& b) {
  if (a.rows() == 0 || b.rows() == 0) return false;
  const double scale = std::max(extent(a), extent(b)) + 1e-12;
  const double eps = 1e-20;
  Vec3 d = a.colwise().mean().transpose() - b.colwise().mean().transpose();
  if (d.squaredNorm() <= eps * scale * scale) d = Vec3::UnitX();
  Simplex simplex(eps);
  Vec3 p = support(a, d) - support(b, -d);
  simplex.push(p);
  d = -p;
  for (int i = 0; i < kMostIterations; ++i) {
    if (d.squaredNorm() <= eps * scale * scale) return true;  // the origin on the simplex
    p = support(a, d) - support(b, -d);
    if (p.dot(d) < 0.0) return false;  // no point of the difference passes the origin
    simplex.push(p);
    if (simplex.step(d)) return true;
  }
  return true;
}

namespace {

Overlap along(const TriMesh& hull_a, const TriMesh& hull_b, const Vec3& u) {
  return Overlap{u, (hull_b.vertices * u).minCoeff(), (hull_a.vertices * u).maxCoeff()};
}

// The least overlap over `axes`; nullopt when one of them separates.
std::optional<Overlap> least_over(const TriMesh& hull_a, const TriMesh& hull_b, const std::vector<Vec3>& axes,
                                  double margin) {
  std::optional<Overlap> best;
  for (const Vec3& u : axes) {
    const Overlap o = along(hull_a, hull_b, u);
    if (o.depth() <= -margin) return std::nullopt;
    if (!best || o.depth() < best->depth()) best = o;
  }
  return best;
}

// A face normal to check along: `u`, from A's faces (`own` = 0) or B's
// (1), and a vertex of that face on its own hull.
struct Axis {
  Vec3 u;
  int own;
  Index corner;
};

std::vector<Axis> face_axes(const HullFaces& faces_a, const HullFaces& faces_b) {
  std::vector<Axis> axes;
  axes.reserve(faces_a.normals.size() + faces_b.normals.size());
  for (std::size_t k = 0; k < faces_a.normals.size(); ++k) axes.push_back({faces_a.normals[k], 0, faces_a.corner[k]});
  for (std::size_t k = 0; k < faces_b.normals.size(); ++k) axes.push_back({-faces_b.normals[k], 1, faces_b.corner[k]});
  return axes;
}

// The lowest (or highest) projection of `points` along each of `dirs`, a
// block of directions per matrix product.
std::vector<double> extremes(const Points& points, const std::vector<Vec3>& dirs, bool highest) {
  constexpr std::size_t kBlock = 256;
  std::vector<double> out(dirs.size());
  Eigen::Matrix<double, 3, Eigen::Dynamic> block;
  Eigen::MatrixXd projected;
  for (std::size_t start = 0; start < dirs.size(); start += kBlock) {
    const std::size_t count = std::min(kBlock, dirs.size() - start);
    block.resize(3, static_cast<Index>(count));
    for (std::size_t k = 0; k < count; ++k) block.col(static_cast<Index>(k)) = dirs[start + k];
    projected.noalias() = points * block;
    for (std::size_t k = 0; k < count; ++k) {
      const auto column = projected.col(static_cast<Index>(k));
      out[start + k] = highest ? column.maxCoeff() : column.minCoeff();
    }
  }
  return out;
}

// As `extremes`, by walking the hull's edges from the last answer to a
// vertex no neighbour passes, which on a convex hull is the extreme one.
// Whatever the walk ends on is a vertex of the hull, so on any hull the
// bound below built from it stays below the overlap.
std::vector<double> walked_extremes(const Points& points, const HullFaces& faces, const std::vector<Vec3>& dirs,
                                    bool highest) {
  std::vector<double> out(dirs.size());
  const std::vector<Index>& first = faces.first;
  const std::vector<Index>& next = faces.neighbours;
  Index at = next.empty() ? 0 : next.front();
  for (std::size_t k = 0; k < dirs.size(); ++k) {
    const Vec3 u = highest ? dirs[k] : Vec3(-dirs[k]);
    double here = points.row(at).dot(u);
    for (;;) {
      Index up = -1;
      for (Index e = first[static_cast<std::size_t>(at)]; e < first[static_cast<std::size_t>(at) + 1]; ++e) {
        const Index w = next[static_cast<std::size_t>(e)];
        const double s = points.row(w).dot(u);
        if (s > here) {
          here = s;
          up = w;
        }
      }
      if (up < 0) break;
      at = up;
    }
    out[k] = highest ? here : -here;
  }
  return out;
}

// What `least_over` gives, checking the axes whose overlap could still be
// the least only. Along an axis of A's faces, A reaches at least as far as
// the face's vertex and B at least as low as any vertex of its own (the one
// its walk ends on; the other way round for B's faces), which bounds each
// axis's overlap from below; a slack far above
// the rounding of any projection keeps the bound below the overlap
// `along` computes, so an axis is passed over only when it can neither part
// the hulls nor undercut the least found, and ties go to the earlier axis as
// in a check in order.
std::optional<Overlap> least_over_bounded(const TriMesh& hull_a, const HullFaces& faces_a, const TriMesh& hull_b,
                                          const HullFaces& faces_b, const std::vector<Axis>& axes, double slack,
                                          double margin) {
  std::vector<Vec3> dirs[2];
  for (const Axis& x : axes) dirs[x.own].push_back(x.u);
  const auto reach = [](const TriMesh& hull, const HullFaces& faces, const std::vector<Vec3>& d, bool highest) {
    const bool walkable = !faces.neighbours.empty() && faces.first.size() == static_cast<std::size_t>(hull.num_vertices()) + 1;
    return walkable ? walked_extremes(hull.vertices, faces, d, highest) : extremes(hull.vertices, d, highest);
  };
  const std::vector<double> low_b = reach(hull_b, faces_b, dirs[0], false);
  const std::vector<double> high_a = reach(hull_a, faces_a, dirs[1], true);
  std::vector<double> bound(axes.size());
  std::size_t seen[2] = {0, 0};
  for (std::size_t k = 0; k < axes.size(); ++k) {
    const Axis& x = axes[k];
    const Points& own = x.own == 0 ? hull_a.vertices : hull_b.vertices;
    const double at_corner = own.row(x.corner).dot(x.u.transpose());
    const std::size_t n = seen[x.own]++;
    bound[k] = (x.own == 0 ? at_corner - low_b[n] : high_a[n] - at_corner) - slack;
  }
  std::vector<std::size_t> order(axes.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) {
    return bound[p] < bound[q] || (bound[p] == bound[q] && p < q);
  });
  std::optional<Overlap> best;
  std::size_t best_at = 0;
  for (const std::size_t k : order) {
    if (best && bound[k] > best->depth()) break;  // this and every later one: deeper, and not apart
    const Overlap o = along(hull_a, hull_b, axes[k].u);
    if (o.depth() <= -margin) return std::nullopt;
    if (!best || o.depth() < best->depth() || (o.depth() == best->depth() && k < best_at)) {
      best = o;
      best_at = k;
    }
  }
  return best;
}

std::optional<Overlap> least_over_faces(const TriMesh& hull_a, const HullFaces& faces_a, const TriMesh& hull_b,
                                        const HullFaces& faces_b, const std::vector<Axis>& axes, double margin) {
  if (faces_a.bounded && faces_b.bounded) {
    return least_over_bounded(hull_a, faces_a, hull_b, faces_b, axes, 1e-12 * (faces_a.reach + faces_b.reach), margin);
  }
  std::vector<Vec3> plain;
  plain.reserve(axes.size());
  for (const Axis& x : axes) plain.push_back(x.u);
  return least_over(hull_a, hull_b, plain, margin);
}

}  // namespace

std::optional<Overlap> least_overlap(const TriMesh& hull_a, const HullFaces& faces_a, const TriMesh& hull_b,
                                     const HullFaces& faces_b, double margin) {
  return least_over_faces(hull_a, faces_a, hull_b, faces_b, face_axes(faces_a, faces_b), margin);
}

std::optional<Overlap> least_overlap(const TriMesh& hull_a, const TriMesh& hull_b, double margin) {
  return least_overlap(hull_a, hull_faces(hull_a), hull_b, hull_faces(hull_b), margin);
}

std::optional<Overlap> overlap_along(const TriMesh& hull_a, const TriMesh& hull_b, const Vec3& axis,
                                     double margin) {
  if (!(axis.norm() > 0.0)) return std::nullopt;
  const Vec3 u = axis.normalized();
  return least_over(hull_a, hull_b, {u, -u}, margin);
}

std::optional<Overlap> least_overlap_across(const TriMesh& hull_a, const HullFaces& faces_a, const TriMesh& hull_b,
                                            const HullFaces& faces_b, const Vec3& axis, double across,
                                            double margin) {
  if (!(axis.norm() > 0.0)) return std::nullopt;
  const Vec3 a = axis.normalized();
  std::vector<Axis> kept;
  for (const Axis& x : face_axes(faces_a, faces_b)) {
    if (std::abs(x.u.dot(a)) <= across) kept.push_back(x);
  }
  if (kept.empty()) return std::nullopt;
  return least_over_faces(hull_a, faces_a, hull_b, faces_b, kept, margin);
}

std::optional<Overlap> least_overlap_across(const TriMesh& hull_a, const TriMesh& hull_b, const Vec3& axis,
                                            double across, double margin) {
  return least_overlap_across(hull_a, hull_faces(hull_a), hull_b, hull_faces(hull_b), axis, across, margin);
}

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
