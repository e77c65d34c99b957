#include "vantorel/collision/convex_decomposition.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/collision/solid_field.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/sample.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/pytext.h"

namespace vantorel::collision {

using mesh::Index;
using mesh::TriMesh;
using mesh::Vec3;

namespace {

using PointList = std::vector<Vec3>;
using Tri = std::array<Index, 3>;

// Points with n . x > offset lie on the positive side.
struct Plane {
  Vec3 normal;
  double offset;
};

// Points a candidate search works on at most; the look-ahead works on fewer.
constexpr std::size_t kSearchPoints = 128;
constexpr std::size_t kLookaheadPoints = 96;
// Vertices of a piece probed for its concavity at most (its hull uses all).
constexpr std::size_t kMeasureVertices = 20000;
// The look-ahead's own candidate budget is this fraction of the search's.
constexpr int kLookaheadShare = 16;
// Only candidates within this factor of the best score are looked ahead.
constexpr double kLookaheadReach = 1.5;
// Finer offsets tried around each of the best grid planes.
constexpr int kRefineOffsets = 4;
// Principal axes closer than this (cosine) to a normal already tried add nothing.
constexpr double kSameNormalCos = 0.985;
// Leaves cut at once: the one whose turn it is and those next in line.
constexpr std::size_t kCutsAhead = 4;

struct HullPlanes {
  std::vector<Vec3> normals;
  std::vector<double> offsets;
};

HullPlanes hull_planes(const TriMesh& hull) {
  HullPlanes planes;
  planes.normals.reserve(static_cast<std::size_t>(hull.num_faces()));
  planes.offsets.reserve(static_cast<std::size_t>(hull.num_faces()));
  for (Index f = 0; f < hull.num_faces(); ++f) {
    const Vec3 a = hull.vertices.row(hull.faces(f, 0)).transpose();
    const Vec3 b = hull.vertices.row(hull.faces(f, 1)).transpose();
    const Vec3 c = hull.vertices.row(hull.faces(f, 2)).transpose();
    const Vec3 n = (b - a).cross(c - a);
    const double len = n.norm();
    if (!(len > 0.0)) continue;
    planes.normals.push_back(n / len);
    planes.offsets.push_back(planes.normals.back().dot(a));
  }
  return planes;
}

// Distance from `p` to the boundary of the convex set, 0 outside. Once it is
// known to be at most `floor` (not negative) the other planes are skipped:
// the answer is then some depth no more than `floor`.
double depth_in(const HullPlanes& planes, const Vec3& p, double floor = 0.0) {
  double depth = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < planes.normals.size() && depth > floor; ++i) {
    depth = std::min(depth, planes.offsets[i] - planes.normals[i].dot(p));
  }
  return std::isfinite(depth) ? std::max(depth, 0.0) : 0.0;
}

struct Concavity {
  double value = 0.0;
  Vec3 deepest = Vec3::Zero();
};

Concavity deepest_point(const TriMesh& hull, const PointList& probes) {
  const HullPlanes planes = hull_planes(hull);
  Concavity out;
  // A probe that cannot beat the deepest so far is left as soon as that shows.
  for (const Vec3& p : probes) {
    const double d = depth_in(planes, p, out.value);
    if (d > out.value) out = {d, p};
  }
  return out;
}

// The other direction: the hull point farthest from the solid (the centre of
// each face and the midpoints towards its corners are tried).
Concavity widest_gap(const TriMesh& hull, const SolidField* field) {
  Concavity out;
  if (!field) return out;
  for (Index f = 0; f < hull.num_faces(); ++f) {
    const Vec3 a = hull.vertices.row(hull.faces(f, 0)).transpose();
    const Vec3 b = hull.vertices.row(hull.faces(f, 1)).transpose();
    const Vec3 c = hull.vertices.row(hull.faces(f, 2)).transpose();
    const Vec3 mid = (a + b + c) / 3.0;
    for (const Vec3& p : {mid, Vec3((mid + a) / 2.0), Vec3((mid + b) / 2.0), Vec3((mid + c) / 2.0)}) {
      const double d = field->distance(p);
      if (d > out.value) out = {d, p};
    }
  }
  return out;
}

Concavity concavity_of(const TriMesh& hull, const PointList& probes, const SolidField* field) {
  const Concavity depth = deepest_point(hull, probes);
  const Concavity gap = widest_gap(hull, field);
  return gap.value > depth.value ? gap : depth;
}

// Concavity of a point set against its own hull; nullopt when the points
// span no volume.
std::optional<Concavity> point_concavity(const PointList& points, const SolidField* field) {
  const std::optional<TriMesh> hull = mesh::quick_hull(points);
  if (!hull) return std::nullopt;
  return concavity_of(*hull, points, field);
}

// Point sets measured by this process's decompositions (each hull built).
std::atomic<std::size_t> sets_measured{0};

// The point sets one leaf's search has measured. A finer offset often splits
// the sample as a grid plane did, and the look-ahead's cuts meet the same
// sides again: two in five of a search's sets are met before. A set's
// concavity depends on its points and on the mesh's solid field, which the
// memo is made with, so it is kept under the points' exact bits and each
// hull is built once: a thread that meets a set another thread is measuring
// waits for that answer (left to race, a fifth of the hulls were built
// twice). The measure runs no parallel loop, so the thread waited on never
// waits in turn. Threads of one search share it.
class ConcavityMemo {
 public:
  explicit ConcavityMemo(const SolidField* field) : field_(field) {}

