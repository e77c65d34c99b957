#include "vantorel/features/contact_tree.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <numeric>
#include <set>
#include <tuple>
#include <utility>
#include <stdexcept>

#include "vantorel/features/rigid_groups.h"
#include "vantorel/features/root_choice_groups.h"
#include "vantorel/util/parallel.h"

namespace vantorel::features {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

void to_json(Json& j, const ContactEdge& v) {
  j = Json::object();
  j["parent_index"] = v.parent_index;
  j["child_index"] = v.child_index;
  j["interface_xyz"] = Json::array({v.interface_xyz.x(), v.interface_xyz.y(), v.interface_xyz.z()});
  j["distance"] = v.distance;
}

void from_json(const Json& j, ContactEdge& v) {
  v.parent_index = j.at("parent_index").get<int>();
  v.child_index = j.at("child_index").get<int>();
  const auto& xyz = j.at("interface_xyz");
  v.interface_xyz = models::Vec3(xyz.at(0).get<double>(), xyz.at(1).get<double>(), xyz.at(2).get<double>());
  // JSON has no infinity: an orphan's distance is written as null.
  const auto& distance = j.at("distance");
  v.distance = distance.is_null() ? kInf : distance.get<double>();
}

namespace {

// The box gap of two parts, then the distance of their centroids: what
// joins two groups of parts that touch nothing of each other.
std::pair<double, double> apartness(const PartShape& a, const PartShape& b) {
  const models::Vec3 sep = (a.box_min.cwiseMax(b.box_min) - a.box_max.cwiseMin(b.box_max)).cwiseMax(0.0);
  return {sep.norm(), (a.centroid - b.centroid).norm()};
}

// Component label of every node of `g`, labels in order of their lowest node.
std::vector<int> component_labels(const Graph& g) {
  std::vector<int> label(static_cast<std::size_t>(g.num_nodes()), -1);
  int next = 0;
  for (int start = 0; start < g.num_nodes(); ++start) {
    if (label[static_cast<std::size_t>(start)] >= 0) continue;
    std::deque<int> queue{start};
    label[static_cast<std::size_t>(start)] = next;
    while (!queue.empty()) {
      const int u = queue.front();
      queue.pop_front();
      for (const int v : g.neighbors(u)) {
        if (label[static_cast<std::size_t>(v)] >= 0) continue;
        label[static_cast<std::size_t>(v)] = next;
        queue.push_back(v);
      }
    }
    ++next;
  }
  return label;
}

}  // namespace

namespace {

using JoinKey = std::tuple<double, double, int, int>;

// The key of joining parts i and j: box gap, centroid distance, lower part,
// higher part. The same whichever of the two is named first.
JoinKey join_key(const std::vector<PartShape>& shapes, int i, int j) {
  const int lo = std::min(i, j);
  const int hi = std::max(i, j);
  const auto [gap, centres] = apartness(shapes[static_cast<std::size_t>(lo)], shapes[static_cast<std::size_t>(hi)]);
  return {gap, centres, lo, hi};
}

bool all_finite(const std::vector<PartShape>& shapes) {
  return std::all_of(shapes.begin(), shapes.end(), [](const PartShape& s) {
    return s.centroid.allFinite() && s.box_min.allFinite() && s.box_max.allFinite();
  });
}

// The axis the sweep prunes best along: where the parts' low bounds spread
// furthest beyond the longest box, since the backward bound gives up the
// longest box's length. Parts stacked into a tower sweep along its height,
// and one plate under the rest does not spoil the axes it is flat in. Any
// axis gives the same joins.
int sweep_axis(const std::vector<PartShape>& shapes) {
  int axis = 0;
  double best = -std::numeric_limits<double>::infinity();
  for (int k = 0; k < 3; ++k) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    double widest = 0.0;
    for (const auto& s : shapes) {
      lo = std::min(lo, s.box_min(k));
      hi = std::max(hi, s.box_min(k));
      widest = std::max(widest, s.box_max(k) - s.box_min(k));
    }
    const double reach = (hi - lo) - widest;
    if (reach > best) {
      best = reach;
      axis = k;
    }
  }
  return axis;
}

// Lowers `slot` to `value` unless it already holds less.
void lower_to(std::atomic<double>& slot, double value) {
  double seen = slot.load(std::memory_order_relaxed);
  while (value < seen && !slot.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// Each group's least join key over every pair with one part in it and one
// outside, found by a sweep along one axis from each part: a pair whose gap
// along it alone exceeds a box gap the group already has cannot be its
// least, and parts sorted by their boxes' low bound on it bound how far that
// gap can fall short.
// Finite shapes only: then the keys are totally ordered and each group's
// least is one pair, whichever part or thread finds it first.
std::vector<std::optional<JoinKey>> least_joins_swept(const std::vector<PartShape>& shapes,
                                                      const std::vector<int>& label, int groups,
                                                      const std::vector<int>& by_low, int axis, double widest) {
  const auto n = by_low.size();
  std::vector<std::atomic<double>> group_gap(static_cast<std::size_t>(groups));
  for (auto& g : group_gap) g.store(std::numeric_limits<double>::infinity(), std::memory_order_relaxed);
  std::vector<std::optional<JoinKey>> part_best(n);
  // A bound clears a gap only by more than rounding could hide: the gap
  // itself is a rounded norm and the backward bound a rounded difference.
  const auto beyond = [](double bound, double gap, double scale) {
    return bound - 1e-12 * scale > gap * (1.0 + 1e-12) + 1e-100;
  };
  constexpr std::size_t kChunk = 64;
  util::parallel_for((n + kChunk - 1) / kChunk, [&](std::size_t chunk) {
    const std::size_t stop = std::min(n, (chunk + 1) * kChunk);
    for (std::size_t p = chunk * kChunk; p < stop; ++p) {
      const int i = by_low[p];
      const auto& a = shapes[static_cast<std::size_t>(i)];
      const int gi = label[static_cast<std::size_t>(i)];
      std::atomic<double>& bound = group_gap[static_cast<std::size_t>(gi)];
      std::optional<JoinKey>& best = part_best[static_cast<std::size_t>(i)];
      const auto offer = [&](int j) {
        if (label[static_cast<std::size_t>(j)] == gi) return;
        const JoinKey key = join_key(shapes, i, j);
        if (!best || key < *best) {
          best = key;
          lower_to(bound, std::get<0>(key));
        }
      };
      // Forward: the other box starts at or past this one's start, so its
      // gap along the axis is at least its start less this box's end,
      // rising along.
      for (std::size_t q = p + 1; q < n; ++q) {
        const int j = by_low[q];
        const auto& b = shapes[static_cast<std::size_t>(j)];
        const double lead = b.box_min(axis) - a.box_max(axis);
        if (beyond(lead, bound.load(std::memory_order_relaxed), std::abs(b.box_min(axis)) + std::abs(a.box_max(axis)))) {
          break;
        }
        offer(j);
      }
      // Backward: the other box starts at or before this one and is at most
      // `widest` long along the axis.
      for (std::size_t q = p; q-- > 0;) {
        const int j = by_low[q];
        const auto& b = shapes[static_cast<std::size_t>(j)];
        const double lag = (a.box_min(axis) - b.box_min(axis)) - widest;
        if (beyond(lag, bound.load(std::memory_order_relaxed),
                   std::abs(a.box_min(axis)) + std::abs(b.box_min(axis)) + widest)) {
          break;
        }
        offer(j);
      }
    }
  });
  std::vector<std::optional<JoinKey>> best(static_cast<std::size_t>(groups));
  for (std::size_t i = 0; i < n; ++i) {
    const auto& key = part_best[i];
    if (!key) continue;
    auto& slot = best[static_cast<std::size_t>(label[i])];
    if (!slot || *key < *slot) slot = key;
  }
  return best;
}

}  // namespace

std::vector<std::optional<std::tuple<double, double, int, int>>> least_joins_exhaustive(
    const std::vector<PartShape>& shapes, const std::vector<int>& label, int groups) {
  std::vector<std::optional<JoinKey>> best(static_cast<std::size_t>(groups));
  const int n = static_cast<int>(label.size());
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      const int gi = label[static_cast<std::size_t>(i)];
      const int gj = label[static_cast<std::size_t>(j)];
      if (gi == gj) continue;
      const JoinKey key = join_key(shapes, i, j);
      for (const int g : {gi, gj}) {
        auto& slot = best[static_cast<std::size_t>(g)];
        if (!slot || key < *slot) slot = key;
      }
    }
  }
  return best;
}

