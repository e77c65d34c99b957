// Quickhull for small point sets (declared in hull.h). Each facet keeps the
// points above it; the farthest of them is added by replacing every facet it
// sees with a fan from the horizon, and the points of the replaced facets go
// to the new ones they are above. A point no more than the rounding's scale
// above a facet counts as on it, so near-coplanar points never add slivers.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/morton.h"

namespace vantorel::mesh {

namespace {

// Plane tests closer than this share of the points' spread are on the
// plane: a few thousand roundings of a centred coordinate.
constexpr double kOnPlaneShare = 1e-12;
// The last check tests every point against every facet, most of them in
// blocks. Where no block can be passed over (points near every facet's
// plane, as on a nearly flat paraboloid) that costs about as much as qhull
// at this many facets times points; past it qhull is left the set.
constexpr std::size_t kMostChecks = std::size_t{1} << 25;
// A new facet bent more than this many of those against a neighbour had no
// reliable direction: the set goes to qhull, which merges such facets.
constexpr double kBentShare = 100.0;
// Points tested against a facet together behind the box that holds them,
// and blocks of them behind theirs.
constexpr std::size_t kBlock = 16;

struct Facet {
  std::array<int, 3> v{};
  std::array<int, 3> across{};  // facet across edge v[i] -> v[(i + 1) % 3]
  Vec3 normal = Vec3::Zero();
  double offset = 0.0;
  int above = -1;  // first point of its list above it
  int seen = 0;    // the pass that found it visible
  bool alive = true;
};

struct HorizonEdge {
  int from;
  int to;
  int facet;  // the facet kept across it
  int edge;   // that facet's index of the edge
};

class QuickHull {
 public:
  explicit QuickHull(std::span<const Vec3> points)
      : input_(points), next_(points.size(), -1), start_at_(points.size(), -1), end_at_(points.size(), -1) {}

  // NoHull: the points span no volume or are not all finite; Tangled: the
  // checks failed, and the set goes to qhull.
  enum class Result { Built, NoHull, Tangled };

  Result build() {
    const int n = static_cast<int>(input_.size());
    Vec3 lo = input_[0];
    Vec3 hi = input_[0];
    for (const Vec3& point : input_) {
      if (!point.allFinite()) return Result::NoHull;
      lo = lo.cwiseMin(point);
      hi = hi.cwiseMax(point);
    }
    // Planes are tested on the points about their box's centre: far from
    // the origin a plane's offset would otherwise carry the rounding of the
    // coordinates' size into every test, and a tolerance that size passes a
    // concave edge of a small set. A centred point is rounded to its own
    // size, within the box, so the tolerance is the box's.
    const Vec3 centre = 0.5 * (lo + hi);
    p_.resize(input_.size());
    for (int i = 0; i < n; ++i) p_[i] = input_[i] - centre;
    eps_ = kOnPlaneShare * (hi - lo).maxCoeff();
    std::array<int, 6> extreme{};
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < 3; ++k) {
        if (p_[i][k] < p_[extreme[2 * k]][k]) extreme[2 * k] = i;
        if (p_[i][k] > p_[extreme[2 * k + 1]][k]) extreme[2 * k + 1] = i;
      }
    }

    // The first simplex: the two extremes farthest apart, the point farthest
    // from their line, the point farthest from those three's plane.
    int a = extreme[0];
    int b = extreme[1];
    double widest = -1.0;
    for (int i = 0; i < 6; ++i) {
      for (int j = i + 1; j < 6; ++j) {
        const double d = (p_[extreme[i]] - p_[extreme[j]]).squaredNorm();
        if (d > widest) {
          widest = d;
          a = extreme[i];
          b = extreme[j];
        }
      }
    }
    const Vec3 line = p_[b] - p_[a];
    if (!(line.norm() > eps_)) return Result::NoHull;
    int c = -1;
    double off_line = 0.0;
    for (int i = 0; i < n; ++i) {
      const double d = line.cross(p_[i] - p_[a]).norm() / line.norm();
      if (d > off_line) {
        off_line = d;
        c = i;
      }
    }
    if (c < 0 || !(off_line > eps_)) return Result::NoHull;
    const Vec3 normal = line.cross(p_[c] - p_[a]).normalized();
    int d = -1;
    double off_plane = 0.0;
    for (int i = 0; i < n; ++i) {
      const double h = std::abs(normal.dot(p_[i] - p_[a]));
      if (h > off_plane) {
        off_plane = h;
        d = i;
      }
    }
    if (d < 0 || !(off_plane > eps_)) return Result::NoHull;