  std::optional<Concavity> concavity(const PointList& points) {
    if (points.size() < 4) return std::nullopt;
    const std::string_view bits(reinterpret_cast<const char*>(points.data()), points.size() * sizeof(Vec3));
    const std::size_t hash = std::hash<std::string_view>{}(bits);
    Shard& shard = shards_[hash % kShards];
    std::shared_future<std::optional<Concavity>> known;
    std::optional<std::promise<std::optional<Concavity>>> answer;  // for a set met first here
    {
      std::lock_guard lock(shard.mutex);
      const auto [first, last] = shard.entries.equal_range(hash);
      for (auto it = first; it != last; ++it) {
        const PointList& seen = it->second.points;
        if (seen.size() == points.size() && std::memcmp(seen.data(), points.data(), bits.size()) == 0) {
          known = it->second.value;
          break;
        }
      }
      if (!known.valid()) shard.entries.emplace(hash, Entry{points, answer.emplace().get_future().share()});
    }
    if (!answer) return known.get();
    sets_measured.fetch_add(1, std::memory_order_relaxed);
    try {
      const std::optional<Concavity> value = point_concavity(points, field_);
      answer->set_value(value);
      return value;
    } catch (...) {
      answer->set_exception(std::current_exception());
      throw;
    }
  }

 private:
  struct Entry {
    PointList points;
    std::shared_future<std::optional<Concavity>> value;
  };
  struct Shard {
    std::mutex mutex;
    std::unordered_multimap<std::size_t, Entry> entries;
  };
  static constexpr std::size_t kShards = 16;
  const SolidField* field_;
  std::array<Shard, kShards> shards_;
};

// Evenly strided subset of at most `limit` points, first point kept.
PointList subsample(const PointList& points, std::size_t limit) {
  if (points.size() <= limit) return points;
  PointList out;
  out.reserve(limit);
  for (std::size_t i = 0; i < limit; ++i) out.push_back(points[i * points.size() / limit]);
  return out;
}

void split_points(const PointList& points, const Plane& plane, double eps, PointList& neg, PointList& pos) {
  for (const Vec3& p : points) {
    const double d = plane.normal.dot(p) - plane.offset;
    if (d <= eps) neg.push_back(p);
    if (d >= -eps) pos.push_back(p);
  }
}

// ---------------------------------------------------------------------------
// Candidate planes and their scores.

struct SearchParams {
  const SolidField* field;
  double threshold;  // absolute
  double eps;
  int iterations;
  int depth;
  int nodes;
  ConcavityMemo* memo = nullptr;  // the search's own: each leaf's cut sets one
};

std::vector<Vec3> candidate_normals(const PointList& points) {
  std::vector<Vec3> normals = {Vec3::UnitX(), Vec3::UnitY(), Vec3::UnitZ()};
  Vec3 mean = Vec3::Zero();
  for (const Vec3& p : points) mean += p;
  mean /= static_cast<double>(points.size());
  Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
  for (const Vec3& p : points) cov += (p - mean) * (p - mean).transpose();
  const mesh::PrincipalAxes axes = mesh::principal_axes(cov);
  for (int k = 2; k >= 0; --k) {
    const Vec3 axis = axes.axes.col(k);
    if (!axis.allFinite() || axis.norm() < 0.5) continue;
    const bool known = std::any_of(normals.begin(), normals.end(),
                                   [&](const Vec3& n) { return std::abs(n.dot(axis)) > kSameNormalCos; });
    if (!known) normals.push_back(axis.normalized());
  }
  return normals;
}

// A candidate plane and the spacing of the grid it came from.
struct Candidate {
  Plane plane;
  double step;
};

std::vector<Candidate> candidate_planes(const PointList& points, const Vec3& deepest, int count) {
  const std::vector<Vec3> normals = candidate_normals(points);
  const int per_normal = std::max(1, count / static_cast<int>(normals.size()) - 1);
  std::vector<Candidate> planes;
  for (const Vec3& n : normals) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const Vec3& p : points) {
      lo = std::min(lo, n.dot(p));
      hi = std::max(hi, n.dot(p));
    }
    const double span = hi - lo;
    if (!(span > 0.0)) continue;
    const double step = span / (per_normal + 1);
    // Through the deepest point first: concave corners are where cuts pay.
    const double through = n.dot(deepest);
    if (through > lo + 1e-3 * span && through < hi - 1e-3 * span) planes.push_back({{n, through}, step});
    for (int j = 0; j < per_normal; ++j) planes.push_back({{n, lo + step * (j + 1)}, step});
  }
  return planes;
}