void join_groups(Graph& span, const std::vector<PartShape>& shapes) {
  // Boruvka: every round each group takes its nearest other group (box gap,
  // then centroid distance, then the lower pair), so the joins are those of
  // the spanning tree of least gaps between groups, whatever the part order.
  // A coordinate that is not finite leaves the keys without a total order,
  // where only the exhaustive scan in pair order says which key wins.
  const bool swept = all_finite(shapes);
  std::vector<int> by_low;
  int axis = 0;
  double widest = 0.0;
  if (swept) {
    axis = sweep_axis(shapes);
    by_low.resize(shapes.size());
    std::iota(by_low.begin(), by_low.end(), 0);
    std::sort(by_low.begin(), by_low.end(), [&](int a, int b) {
      const double la = shapes[static_cast<std::size_t>(a)].box_min(axis);
      const double lb = shapes[static_cast<std::size_t>(b)].box_min(axis);
      return la < lb || (la == lb && a < b);
    });
    for (const auto& s : shapes) widest = std::max(widest, s.box_max(axis) - s.box_min(axis));
  }
  for (;;) {
    const std::vector<int> label = component_labels(span);
    const int groups = label.empty() ? 0 : *std::max_element(label.begin(), label.end()) + 1;
    if (groups <= 1) return;
    const std::vector<std::optional<JoinKey>> best = swept ? least_joins_swept(shapes, label, groups, by_low, axis, widest)
                                                           : least_joins_exhaustive(shapes, label, groups);
    // Two groups may choose the same join, or earlier joins of the round may
    // already connect them: the groups joined so far are merged as they go.
    std::vector<int> merged(static_cast<std::size_t>(groups));
    std::iota(merged.begin(), merged.end(), 0);
    auto top = [&](int g) {
      while (merged[static_cast<std::size_t>(g)] != g) g = merged[static_cast<std::size_t>(g)];
      return g;
    };
    for (const auto& join : best) {
      const int i = std::get<2>(*join);
      const int j = std::get<3>(*join);
      const int gi = top(label[static_cast<std::size_t>(i)]);
      const int gj = top(label[static_cast<std::size_t>(j)]);
      if (gi == gj) continue;
      merged[static_cast<std::size_t>(std::max(gi, gj))] = std::min(gi, gj);
      span.add_edge(i, j);
    }
  }
}