    // Wound so the fourth corner is below each face.
    const bool d_above = normal.dot(p_[d] - p_[a]) > 0.0;
    const std::array<std::array<int, 3>, 4> corners =
        d_above ? std::array<std::array<int, 3>, 4>{{{a, c, b}, {a, b, d}, {b, c, d}, {c, a, d}}}
                : std::array<std::array<int, 3>, 4>{{{a, b, c}, {a, d, b}, {b, d, c}, {c, d, a}}};
    for (const auto& t : corners) {
      if (!add_facet(t[0], t[1], t[2])) return Result::Tangled;
    }
    for (int f = 0; f < 4; ++f) {
      for (int e = 0; e < 3; ++e) {
        const int from = facets_[f].v[e];
        const int to = facets_[f].v[(e + 1) % 3];
        for (int g = 0; g < 4; ++g) {
          for (int k = 0; k < 3; ++k) {
            if (facets_[g].v[k] == to && facets_[g].v[(k + 1) % 3] == from) facets_[f].across[e] = g;
          }
        }
      }
    }
    for (int i = 0; i < n; ++i) {
      if (i == a || i == b || i == c || i == d) continue;
      place(i, 0);
    }

    // Facets before the one in hand hold no points: points only ever go to
    // facets made after the ones they leave.
    const std::size_t most = 8 * p_.size() + 16;
    for (std::size_t f = 0; f < facets_.size(); ++f) {
      if (!facets_[f].alive || facets_[f].above < 0) continue;
      if (!add_point(static_cast<int>(f))) return Result::Tangled;
      if (facets_.size() > most || alive_ * p_.size() > kMostChecks) return Result::Tangled;
    }
    // What the checks on each step let through at the rounding's scale
    // still shows as a point above the hull.
    return any_above(kBentShare * eps_, lo - centre, hi - centre) ? Result::Tangled : Result::Built;
  }

  TriMesh mesh() const {
    std::vector<Index> renumbered(p_.size(), -1);
    Index faces = 0;
    for (const Facet& f : facets_) {
      if (!f.alive) continue;
      ++faces;
      for (const int v : f.v) renumbered[static_cast<std::size_t>(v)] = 0;
    }
    Index used = 0;
    for (Index& slot : renumbered) {
      if (slot == 0) slot = used++;
    }
    TriMesh hull;
    hull.vertices.resize(used, 3);
    for (std::size_t i = 0; i < p_.size(); ++i) {
      if (renumbered[i] >= 0) hull.vertices.row(renumbered[i]) = input_[i].transpose();
    }
    hull.faces.resize(faces, 3);
    Index row = 0;
    for (const Facet& f : facets_) {
      if (!f.alive) continue;
      for (int k = 0; k < 3; ++k) hull.faces(row, k) = renumbered[static_cast<std::size_t>(f.v[k])];
      ++row;
    }
    return hull;
  }

 private:
  double height(const Facet& f, int i) const { return f.normal.dot(p_[i]) - f.offset; }

  bool add_facet(int a, int b, int c) {
    Facet f;
    f.v = {a, b, c};
    const Vec3 n = (p_[b] - p_[a]).cross(p_[c] - p_[a]);
    const double len = n.norm();
    if (!(len > 0.0)) return false;
    f.normal = n / len;
    f.offset = f.normal.dot(p_[a]);
    facets_.push_back(f);
    return true;
  }

  // Puts point i on the list of the first facet from `first` on that it is
  // above; a point above none is inside.
  void place(int i, std::size_t first) {
    for (std::size_t f = first; f < facets_.size(); ++f) {
      if (height(facets_[f], i) > eps_) {
        next_[static_cast<std::size_t>(i)] = facets_[f].above;
        facets_[f].above = i;
        return;
      }
    }
  }

