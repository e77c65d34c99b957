#include "vantorel/mesh/convex_overlap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <Eigen/Geometry>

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

}  // namespace vantorel::mesh