std::vector<ContactEdge> orient_tree(const Graph& graph, const Graph& tree, const std::vector<PartShape>& shapes,
                                     int root) {
  const auto n = static_cast<std::size_t>(graph.num_nodes());
  std::vector<ContactEdge> edges;
  edges.reserve(n - 1);
  std::vector<char> visited(n, 0);
  visited[static_cast<std::size_t>(root)] = 1;
  std::deque<int> queue{root};
  while (!queue.empty()) {
    const int parent = queue.front();
    queue.pop_front();
    for (const int child : tree.neighbors(parent)) {
      const auto c = static_cast<std::size_t>(child);
      if (visited[c]) continue;
      visited[c] = 1;
      if (graph.has_edge(parent, child)) {
        const EdgeData& contact = graph.edge(parent, child);
        edges.push_back({parent, child, contact.interface_xyz, contact.weight});
      } else {
        edges.push_back({parent, child, shapes[c].centroid, kInf});
      }
      queue.push_back(child);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (visited[i]) continue;
    visited[i] = 1;
    edges.push_back({root, static_cast<int>(i), shapes[i].centroid, kInf});
  }
  return edges;
}

namespace {

// Depth of every part along the parent links of `edges` below `root`. A
// walk is bounded by the part count, so links that never reach the root end
// it instead of looping.
std::vector<int> depths_from_parents(const std::vector<ContactEdge>& edges, int root, std::size_t part_count) {
  std::vector<int> parent(part_count, -1);
  for (const auto& e : edges) parent[static_cast<std::size_t>(e.child_index)] = e.parent_index;
  std::vector<int> depth(part_count, -1);
  depth[static_cast<std::size_t>(root)] = 0;
  std::vector<int> chain;
  for (std::size_t i = 0; i < part_count; ++i) {
    int node = static_cast<int>(i);
    while (depth[static_cast<std::size_t>(node)] < 0 && parent[static_cast<std::size_t>(node)] >= 0 &&
           chain.size() < part_count) {
      chain.push_back(node);
      node = parent[static_cast<std::size_t>(node)];
    }
    int& top = depth[static_cast<std::size_t>(node)];
    if (top < 0) top = 0;
    int d = top;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (*it != node) depth[static_cast<std::size_t>(*it)] = ++d;
    }
    chain.clear();
  }
  return depth;
}

}  // namespace