  bool add_point(int start) {
    int eye = -1;
    double farthest = -1.0;
    for (int i = facets_[start].above; i >= 0; i = next_[static_cast<std::size_t>(i)]) {
      const double h = height(facets_[start], i);
      if (h > farthest) {
        farthest = h;
        eye = i;
      }
    }
    // The facets the eye sees, found across edges from the first, and the
    // edges where seen meets unseen.
    ++pass_;
    visible_.clear();
    horizon_.clear();
    facets_[start].seen = pass_;
    visible_.push_back(start);
    for (std::size_t k = 0; k < visible_.size(); ++k) {
      const int f = visible_[k];
      for (int e = 0; e < 3; ++e) {
        const int g = facets_[f].across[e];
        if (facets_[g].seen == pass_) continue;
        if (height(facets_[g], eye) > eps_) {
          facets_[g].seen = pass_;
          visible_.push_back(g);
        }
      }
    }
    // Near-coplanar facets can leave a facet the eye sees cut off from the
    // others by one it does not: the fan then closes the hull without it,
    // the eye above it, and the last check hands such a set to qhull.
    for (const int f : visible_) {
      for (int e = 0; e < 3; ++e) {
        const int g = facets_[f].across[e];
        if (facets_[g].seen == pass_) continue;
        int back = 0;
        while (back < 3 && facets_[g].across[back] != f) ++back;
        if (back == 3) return false;
        horizon_.push_back({facets_[f].v[e], facets_[f].v[(e + 1) % 3], g, back});
      }
    }
    if (horizon_.size() < 3) return false;
    // One loop: each horizon corner starts one edge and ends one.
    for (const HorizonEdge& h : horizon_) {
      for (const int corner : {h.from, h.to}) {
        start_at_[static_cast<std::size_t>(corner)] = -1;
        end_at_[static_cast<std::size_t>(corner)] = -1;
      }
    }
    const std::size_t first_new = facets_.size();
    for (const HorizonEdge& h : horizon_) {
      const int made = static_cast<int>(facets_.size());
      if (h.from == eye || h.to == eye) return false;
      if (start_at_[static_cast<std::size_t>(h.from)] >= 0 || end_at_[static_cast<std::size_t>(h.to)] >= 0) return false;
      if (!add_facet(h.from, h.to, eye)) return false;
      start_at_[static_cast<std::size_t>(h.from)] = made;
      end_at_[static_cast<std::size_t>(h.to)] = made;
      facets_[static_cast<std::size_t>(made)].across[0] = h.facet;
      facets_[static_cast<std::size_t>(h.facet)].across[h.edge] = made;
    }
    for (std::size_t f = first_new; f < facets_.size(); ++f) {
      Facet& made = facets_[f];
      const int after = start_at_[static_cast<std::size_t>(made.v[1])];
      const int before = end_at_[static_cast<std::size_t>(made.v[0])];
      if (after < 0 || before < 0) return false;
      made.across[1] = after;
      made.across[2] = before;
    }
    // Convex at every new edge, or the eye was too near a plane or a line
    // for its facets to have a direction: the far corner of each neighbour
    // below the new facet's plane.
    for (std::size_t k = 0; k < horizon_.size(); ++k) {
      const Facet& made = facets_[first_new + k];
      const Facet& kept = facets_[static_cast<std::size_t>(horizon_[k].facet)];
      const int far_corner = kept.v[(horizon_[k].edge + 2) % 3];
      if (height(made, far_corner) > kBentShare * eps_) return false;
      const Facet& next = facets_[static_cast<std::size_t>(made.across[1])];
      if (height(made, next.v[1]) > kBentShare * eps_) return false;
    }
    // And one loop, not two (a seen ring around an unseen patch).
    std::size_t walked = 1;
    for (int f = start_at_[static_cast<std::size_t>(horizon_.front().to)];
         f != static_cast<int>(first_new) && walked <= horizon_.size(); f = facets_[static_cast<std::size_t>(f)].across[1]) {
      ++walked;
    }
    if (walked != horizon_.size()) return false;
    alive_ += horizon_.size() - visible_.size();
    for (const int f : visible_) {
      facets_[f].alive = false;
      for (int i = facets_[f].above, following = 0; i >= 0; i = following) {
        following = next_[static_cast<std::size_t>(i)];
        if (i != eye) place(i, first_new);
      }
      facets_[f].above = -1;
    }
    return true;
  }

