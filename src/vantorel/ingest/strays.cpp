#include "vantorel/ingest/strays.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "vantorel/parts/fasteners.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::ingest {
namespace {

using models::AssemblyPart;
using models::Vec3;

struct Box {
  Vec3 lo = Vec3::Constant(INFINITY);
  Vec3 hi = Vec3::Constant(-INFINITY);
  void add(const Box& other) {
    lo = lo.cwiseMin(other.lo);
    hi = hi.cwiseMax(other.hi);
  }
  double diagonal() const { return (hi - lo).norm(); }
};

// The box of the part's finite vertices; none without one.
std::optional<Box> box_of(const AssemblyPart& part) {
  Box box;
  bool any = false;
  const auto& v = part.mesh.vertices;
  for (Eigen::Index r = 0; r < v.rows(); ++r) {
    const Vec3 p = v.row(r).transpose();
    if (!p.allFinite()) continue;
    box.lo = box.lo.cwiseMin(p);
    box.hi = box.hi.cwiseMax(p);
    any = true;
  }
  return any ? std::optional(box) : std::nullopt;
}

// The gap between two boxes (0 where they meet).
double gap_between(const Box& a, const Box& b) {
  const Vec3 apart = (b.lo - a.hi).cwiseMax(a.lo - b.hi).cwiseMax(0.0);
  return apart.norm();
}

// Splits `parts` (indices into `boxes`) into groups that lie more than
// `gap` apart along some axis; each group is in no such two.
std::vector<std::vector<std::size_t>> far_groups(std::vector<std::size_t> parts, const std::vector<Box>& boxes,
                                                 double gap) {
  std::vector<std::vector<std::size_t>> done;
  std::vector<std::vector<std::size_t>> todo{std::move(parts)};
  while (!todo.empty()) {
    std::vector<std::size_t> group = std::move(todo.back());
    todo.pop_back();
    bool split = false;
    for (int axis = 0; axis < 3 && !split; ++axis) {
      std::sort(group.begin(), group.end(), [&](std::size_t a, std::size_t b) {
        return boxes[a].lo[axis] < boxes[b].lo[axis] || (boxes[a].lo[axis] == boxes[b].lo[axis] && a < b);
      });
      double reach = -INFINITY;
      for (std::size_t k = 0; k + 1 < group.size(); ++k) {
        reach = std::max(reach, boxes[group[k]].hi[axis]);
        if (boxes[group[k + 1]].lo[axis] - reach > gap) {
          todo.emplace_back(group.begin() + static_cast<std::ptrdiff_t>(k + 1), group.end());
          group.resize(k + 1);
          todo.push_back(std::move(group));
          split = true;
          break;
        }
      }
    }
    if (!split) done.push_back(std::move(group));
  }
  return done;
}

// Whether a box is a slab: at most FLOOR_MAX_THINNESS of its narrower
// side thick along some axis.
bool is_slab(const Box& box) {
  const Vec3 size = box.hi - box.lo;
  for (int up = 0; up < 3; ++up) {
    if (size[up] <= FLOOR_MAX_THINNESS * std::min(size[(up + 1) % 3], size[(up + 2) % 3])) return true;
  }
  return false;
}

// The axis a box is thinnest along.
int thin_axis(const Box& box) {
  const Vec3 size = box.hi - box.lo;
  int thin = 0;
  for (int k = 1; k < 3; ++k) {
    if (size[k] < size[thin]) thin = k;
  }
  return thin;
}

// Whether a part's box passes through a slab's: it overlaps the slab along
// both wide sides and reaches into it, through at least half of its
// thickness (a bolt through a plate; a screw lying on it only touches its
// face, even where the slab is a sheet without thickness).
bool passes_through(const Box& part, const Box& slab) {
  const Vec3 size = slab.hi - slab.lo;
  const int thin = thin_axis(slab);
  for (int k = 0; k < 3; ++k) {
    const double overlap = std::min(part.hi[k], slab.hi[k]) - std::max(part.lo[k], slab.lo[k]);
    if (k != thin && !(overlap > 0.0)) return false;
  }
  const double overlap = std::min(part.hi[thin], slab.hi[thin]) - std::max(part.lo[thin], slab.lo[thin]);
  return overlap >= 0.5 * size[thin] && part.lo[thin] < slab.hi[thin] && part.hi[thin] > slab.lo[thin];
}

// Whether `between`'s centre lies strictly between two slabs thin along the
// same axis.
bool lies_between(const Box& between, const Box& a, const Box& b) {
  const int up = thin_axis(a);
  if (thin_axis(b) != up) return false;
  const double centre = 0.5 * (between.lo[up] + between.hi[up]);
  const double ca = 0.5 * (a.lo[up] + a.hi[up]);
  const double cb = 0.5 * (b.lo[up] + b.hi[up]);
  return std::min(ca, cb) < centre && centre < std::max(ca, cb);
}

// Whether a part stands between two parallel slabs over at least half the
// gap between them (a standoff, a post a hair short of the upper deck).
bool stands_between(const Box& part, const Box& a, const Box& b) {
  if (!lies_between(part, a, b)) return false;
  const int up = thin_axis(a);
  const Box& lower = a.hi[up] <= b.hi[up] ? a : b;
  const Box& upper = a.hi[up] <= b.hi[up] ? b : a;
  const double gap = upper.lo[up] - lower.hi[up];
  return gap > 0.0 && part.hi[up] - part.lo[up] >= 0.5 * gap;
}

// Whether two boxes touch or overlap, within a thousandth of the larger's
// diagonal (exports leave hairline gaps between parts that meet).
bool touches(const Box& a, const Box& b) {
  return gap_between(a, b) <= 1e-3 * std::max(a.diagonal(), b.diagonal());
}

// A slab that is a floor (or a ceiling) to the parts of `rest`: the width of
// its narrower wide side, and how many times as wide as the rest it is along
// the wide side where that is least.
struct FloorFit {
  double width = 0.0;
  double ratio = 0.0;
};

// The widest reading of `slab` as a floor to `rest`, about any axis taken as
// up; none where it is no such floor, or `rest` holds nothing. `wide`, the
// rest with the fasteners that hold the robot to the slab, measures how
// wide the robot is; the fasteners may reach into the slab, so only `rest`
// must lie to one side of it.
std::optional<FloorFit> floor_fit(const Box& slab, const Box& rest, const Box& wide) {
  if (!rest.lo.allFinite() || !rest.hi.allFinite()) return std::nullopt;
  const Vec3 size = slab.hi - slab.lo;
  const Vec3 rest_size = wide.hi - wide.lo;
  std::optional<FloorFit> best;
  for (int up = 0; up < 3; ++up) {
    const int a = (up + 1) % 3;
    const int b = (up + 2) % 3;
    if (!(size[up] <= FLOOR_MAX_THINNESS * std::min(size[a], size[b]))) continue;
    const double sink = FLOOR_SINK_FRACTION * (rest.hi[up] - rest.lo[up]);
    const bool above = rest.lo[up] >= slab.hi[up] - sink;
    const bool below = rest.hi[up] <= slab.lo[up] + sink;
    if (!above && !below) continue;
    bool spans = true;
    for (const int k : {a, b}) {
      spans = spans && slab.lo[k] <= wide.lo[k] && slab.hi[k] >= wide.hi[k] &&
              size[k] > FLOOR_WIDTH_FACTOR * rest_size[k];
    }
    if (!spans) continue;
    const double width = std::min(size[a], size[b]);
    if (!best || width > best->width) best = FloorFit{width, std::min(size[a] / rest_size[a], size[b] / rest_size[b])};
  }
  return best;
}

std::optional<FloorFit> floor_fit(const Box& slab, const Box& rest) { return floor_fit(slab, rest, rest); }

}  // namespace