struct Scored {
  double score = 0.0;  // the larger concavity left on the two sides
  double sum = 0.0;    // both sides' concavities, to break ties
  std::size_t rank = 0;
  Plane plane{};
  // Each side's own concavity, kept so the look-ahead need not build the
  // same two hulls again.
  Concavity neg{};
  Concavity pos{};
};

std::optional<Scored> best_cut(const PointList& points, const Vec3& deepest, const SearchParams& params);

// Concavity left on one side after this cut, looking `depth - 1` cuts ahead.
double side_score(const PointList& side, const Concavity& concavity, const SearchParams& params) {
  if (concavity.value <= params.threshold || params.depth <= 1) return concavity.value;
  SearchParams next = params;
  next.depth -= 1;
  next.iterations = std::max(9, params.iterations / kLookaheadShare);
  next.nodes = 1;
  const auto sub = best_cut(subsample(side, kLookaheadPoints), concavity.deepest, next);
  return sub ? std::min(sub->score, concavity.value) : concavity.value;
}

// The cut's score, nullopt when either side spans no volume.
std::optional<Scored> score_plane(const PointList& points, const Plane& plane, std::size_t rank,
                                  const SearchParams& params) {
  PointList neg, pos;
  split_points(points, plane, params.eps, neg, pos);
  const auto cn = params.memo->concavity(neg);
  if (!cn) return std::nullopt;
  const auto cp = params.memo->concavity(pos);
  if (!cp) return std::nullopt;
  return Scored{std::max(cn->value, cp->value), cn->value + cp->value, rank, plane, *cn, *cp};
}

// Scores every plane on the shared pool (each hull is independent work),
// gathered in the planes' order so the choice is the same at any thread
// count; ranks follow from `first_rank`.
void score_planes(const PointList& points, const std::vector<Plane>& planes, std::size_t first_rank,
                  const SearchParams& params, std::vector<Scored>& scored) {
  std::vector<std::optional<Scored>> slots(planes.size());
  util::parallel_for(planes.size(), [&](std::size_t i) {
    slots[i] = score_plane(points, planes[i], first_rank + i, params);
  });
  for (auto& slot : slots) {
    if (slot) scored.push_back(*slot);
  }
}

bool before(const Scored& a, const Scored& b) {
  if (a.score != b.score) return a.score < b.score;
  if (a.sum != b.sum) return a.sum < b.sum;
  return a.rank < b.rank;
}