std::vector<ContactEdge> orient_loops(const std::vector<ContactEdge>& contacts,
                                      const std::vector<ContactEdge>& tree_edges, int root, std::size_t part_count) {
  const std::vector<int> depth = depths_from_parents(tree_edges, root, part_count);
  std::set<std::pair<int, int>> tree_pairs;
  for (const auto& e : tree_edges) {
    tree_pairs.emplace(std::min(e.parent_index, e.child_index), std::max(e.parent_index, e.child_index));
  }
  std::vector<ContactEdge> out;
  out.reserve(contacts.size());
  for (const auto& e : contacts) {
    const int a = std::min(e.parent_index, e.child_index);
    const int b = std::max(e.parent_index, e.child_index);
    if (tree_pairs.count({a, b}) != 0) continue;
    const bool a_first = depth[static_cast<std::size_t>(a)] <= depth[static_cast<std::size_t>(b)];
    ContactEdge oriented = e;
    oriented.parent_index = a_first ? a : b;
    oriented.child_index = a_first ? b : a;
    out.push_back(oriented);
  }
  return out;
}

ContactTree tree_from_contacts(const std::vector<models::AssemblyPart>& parts, const std::vector<PartShape>& shapes,
                               const Graph& graph, bool return_loops, const WheelTest& is_wheelish) {
  if (graph.num_nodes() != static_cast<int>(parts.size()) || shapes.size() != parts.size()) {
    throw std::invalid_argument("contact tree: " + std::to_string(parts.size()) + " parts, " +
                                std::to_string(shapes.size()) + " shapes and a graph of " +
                                std::to_string(graph.num_nodes()) + " nodes");
  }
  ContactTree result;
  if (parts.size() < 2) {
    if (return_loops) result.loops.emplace();
    return result;
  }
  // Without any contact the edgeless graph stands in for the tree.
  Graph span = graph.num_edges() > 0 ? tiered_spanning_tree(graph) : Graph(graph.num_nodes());
  join_groups(span, shapes);
  // A part's degree in the tree, not among all its touches, makes it a hub:
  // a folded arm's third link touches four others at rest but continues
  // one chain. Bodies that move together are weighed as the link they make.
  const std::vector<int> groups = rigid_group_labels(graph);
  result.root = choose_root_over_groups(parts, shapes, span, groups, is_wheelish);
  const std::optional<Graph> cut = cut_loops_far_from_root(graph, span, result.root);
  const Graph& tree = cut ? *cut : span;
  const std::optional<Graph> moved = reparent_servo_children(graph, tree, parts, result.root);
  result.edges = orient_tree(graph, moved ? *moved : tree, shapes, result.root);
  if (return_loops) {
    std::vector<ContactEdge> contacts;
    contacts.reserve(graph.edges().size());
    for (const auto& [key, data] : graph.edges()) contacts.push_back({key.first, key.second, data.interface_xyz, data.weight});
    result.loops = orient_loops(contacts, result.edges, result.root, parts.size());
  }
  for (const auto& [key, data] : graph.edges()) {
    if (data.reading == ContactReading::kRigid) result.rigid.emplace(key, data.rigid);
  }
  if (!result.rigid.empty()) result.groups = groups;
  return result;
}

}  // namespace vantorel::features