std::vector<AssemblyPart> without_strays(std::vector<AssemblyPart> parts, std::vector<Json>* dropped) {
  if (parts.size() < 2) return parts;
  std::vector<Box> boxes(parts.size());
  std::vector<std::size_t> measured;
  double largest = 0.0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (const std::optional<Box> box = box_of(parts[i])) {
      boxes[i] = *box;
      measured.push_back(i);
      largest = std::max(largest, box->diagonal());
    }
  }
  const double gap = STRAY_GAP_FACTOR * largest;
  if (!(gap > 0.0) || !std::isfinite(gap) || measured.size() < 2) return parts;
  const std::vector<std::vector<std::size_t>> groups = far_groups(std::move(measured), boxes, gap);
  if (groups.size() < 2) return parts;
  // The largest group: the most parts, then the widest box.
  std::vector<Box> group_boxes(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const std::size_t i : groups[g]) group_boxes[g].add(boxes[i]);
  }
  const auto rank = [&](std::size_t g) { return std::pair{groups[g].size(), group_boxes[g].diagonal()}; };
  std::size_t main = 0;
  for (std::size_t g = 1; g < groups.size(); ++g) {
    if (rank(g) > rank(main)) main = g;
  }
  // Another group as large and as wide (within rounding, or a hundredth):
  // no group stands out as the robot, and nothing is left out.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g != main && groups[g].size() == groups[main].size() &&
        group_boxes[g].diagonal() >= 0.99 * group_boxes[main].diagonal()) {
      return parts;
    }
  }
  std::vector<char> stray(parts.size(), 0);
  std::vector<std::string> reason(parts.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g == main) continue;
    const std::string why = "lies " + util::format_general(gap_between(group_boxes[g], group_boxes[main])) +
                            " from the rest, over " + util::format_general(STRAY_GAP_FACTOR) + "x the largest part (" +
                            util::format_general(largest) + ")";
    for (const std::size_t i : groups[g]) {
      stray[i] = 1;
      reason[i] = why;
    }
  }
  std::vector<AssemblyPart> kept;
  kept.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!stray[i]) {
      kept.push_back(std::move(parts[i]));
    } else if (dropped != nullptr) {
      dropped->push_back(Json{{"name", parts[i].mesh.name}, {"reason", reason[i]}, {"cause", "stray"}});
    }
  }
  return kept;
}