std::optional<Scored> best_cut(const PointList& points, const Vec3& deepest, const SearchParams& params) {
  // Half the budget on an even grid of planes, the rest on finer offsets
  // around the best few of them.
  const std::vector<Candidate> grid = candidate_planes(points, deepest, std::max(1, params.iterations / 2));
  std::vector<Plane> planes;
  planes.reserve(grid.size());
  for (const Candidate& c : grid) planes.push_back(c.plane);
  std::vector<Scored> scored;
  score_planes(points, planes, 0, params, scored);
  if (scored.empty()) return std::nullopt;
  std::sort(scored.begin(), scored.end(), before);
  const std::size_t refine = std::min<std::size_t>(scored.size(), std::max(1, params.iterations / 2 / kRefineOffsets));
  planes.clear();
  for (std::size_t i = 0; i < refine; ++i) {
    const Plane base = scored[i].plane;
    const double step = grid[scored[i].rank].step;
    for (int k = 1; k <= kRefineOffsets / 2; ++k) {
      const double shift = step * k / (kRefineOffsets / 2 + 1);
      planes.push_back({base.normal, base.offset - shift});
      planes.push_back({base.normal, base.offset + shift});
    }
  }
  score_planes(points, planes, grid.size(), params, scored);
  std::sort(scored.begin(), scored.end(), before);
  if (params.depth <= 1 || scored.front().score <= params.threshold) return scored.front();

  // Look ahead: re-score the best few by what the next cuts could leave.
  // Candidates far behind the best rarely overtake it; they are not re-scored.
  std::size_t top = std::min(scored.size(), static_cast<std::size_t>(params.nodes));
  while (top > 1 && scored[top - 1].score > kLookaheadReach * scored.front().score) --top;
  std::vector<Scored> refined(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(top));
  // Each side of each candidate is work of its own: the look-ahead's
  // longest chain is one side's, not both in turn.
  std::vector<PointList> sides(2 * refined.size());
  for (std::size_t i = 0; i < refined.size(); ++i) {
    split_points(points, refined[i].plane, params.eps, sides[2 * i], sides[2 * i + 1]);
  }
  std::vector<double> side_scores(sides.size());
  util::parallel_for(sides.size(), [&](std::size_t k) {
    const Scored& s = refined[k / 2];
    side_scores[k] = side_score(sides[k], k % 2 == 0 ? s.neg : s.pos, params);
  });
  for (std::size_t i = 0; i < refined.size(); ++i) {
    const double a = side_scores[2 * i];
    const double b = side_scores[2 * i + 1];
    refined[i].score = std::max(a, b);
    refined[i].sum = a + b;
  }
  std::stable_sort(refined.begin(), refined.end(), before);
  return refined.front();
}

// ---------------------------------------------------------------------------
// Cells: the pieces of the real surface between cuts.

struct Cell {
  int id = 0;
  PointList vertices;
  std::vector<Tri> triangles;
  PointList probes;  // surface samples inside the cell
  // The hull it is measured by (`mesh::quick_hull`); a piece kept is
  // written as qhull's hull of its vertices.
  std::optional<TriMesh> hull;
  Concavity concavity;
  bool splittable = true;
  int children[2] = {-1, -1};
};

void measure(Cell& cell, const SolidField* field) {
  cell.hull = mesh::quick_hull(cell.vertices);
  if (!cell.hull) {
    cell.splittable = false;
    return;
  }
  cell.concavity = concavity_of(*cell.hull, subsample(cell.vertices, kMeasureVertices), field);
  const Concavity from_probes = deepest_point(*cell.hull, cell.probes);
  if (from_probes.value > cell.concavity.value) cell.concavity = from_probes;
}

// One side of a clip: the cell it fills and where input vertices went.
struct ClipSide {
  Cell* cell;
  int sign;
  std::vector<Index> index;
  std::unordered_map<std::uint64_t, Index> cuts;
};

Index take_vertex(ClipSide& out, const PointList& vertices, Index v) {
  auto& slot = out.index[static_cast<std::size_t>(v)];
  if (slot < 0) {
    slot = static_cast<Index>(out.cell->vertices.size());
    out.cell->vertices.push_back(vertices[static_cast<std::size_t>(v)]);
  }
  return slot;
}