  // Whether a point is more than `bent` above a facet. The points are taken
  // in blocks of neighbours (in Morton order), and the blocks in groups: a
  // box whose farthest corner along a facet's normal is no more than half
  // of `bent` above its plane holds no point more than `bent` above it, and
  // most of a hull's points lie well below most of its facets, so the test
  // of every point against every facet costs a fraction of that.
  // `lo`, `hi`: the box of the points as held (about its centre).
  bool any_above(double bent, const Vec3& lo, const Vec3& hi) const {
    const std::size_t n = p_.size();
    std::vector<Vec3> sorted;
    sorted.reserve(n);
    for (const std::int32_t i : detail::morton_order(n, [&](std::size_t k) { return p_[k]; }, lo, hi)) {
      sorted.push_back(p_[static_cast<std::size_t>(i)]);
    }
    struct Box {
      Vec3 lo, hi;
      std::size_t begin, end;  // points, or blocks for a group
      // Whether some point of the box may be above the plane by more than
      // `margin`: its farthest corner along the normal is.
      bool reaches(const Facet& f, double margin) const {
        const Vec3& m = f.normal;
        const double top = std::max(m.x() * hi.x(), m.x() * lo.x()) + std::max(m.y() * hi.y(), m.y() * lo.y()) +
                           std::max(m.z() * hi.z(), m.z() * lo.z());
        return top - f.offset > margin;
      }
    };
    const auto boxes = [](std::size_t count, std::size_t size, const auto& corners) {
      std::vector<Box> out;
      for (std::size_t begin = 0; begin < count; begin += size) {
        Box b{Vec3::Constant(std::numeric_limits<double>::infinity()),
              Vec3::Constant(-std::numeric_limits<double>::infinity()), begin, std::min(count, begin + size)};
        for (std::size_t i = b.begin; i < b.end; ++i) {
          const auto [l, h] = corners(i);
          b.lo = b.lo.cwiseMin(l);
          b.hi = b.hi.cwiseMax(h);
        }
        out.push_back(b);
      }
      return out;
    };
    const std::vector<Box> blocks = boxes(n, kBlock, [&](std::size_t i) { return std::pair{sorted[i], sorted[i]}; });
    const std::vector<Box> groups =
        boxes(blocks.size(), kBlock, [&](std::size_t k) { return std::pair{blocks[k].lo, blocks[k].hi}; });
    const double skip = 0.5 * bent;
    for (const Facet& f : facets_) {
      if (!f.alive) continue;
      for (const Box& g : groups) {
        if (!g.reaches(f, skip)) continue;
        for (std::size_t k = g.begin; k < g.end; ++k) {
          const Box& b = blocks[k];
          if (!b.reaches(f, skip)) continue;
          for (std::size_t i = b.begin; i < b.end; ++i) {
            if (f.normal.dot(sorted[i]) - f.offset > bent) return true;
          }
        }
      }
    }
    return false;
  }

  std::span<const Vec3> input_;
  std::vector<Vec3> p_;  // the input about its box's centre
  double eps_ = 0.0;
  std::vector<Facet> facets_;
  std::vector<int> next_;
  std::vector<int> start_at_;
  std::vector<int> end_at_;
  std::vector<int> visible_;
  std::vector<HorizonEdge> horizon_;
  int pass_ = 0;
  std::size_t alive_ = 4;
};

}  // namespace

std::optional<TriMesh> quick_hull(std::span<const Vec3> points) {
  if (points.size() < 4) return std::nullopt;
  QuickHull hull(points);
  switch (hull.build()) {
    case QuickHull::Result::Built:
      return hull.mesh();
    case QuickHull::Result::NoHull:
      return std::nullopt;
    case QuickHull::Result::Tangled:
      break;
  }
  try {
    return convex_hull(points_of(points));
  } catch (const MeshError&) {
    return std::nullopt;
  }
}

}  // namespace vantorel::mesh