std::vector<AssemblyPart> without_floor(std::vector<AssemblyPart> parts, std::vector<Json>* dropped) {
  const std::size_t n = parts.size();
  std::vector<std::optional<Box>> boxes(n);
  // Spare screws and bolts lying about say nothing of how wide the robot
  // is: a dozen spread over the floor around its base made the rest look
  // as wide as the floor, which then stayed and became the root.
  std::vector<char> counted(n, 0);
  std::size_t measured = 0;
  for (std::size_t i = 0; i < n; ++i) {
    boxes[i] = box_of(parts[i]);
    counted[i] = boxes[i] && !parts::is_fastener_name(parts[i].mesh.name);
    measured += counted[i];
  }
  if (measured < 2) return parts;
  std::vector<char> floor(n, 0);
  std::vector<std::pair<std::size_t, double>> found;  // in the order left out, with how many times as wide
  // One slab at a time, the widest first, against every counted part still
  // kept: a floor under a ceiling is judged again once the ceiling is out.
  for (;;) {
    // The box of every part before and after each one, so that the box of
    // all the others costs no pass over them: an assembly of thousands of
    // parts is read in one sweep each way.
    std::vector<Box> before(n + 1), after(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
      before[i + 1] = before[i];
      if (counted[i] && !floor[i]) before[i + 1].add(*boxes[i]);
    }
    for (std::size_t i = n; i-- > 0;) {
      after[i] = after[i + 1];
      if (counted[i] && !floor[i]) after[i].add(*boxes[i]);
    }
    std::optional<std::size_t> widest;
    FloorFit widest_fit;
    for (std::size_t f = 0; f < n; ++f) {
      if (!counted[f] || floor[f]) continue;
      Box rest = before[f];
      rest.add(after[f + 1]);
      auto fit = floor_fit(*boxes[f], rest);
      // Bolts through a mounting plate's corners hold it to the robot: they
      // widen it, where screws lying on a floor's face do not.
      if (fit) {
        Box wide = rest;
        for (std::size_t k = 0; k < n; ++k) {
          if (boxes[k] && !counted[k] && passes_through(*boxes[k], *boxes[f])) wide.add(*boxes[k]);
        }
        fit = floor_fit(*boxes[f], rest, wide);
      }
      if (fit && (!widest || fit->width > widest_fit.width)) {
        widest = f;
        widest_fit = *fit;
      }
    }
    if (!widest) break;
    floor[*widest] = 1;
    found.emplace_back(*widest, widest_fit.ratio);
  }
  // A floor and a ceiling together (a room), or a mat on a floor, each widen
  // the other's rest, so neither stands out alone: the slabs that span the
  // robot's bulk (the parts that are no slab) are judged against every
  // counted part but them, widened by the fasteners that pass through them
  // or stand between them. Two decks a post, a standoff or a wall reaches
  // between are a chassis or a case, no room.
  if (found.empty()) {
    Box bulk;
    for (std::size_t i = 0; i < n; ++i) {
      if (counted[i] && !is_slab(*boxes[i])) bulk.add(*boxes[i]);
    }
    std::vector<std::size_t> spanning;
    for (std::size_t i = 0; i < n; ++i) {
      if (counted[i] && is_slab(*boxes[i]) && floor_fit(*boxes[i], bulk)) spanning.push_back(i);
    }
    std::vector<char> spans(n, 0);
    for (const std::size_t i : spanning) spans[i] = 1;
    // A part that touches two of the slabs and lies between them bridges
    // them; each part is tried against the slabs it touches alone, so a rack
    // of many shelves costs no pass over every pair of them per part.
    bool bridged = false;
    for (std::size_t k = 0; k < n && spanning.size() >= 2 && !bridged; ++k) {
      if (!boxes[k]) continue;
      std::vector<std::size_t> touched;
      for (const std::size_t i : spanning) {
        if (i != k && touches(*boxes[k], *boxes[i])) touched.push_back(i);
      }
      for (std::size_t x = 0; x < touched.size() && !bridged; ++x) {
        for (std::size_t y = x + 1; y < touched.size() && !bridged; ++y) {
          bridged = lies_between(*boxes[k], *boxes[touched[x]], *boxes[touched[y]]);
        }
      }
    }
    // Whether a fastener stands over half the gap between the two slabs
    // nearest it above and below (the nearest pair leaves the least gap).
    const auto stands_in_gap = [&](std::size_t k) {
      for (int up = 0; up < 3; ++up) {
        const double centre = 0.5 * (boxes[k]->lo[up] + boxes[k]->hi[up]);
        std::optional<std::size_t> below, above;
        const auto mid = [&](std::size_t i) { return 0.5 * (boxes[i]->lo[up] + boxes[i]->hi[up]); };
        for (const std::size_t i : spanning) {
          if (thin_axis(*boxes[i]) != up) continue;
          if (mid(i) < centre && (!below || mid(i) > mid(*below))) below = i;
          if (mid(i) > centre && (!above || mid(i) < mid(*above))) above = i;
        }
        if (below && above && stands_between(*boxes[k], *boxes[*below], *boxes[*above])) return true;
      }
      return false;
    };
    if (spanning.size() >= 2 && !bridged) {
      Box rest;
      for (std::size_t i = 0; i < n; ++i) {
        if (counted[i] && !spans[i]) rest.add(*boxes[i]);
      }
      Box wide = rest;
      for (std::size_t k = 0; k < n; ++k) {
        if (!boxes[k] || counted[k]) continue;
        bool holds = stands_in_gap(k);
        for (const std::size_t i : spanning) holds = holds || passes_through(*boxes[k], *boxes[i]);
        if (holds) wide.add(*boxes[k]);
      }
      for (const std::size_t i : spanning) {
        if (const auto fit = floor_fit(*boxes[i], rest, wide)) {
          floor[i] = 1;
          found.emplace_back(i, fit->ratio);
        }
      }
    }
  }
  if (found.empty()) return parts;
  if (dropped != nullptr) {
    for (const auto& [i, ratio] : found) {
      const std::string times =
          std::isfinite(ratio) ? util::format_general(std::round(ratio * 10.0) / 10.0) : std::string("infinitely");
      dropped->push_back(Json{{"name", parts[i].mesh.name},
                              {"reason", "a slab with every other part to one side of it, " + times +
                                             "x as wide as they are: a floor, ground plane or ceiling, no part of "
                                             "the robot"},
                              {"cause", "floor"}});
    }
  }
  std::vector<AssemblyPart> kept;
  kept.reserve(n - found.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!floor[i]) kept.push_back(std::move(parts[i]));
  }
  return kept;
}

}  // namespace vantorel::ingest