Index take_cut(ClipSide& out, const PointList& vertices, const std::vector<double>& dist, Index a, Index b) {
  const Index lo = std::min(a, b);
  const Index hi = std::max(a, b);
  const std::uint64_t key = (static_cast<std::uint64_t>(lo) << 32) | static_cast<std::uint64_t>(hi);
  const auto found = out.cuts.find(key);
  if (found != out.cuts.end()) return found->second;
  // Computed from the ordered pair so both sides get the same point.
  const double t = dist[static_cast<std::size_t>(lo)] /
                   (dist[static_cast<std::size_t>(lo)] - dist[static_cast<std::size_t>(hi)]);
  const Vec3& p = vertices[static_cast<std::size_t>(lo)];
  const Vec3& q = vertices[static_cast<std::size_t>(hi)];
  const auto slot = static_cast<Index>(out.cell->vertices.size());
  out.cell->vertices.push_back(p + t * (q - p));
  out.cuts.emplace(key, slot);
  return slot;
}

void clip_triangle(ClipSide& out, const Cell& in, const std::vector<double>& dist, const std::vector<int>& side,
                   const Tri& tri) {
  std::array<Index, 6> polygon{};
  std::size_t count = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const Index a = tri[k];
    const Index b = tri[(k + 1) % 3];
    const int sa = side[static_cast<std::size_t>(a)];
    const int sb = side[static_cast<std::size_t>(b)];
    if (sa * out.sign >= 0) polygon[count++] = take_vertex(out, in.vertices, a);
    if (sa * sb < 0) polygon[count++] = take_cut(out, in.vertices, dist, a, b);
  }
  for (std::size_t j = 1; j + 1 < count; ++j) out.cell->triangles.push_back({polygon[0], polygon[j], polygon[j + 1]});
}

void clip(const Cell& in, const Plane& plane, double eps, Cell& neg, Cell& pos) {
  const std::size_t n = in.vertices.size();
  std::vector<double> dist(n);
  std::vector<int> side(n);
  for (std::size_t i = 0; i < n; ++i) {
    dist[i] = plane.normal.dot(in.vertices[i]) - plane.offset;
    side[i] = dist[i] < -eps ? -1 : (dist[i] > eps ? 1 : 0);
  }
  std::array<ClipSide, 2> sides = {ClipSide{&neg, -1, std::vector<Index>(n, -1), {}},
                                   ClipSide{&pos, 1, std::vector<Index>(n, -1), {}}};
  for (const Tri& tri : in.triangles) {
    for (ClipSide& out : sides) {
      const bool reaches = std::any_of(tri.begin(), tri.end(), [&](Index v) {
        return side[static_cast<std::size_t>(v)] * out.sign >= 0;
      });
      if (reaches) clip_triangle(out, in, dist, side, tri);
    }
  }
  split_points(in.probes, plane, eps, neg.probes, pos.probes);
}

// ---------------------------------------------------------------------------

void check_settings(const DecompositionSettings& s) {
  if (!std::isfinite(s.threshold) || s.threshold < 0.0) {
    throw std::invalid_argument("decomposition threshold must be finite and not negative, got " +
                                util::float_repr(s.threshold));
  }
  if (s.preprocess_resolution < 1 || s.mcts_iterations < 1 || s.mcts_max_depth < 1 || s.mcts_nodes < 1) {
    throw std::invalid_argument("decomposition resolution, iterations, depth and nodes must be at least 1, got " +
                                std::to_string(s.preprocess_resolution) + ", " + std::to_string(s.mcts_iterations) +
                                ", " + std::to_string(s.mcts_max_depth) + ", " + std::to_string(s.mcts_nodes));
  }
}

