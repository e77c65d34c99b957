#include "vantorel/ingest/strays.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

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
  std::vector<std::optional<Box>> boxes(parts.size());
  std::size_t measured = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    boxes[i] = box_of(parts[i]);
    if (boxes[i]) ++measured;
  }
  if (measured < 2) return parts;
  // The box of every part before and after each one, so that the box of
  // all the others costs no pass over them: an assembly of thousands of
  // parts is read in one sweep each way.
  std::vector<Box> before(parts.size() + 1), after(parts.size() + 1);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    before[i + 1] = before[i];
    if (boxes[i]) before[i + 1].add(*boxes[i]);
  }
  for (std::size_t i = parts.size(); i-- > 0;) {
    after[i] = after[i + 1];
    if (boxes[i]) after[i].add(*boxes[i]);
  }
  std::optional<std::size_t> floor;
  double floor_width = 0.0;
  double floor_ratio = 0.0;
  for (std::size_t f = 0; f < parts.size(); ++f) {
    if (!boxes[f]) continue;
    Box rest = before[f];
    rest.add(after[f + 1]);
    const Vec3 size = boxes[f]->hi - boxes[f]->lo;
    const Vec3 rest_size = rest.hi - rest.lo;
    for (int up = 0; up < 3; ++up) {
      const int a = (up + 1) % 3;
      const int b = (up + 2) % 3;
      if (!(size[up] <= FLOOR_MAX_THINNESS * std::min(size[a], size[b]))) continue;
      const double sink = FLOOR_SINK_FRACTION * rest_size[up];
      const bool above = rest.lo[up] >= boxes[f]->hi[up] - sink;
      const bool below = rest.hi[up] <= boxes[f]->lo[up] + sink;
      if (!above && !below) continue;
      bool spans = true;
      for (const int k : {a, b}) {
        spans = spans && boxes[f]->lo[k] <= rest.lo[k] && boxes[f]->hi[k] >= rest.hi[k] &&
                size[k] > FLOOR_WIDTH_FACTOR * rest_size[k];
      }
      if (!spans) continue;
      const double width = std::min(size[a], size[b]);
      if (!floor || width > floor_width) {
        floor = f;
        floor_width = width;
        floor_ratio = std::min(size[a] / rest_size[a], size[b] / rest_size[b]);
      }
    }
  }
  if (!floor) return parts;
  if (dropped != nullptr) {
    const std::string ratio = std::isfinite(floor_ratio) ? util::format_general(std::round(floor_ratio * 10.0) / 10.0)
                                                         : std::string("infinitely");
    dropped->push_back(Json{{"name", parts[*floor].mesh.name},
                            {"reason", "a slab with every other part to one side of it, " + ratio +
                                           "x as wide as they are: a floor, ground plane or ceiling, no part of the "
                                           "robot"},
                            {"cause", "floor"}});
  }
  parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(*floor));
  return parts;
}

}  // namespace vantorel::ingest
