#include "vantorel/collision/trim_choice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <tuple>
#include <utility>

#include <Eigen/Geometry>

#include "vantorel/collision/rest_clearance.h"
#include "vantorel/mesh/convex_overlap.h"
#include "vantorel/mesh/hull_clip.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/util/parallel.h"

namespace vantorel::collision {

using mesh::Index;
using mesh::TriMesh;
using mesh::Vec3;

double hull_volume(const TriMesh& hull) { return std::abs(mesh::signed_volume(hull)); }

bool too_thin(const TriMesh& hull) {
  const double area = mesh::area(hull);
  return !(area > 0.0) || 3.0 * hull_volume(hull) / area < kLeastThickness;
}

Cut cut_hull(const TriMesh& hull, const Vec3& normal, double offset) {
  Cut out;
  if (std::optional<TriMesh> clipped = mesh::clip_hull(hull, normal, offset)) {
    out.hull = std::make_shared<const TriMesh>(std::move(*clipped));
  }
  if (!out.hull || too_thin(*out.hull)) {
    out.hull.reset();
    out.gone = true;
    out.removed = hull_volume(hull);
  } else {
    out.removed = hull_volume(hull) - hull_volume(*out.hull);
  }
  return out;
}

namespace {

// How far the volume and area of the hull a cut makes may lie from those of
// the hull's faces clipped to its plane: a cut made from those faces lies
// within rounding of them; one whose points are hulled afresh welds points
// nearer than the merge tolerance (1e-8 m) and drops slivers without area,
// each moving the surface by far less than these layers.
constexpr double kVolumeLayer = 1e-6;  // m, times the piece's area
constexpr double kAreaLayer = 1e-6;    // m, times the length of the piece's edges
// How far from the origin, in the piece's own sizes, its cuts are bounded
// (pieces millions of their sizes out have strayed past the layers).
constexpr double kFarthestOut = 1e3;

}  // namespace

bool bounded(const SideCut& side) { return std::isfinite(side.least) && std::isfinite(side.most); }

namespace {

// The points the cut hulls, counted as it counts them: the vertices on the
// kept side and one per edge that crosses the plane.
std::size_t hulled_points(const TriMesh& hull, const Eigen::VectorXd& side, double offset) {
  std::size_t points = 0;
  for (Index v = 0; v < hull.num_vertices(); ++v) points += side[v] <= offset ? 1 : 0;
  for (Index f = 0; f < hull.num_faces(); ++f) {
    for (int e = 0; e < 3; ++e) {
      const Index i = hull.faces(f, e);
      const Index j = hull.faces(f, (e + 1) % 3);
      points += side[i] < offset && side[j] > offset ? 1 : 0;
    }
  }
  return points;
}

// What the faces clipped to the half-space sum to: the kept volume and
// area (the cap included), the whole hull's area and half its edges' length.
struct ClippedSums {
  double volume = 0.0;
  double area = 0.0;
  double whole_area = 0.0;
  double edges = 0.0;
};

ClippedSums clipped_sums(const TriMesh& hull, const Vec3& normal, double offset, const Eigen::VectorXd& side) {
  // Each face clipped to the half-space. The cap the cut closes the hull
  // with has the vector area the clipped faces leave unbalanced; the volume
  // is taken about a vertex of the hull, the cap's share through its
  // distance from the plane, so no product grows with how far the piece or
  // the plane lies from anything (a point far off would drown the volume
  // in the rounding of much larger terms).
  const Vec3 centre = hull.vertices.row(hull.faces(0, 0)).transpose();
  const Vec3 to_plane = normal * ((offset - side[hull.faces(0, 0)]) / normal.squaredNorm());
  double volume = 0.0;
  double area = 0.0;
  double whole_area = 0.0;
  double edges = 0.0;
  Vec3 unbalanced = Vec3::Zero();
  std::array<Vec3, 4> polygon;
  for (Index f = 0; f < hull.num_faces(); ++f) {
    const std::array<Index, 3> v{hull.faces(f, 0), hull.faces(f, 1), hull.faces(f, 2)};
    const std::array<Vec3, 3> corner{hull.vertices.row(v[0]).transpose(), hull.vertices.row(v[1]).transpose(),
                                     hull.vertices.row(v[2]).transpose()};
    whole_area += 0.5 * (corner[1] - corner[0]).cross(corner[2] - corner[0]).norm();
    edges += 0.5 * ((corner[1] - corner[0]).norm() + (corner[2] - corner[1]).norm() + (corner[0] - corner[2]).norm());
    int n = 0;
    for (int e = 0; e < 3; ++e) {
      const double si = side[v[e]] - offset;
      const double sj = side[v[(e + 1) % 3]] - offset;
      if (si <= 0.0) polygon[n++] = corner[e];
      if ((si < 0.0 && sj > 0.0) || (si > 0.0 && sj < 0.0)) {
        polygon[n++] = corner[e] + (si / (si - sj)) * (corner[(e + 1) % 3] - corner[e]);
      }
    }
    for (int k = 1; k + 1 < n; ++k) {
      const Vec3 cross = (polygon[k] - polygon[0]).cross(polygon[k + 1] - polygon[0]);
      volume += (polygon[0] - centre).dot((polygon[k] - centre).cross(polygon[k + 1] - centre));
      area += 0.5 * cross.norm();
      unbalanced += 0.5 * cross;
    }
  }
  volume = std::abs(volume / 6.0 - unbalanced.dot(to_plane) / 3.0);
  area += unbalanced.norm();
  return {volume, area, whole_area, edges};
}

}  // namespace

SideCut side_cut(const TriMesh& hull, const Vec3& normal, double offset) {
  SideCut out;
  out.cuts = true;
  out.normal = normal;
  out.offset = offset;
  const Eigen::VectorXd side = hull.vertices * normal;
  const std::size_t points = hulled_points(hull, side, offset);
  const double whole = hull_volume(hull);
  if (points < 4) {
    out.made = Cut{.hull = nullptr, .gone = true, .removed = whole};
    out.least = out.most = whole;
    return out;
  }
  // A cut's volumes are sums about the origin over a hull the weld can
  // leave not quite closed, so they stray with the piece's distance from the
  // origin: far out beside its size the bounds would not hold them, and the
  // cut is left unbounded (as it is with no faces to bound it by), to be
  // made whatever the choice.
  const double size = (hull.vertices.colwise().maxCoeff() - hull.vertices.colwise().minCoeff()).norm();
  const double reach = hull.vertices.cwiseAbs().maxCoeff();
  if (hull.num_faces() == 0 || !(reach <= kFarthestOut * size)) {
    out.least = -std::numeric_limits<double>::infinity();
    out.most = std::numeric_limits<double>::infinity();
    return out;
  }
  const auto [volume, area, whole_area, edges] = clipped_sums(hull, normal, offset, side);
  const double dv = kVolumeLayer * whole_area;
  const double da = kAreaLayer * edges;
  const double kept_least = volume - dv;
  const double kept_most = volume + dv;
  const bool surely_thin = area - da > 0.0 && 3.0 * kept_most < kLeastThickness * (area - da);
  const bool surely_kept = kept_least > 0.0 && 3.0 * kept_least >= kLeastThickness * (area + da);
  // What rounding the differences adds is far inside the layers.
  const double slack = 1e-12 * whole;
  if (surely_thin) {
    out.made = Cut{.hull = nullptr, .gone = true, .removed = whole};
    out.least = out.most = whole;
  } else if (surely_kept) {
    out.least = whole - kept_most - slack;
    out.most = whole - kept_least + slack;
  } else {
    out.least = whole - kept_most - slack;
    out.most = std::max(whole, whole - kept_least) + slack;
  }
  if (!bounded(out)) {  // a plane or hull past what the sums can hold
    out.least = -std::numeric_limits<double>::infinity();
    out.most = std::numeric_limits<double>::infinity();
  }
  return out;
}

namespace {

// A side's cut to make, of its hull, and where it goes: into the side
// itself, or a slot that keeps it for the side's turn.
struct Making {
  const SideCut* side;
  const TriMesh* hull;
  std::optional<Cut>* into;
};

// Makes each cut, at once on the shared pool.
void make_cuts(std::span<const Making> making) {
  util::parallel_for(making.size(), [&](std::size_t k) {
    const Making& m = making[k];
    *m.into = cut_hull(*m.hull, m.side->normal, m.side->offset);
  });
}

}  // namespace

void make_unbounded(std::vector<Way>& ways, const TriMesh& a, const TriMesh& b) {
  std::vector<Making> making;
  for (Way& w : ways) {
    if (w.a.cuts && !w.a.made && !bounded(w.a)) making.push_back({&w.a, &a, &w.a.made});
    if (w.b.cuts && !w.b.made && !bounded(w.b)) making.push_back({&w.b, &b, &w.b.made});
  }
  make_cuts(making);
}

// A way is passed over only when its bounds show it takes too much, or more
// than a way already made; one that might cost as little is made, since the
// first of equals wins.
//
// The choice makes one way at a time, and a hull of many points whose cut
// its own faces cannot make costs qhull milliseconds: where the first way's
// bounds leave room for others to win, those are cut beside it. Cuts made
// so stay out of the ways until the choice asks for them, so what it
// chooses, and what it leaves made, are what one cut at a time gives.
std::optional<std::size_t> choose_way(std::vector<Way>& ways, const TriMesh& a, const TriMesh& b, double room_a,
                                      double room_b, bool& made_any) {
  const auto cost = [&](double removed_a, double removed_b) {
    return std::max(room_a > 0.0 ? removed_a / room_a : 0.0, room_b > 0.0 ? removed_b / room_b : 0.0);
  };
  // Cuts made ahead of their turn, per way and side; on one thread they
  // would only be work the choice may never ask for.
  std::vector<std::array<std::optional<Cut>, 2>> ahead;
  bool looked_ahead = util::concurrency() <= 1;
  for (;;) {
    std::optional<std::size_t> best;
    double best_cost = 0.0;
    for (std::size_t k = 0; k < ways.size(); ++k) {
      const Way& w = ways[k];
      if (!w.ready()) continue;
      const double ra = w.a.removed_least();
      const double rb = w.b.removed_least();
      if (!(ra <= room_a && rb <= room_b)) continue;
      if (!best || cost(ra, rb) < best_cost) {
        best = k;
        best_cost = cost(ra, rb);
      }
    }
    // The way still unmade that might yet win, the least it could cost.
    // (Ways that take too much however they fall are never made.)
    const auto open = [&](const Way& w) {
      const double la = w.a.removed_least();
      const double lb = w.b.removed_least();
      return !w.ready() && !(la > room_a || lb > room_b) && !(best && cost(la, lb) > best_cost);
    };
    Way* next = nullptr;
    double next_cost = 0.0;
    for (Way& w : ways) {
      if (!open(w)) continue;
      const double c = cost(w.a.removed_least(), w.b.removed_least());
      if (!next || c < next_cost || std::isnan(next_cost)) {
        next = &w;
        next_cost = c;
      }
    }
    if (!next) return best;
    // Its cuts (those made ahead taken as they are), and once, beside the
    // first way made, the cuts of the others whose least could still come
    // under the most it might take, each kept for its turn.
    std::vector<Making> making;
    const auto n = static_cast<std::size_t>(next - ways.data());
    for (auto [side, hull, slot] : {std::tuple{&next->a, &a, std::size_t{0}}, std::tuple{&next->b, &b, std::size_t{1}}}) {
      if (side->ready()) continue;
      if (n < ahead.size() && ahead[n][slot]) {
        side->made = std::move(ahead[n][slot]);
      } else {
        making.push_back({side, hull, &side->made});
      }
    }
    if (!looked_ahead) {
      looked_ahead = true;
      const auto most = [](const SideCut& side) { return !side.cuts ? 0.0 : side.made ? side.made->removed : side.most; };
      const double could_take = cost(most(next->a), most(next->b));
      ahead.resize(ways.size());
      for (std::size_t k = 0; k < ways.size(); ++k) {
        Way& w = ways[k];
        if (k == n || !open(w) || !(cost(w.a.removed_least(), w.b.removed_least()) <= could_take)) continue;
        for (auto [side, hull, slot] : {std::tuple{&w.a, &a, std::size_t{0}}, std::tuple{&w.b, &b, std::size_t{1}}}) {
          if (!side->ready()) making.push_back({side, hull, &ahead[k][slot]});
        }
      }
    }
    make_cuts(making);
    made_any = true;
  }
}

}  // namespace vantorel::collision