Cell root_cell(const TriMesh& input, int resolution) {
  Cell root;
  std::vector<Index> index(static_cast<std::size_t>(input.num_vertices()), -1);
  root.triangles.reserve(static_cast<std::size_t>(input.num_faces()));
  for (Index f = 0; f < input.num_faces(); ++f) {
    Tri tri{};
    for (int k = 0; k < 3; ++k) {
      auto& slot = index[static_cast<std::size_t>(input.faces(f, k))];
      if (slot < 0) {
        slot = static_cast<Index>(root.vertices.size());
        root.vertices.push_back(input.vertices.row(input.faces(f, k)).transpose());
      }
      tri[static_cast<std::size_t>(k)] = slot;
    }
    root.triangles.push_back(tri);
  }
  const Index samples = static_cast<Index>(resolution) * resolution;
  const mesh::SurfaceSample sample = mesh::sample_surface(input, samples);
  root.probes.reserve(static_cast<std::size_t>(samples));
  for (Index i = 0; i < sample.points.rows(); ++i) root.probes.push_back(sample.points.row(i).transpose());
  return root;
}

// The leaves above the threshold that may still be split, in the order
// they come up: the most concave first (the first of equals), each next the
// most concave of the rest; at most `count`.
std::vector<int> leaves_in_line(const std::vector<Cell>& cells, double threshold, std::size_t count) {
  std::vector<int> line;
  while (line.size() < count) {
    int best = -1;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const Cell& c = cells[i];
      if (c.children[0] >= 0 || !c.splittable || c.concavity.value <= threshold) continue;
      if (std::ranges::find(line, static_cast<int>(i)) != line.end()) continue;
      if (best < 0 || c.concavity.value > cells[static_cast<std::size_t>(best)].concavity.value) {
        best = static_cast<int>(i);
      }
    }
    if (best < 0) break;
    line.push_back(best);
  }
  return line;
}

// A leaf's cut: its two sides, each measured, or none when no plane divides
// it. It reads the leaf alone, so leaves may be cut at once.
struct LeafCut {
  std::optional<std::pair<Cell, Cell>> sides;
  std::exception_ptr error;  // thrown where the leaf's turn comes
};

LeafCut cut_leaf(const Cell& leaf, const SearchParams& params) {
  LeafCut out;
  try {
    PointList search = leaf.vertices;
    search.insert(search.end(), leaf.probes.begin(), leaf.probes.end());
    ConcavityMemo memo(params.field);
    SearchParams with_memo = params;
    with_memo.memo = &memo;
    const auto cut = best_cut(subsample(search, kSearchPoints), leaf.concavity.deepest, with_memo);
    if (!cut) return out;
    Cell neg, pos;
    clip(leaf, cut->plane, params.eps, neg, pos);
    if (neg.triangles.empty() || pos.triangles.empty()) return out;
    // Each side's hull and concavity are its own: measured at once (the
    // negative side's error first, as when measured in turn).
    util::parallel_map<bool>(2, [&](std::size_t side) {
      measure(side == 0 ? neg : pos, params.field);
      return true;
    });
    out.sides.emplace(std::move(neg), std::move(pos));
  } catch (...) {
    out.error = std::current_exception();
  }
  return out;
}

// The leaf at `index` becomes the parent of its two sides.
void adopt_sides(std::vector<Cell>& cells, int index, std::pair<Cell, Cell> sides) {
  const int first = static_cast<int>(cells.size());
  cells.push_back(std::move(sides.first));
  cells.push_back(std::move(sides.second));
  Cell& parent = cells[static_cast<std::size_t>(index)];
  parent.children[0] = first;
  parent.children[1] = first + 1;
  // The parent's geometry lives on in its children. Swapped out, not
  // assigned {}: that would empty the lists and keep their memory, so the
  // cut tree would hold every ancestor's geometry.
  PointList().swap(parent.vertices);
  std::vector<Tri>().swap(parent.triangles);
  PointList().swap(parent.probes);
  parent.hull.reset();
}

// The leaves that have a hull, in cut-tree order (negative side first).
std::vector<Cell> solid_leaves(std::vector<Cell>& cells) {
  std::vector<Cell> leaves;
  std::vector<int> stack = {0};
  while (!stack.empty()) {
    Cell& cell = cells[static_cast<std::size_t>(stack.back())];
    stack.pop_back();
    if (cell.children[0] >= 0) {
      stack.push_back(cell.children[1]);
      stack.push_back(cell.children[0]);
    } else if (cell.hull) {
      cell.id = static_cast<int>(leaves.size());
      leaves.push_back(std::move(cell));
    }
  }
  return leaves;
}

bool hulls_touch(const Cell& a, const Cell& b, double eps) {
  const auto ba = mesh::vertex_bounds(a.hull->vertices);
  const auto bb = mesh::vertex_bounds(b.hull->vertices);
  return ((ba->min.array() - eps) <= bb->max.array()).all() && ((bb->min.array() - eps) <= ba->max.array()).all();
}

Cell merged(const Cell& a, const Cell& b, int id) {
  Cell m;
  m.id = id;
  m.vertices = a.vertices;
  m.vertices.insert(m.vertices.end(), b.vertices.begin(), b.vertices.end());
  m.triangles = a.triangles;
  const auto shift = static_cast<Index>(a.vertices.size());
  for (const Tri& t : b.triangles) m.triangles.push_back({t[0] + shift, t[1] + shift, t[2] + shift});
  m.probes = a.probes;
  m.probes.insert(m.probes.end(), b.probes.begin(), b.probes.end());
  return m;
}

// Concavity of two touching pieces taken as one, on a sample; nullopt when
// they do not touch or the union is over the threshold.
std::optional<double> merge_screen(const Cell& a, const Cell& b, const SearchParams& params) {
  if (!hulls_touch(a, b, params.eps)) return std::nullopt;
  PointList points = subsample(a.vertices, kSearchPoints);
  for (const PointList* more : {&a.probes, &b.vertices, &b.probes}) {
    const PointList part = subsample(*more, kSearchPoints);
    points.insert(points.end(), part.begin(), part.end());
  }
  const auto c = point_concavity(points, params.field);
  if (!c || c->value > params.threshold) return std::nullopt;
  return c->value;
}

// Over-cut pieces are joined again: the touching pair whose union is least
// concave first, as long as the union stays within the threshold.
void merge_leaves(std::vector<Cell>& leaves, const SearchParams& params) {
  std::map<std::pair<int, int>, std::optional<double>> screened;
  int next_id = static_cast<int>(leaves.size());
  while (leaves.size() > 1) {
    // The pairs not yet screened (all of them at first, then the new
    // piece's), each screen its own work, at once on the shared pool.
    std::vector<std::pair<std::size_t, std::size_t>> unscreened;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      for (std::size_t j = i + 1; j < leaves.size(); ++j) {
        if (!screened.contains(std::make_pair(leaves[i].id, leaves[j].id))) unscreened.emplace_back(i, j);
      }
    }
    const auto screens = util::parallel_map<std::optional<double>>(unscreened.size(), [&](std::size_t k) {
      return merge_screen(leaves[unscreened[k].first], leaves[unscreened[k].second], params);
    });
    for (std::size_t k = 0; k < unscreened.size(); ++k) {
      screened.emplace(std::make_pair(leaves[unscreened[k].first].id, leaves[unscreened[k].second].id), screens[k]);
    }
    std::optional<std::pair<std::size_t, std::size_t>> best;
    double best_value = 0.0;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      for (std::size_t j = i + 1; j < leaves.size(); ++j) {
        const auto found = screened.find(std::make_pair(leaves[i].id, leaves[j].id));
        if (found->second && (!best || *found->second < best_value)) {
          best = std::make_pair(i, j);
          best_value = *found->second;
        }
      }
    }
    if (!best) return;
    const auto [i, j] = *best;
    Cell joined = merged(leaves[i], leaves[j], next_id++);
    measure(joined, params.field);
    if (!joined.hull || joined.concavity.value > params.threshold) {
      screened[std::make_pair(leaves[i].id, leaves[j].id)] = std::nullopt;
      continue;
    }
    leaves[i] = std::move(joined);
    leaves.erase(leaves.begin() + static_cast<std::ptrdiff_t>(j));
  }
}

}  // namespace

namespace {

thread_local const std::atomic<bool>* stop_of_thread = nullptr;

void stop_if_asked() {
  if (stop_of_thread != nullptr && stop_of_thread->load(std::memory_order_relaxed)) throw DecompositionStopped();
}

}  // namespace

std::size_t decomposition_sets_measured() { return sets_measured.load(std::memory_order_relaxed); }

DecompositionStop::DecompositionStop(const std::atomic<bool>& stop) : outer_(stop_of_thread) { stop_of_thread = &stop; }
DecompositionStop::~DecompositionStop() { stop_of_thread = outer_; }

Decomposition decompose_convex(const TriMesh& input, const DecompositionSettings& settings) {
  check_settings(settings);
  mesh::check_face_indices(input);
  const auto box = mesh::bounds(input);
  if (!box) throw mesh::MeshError("cannot decompose a mesh without faces");
  const double diag = box->diagonal();
  if (!(diag > 0.0) || !std::isfinite(diag)) throw mesh::MeshError("cannot decompose a mesh of zero or infinite size");
  // The normalised unit: thresholds count in halves of the largest side, the
  // scale CoACD measures its concavity in, so its settings carry over.
  const double unit = 0.5 * box->extents().maxCoeff();

  std::vector<Cell> cells;
  cells.push_back(root_cell(input, settings.preprocess_resolution));
  stop_if_asked();
  PointList surface = cells.front().vertices;
  surface.insert(surface.end(), cells.front().probes.begin(), cells.front().probes.end());
  const std::optional<SolidField> field =
      SolidField::build(input, mesh::points_of(surface), settings.preprocess_resolution);
  const SolidField* solid = field ? &*field : nullptr;
  stop_if_asked();
  measure(cells.front(), solid);
  if (!cells.front().hull) throw mesh::MeshError("cannot decompose a flat mesh: it has no convex hull");

  const SearchParams params{solid, settings.threshold * unit, 1e-9 * diag, settings.mcts_iterations, settings.mcts_max_depth,
                            settings.mcts_nodes};
  const int cap = settings.max_convex_hull > 0 ? std::min(settings.max_convex_hull, kMaxPiecesBound) : kMaxPiecesBound;
  // The leaves next in line are cut at once, each cut kept for its leaf's
  // turn: the pieces are those of cutting one leaf at a time, the most
  // concave first. A leaf whose turn never comes (its line overtaken by a
  // more concave side until the cap) was cut for nothing, so with one
  // thread to cut on a leaf is cut only in its turn.
  const std::size_t ahead = util::concurrency() > 1 ? kCutsAhead : 1;
  std::map<int, LeafCut> cut_ahead;
  for (int leaves = 1; leaves < cap;) {
    stop_if_asked();
    const std::vector<int> line =
        leaves_in_line(cells, params.threshold, std::min<std::size_t>(ahead, static_cast<std::size_t>(cap - leaves)));
    if (line.empty()) break;
    std::vector<int> fresh;
    for (const int i : line) {
      if (!cut_ahead.contains(i)) fresh.push_back(i);
    }
    std::vector<LeafCut> made = util::parallel_map<LeafCut>(
        fresh.size(), [&](std::size_t k) { return cut_leaf(cells[static_cast<std::size_t>(fresh[k])], params); });
    for (std::size_t k = 0; k < fresh.size(); ++k) cut_ahead.emplace(fresh[k], std::move(made[k]));
    const int index = line.front();
    LeafCut cut = std::move(cut_ahead.extract(index).mapped());
    if (cut.error) std::rethrow_exception(cut.error);
    if (cut.sides) {
      adopt_sides(cells, index, std::move(*cut.sides));
      ++leaves;
    } else {
      cells[static_cast<std::size_t>(index)].splittable = false;
    }
  }

  cut_ahead.clear();  // the sides of leaves whose turn never came
  stop_if_asked();
  std::vector<Cell> leaves = solid_leaves(cells);
  merge_leaves(leaves, params);
  // Each piece as qhull makes it: welded and wound as every hull the
  // collision writes. Where qhull finds the piece flat at its precision the
  // measured hull stands.
  Decomposition out;
  out.pieces = util::parallel_map<TriMesh>(leaves.size(), [&](std::size_t k) {
    try {
      return mesh::convex_hull(mesh::points_of(leaves[k].vertices));
    } catch (const mesh::MeshError&) {
      return std::move(*leaves[k].hull);
    }
  });
  for (const Cell& leaf : leaves) out.concavity.push_back(leaf.concavity.value / unit);
  return out;
}

}  // namespace vantorel::collision
