#include "vantorel/features/contact_graph.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>
#include <string>

#include "vantorel/parts/fasteners.h"
#include "vantorel/util/disjoint_sets.h"

namespace vantorel::features {

void Graph::add_edge(int a, int b, const EdgeData& data) {
  if (a == b || !has_node(a) || !has_node(b)) {
    throw std::invalid_argument("cannot add edge " + std::to_string(a) + "-" + std::to_string(b) + " to a graph of " +
                                std::to_string(num_nodes()) + " nodes");
  }
  const auto [it, inserted] = edges_.insert_or_assign(key(a, b), data);
  if (!inserted) return;
  adjacency_[static_cast<std::size_t>(a)].push_back(b);
  adjacency_[static_cast<std::size_t>(b)].push_back(a);
}

void Graph::remove_edge(int a, int b) {
  if (edges_.erase(key(a, b)) == 0) {
    throw std::invalid_argument("no edge " + std::to_string(a) + "-" + std::to_string(b) + " to remove");
  }
  auto drop = [](std::vector<int>& list, int value) { list.erase(std::find(list.begin(), list.end(), value)); };
  drop(adjacency_[static_cast<std::size_t>(a)], b);
  drop(adjacency_[static_cast<std::size_t>(b)], a);
}

namespace {


}  // namespace

namespace {

// Kruskal over the edges in the order `before` gives; stable, so edges it
// holds equal keep ascending pair order.
template <typename Before>
Graph kruskal(const Graph& graph, Before before) {
  std::vector<std::pair<Graph::Key, const EdgeData*>> order;
  order.reserve(graph.num_edges());
  for (const auto& [k, data] : graph.edges()) order.emplace_back(k, &data);
  std::stable_sort(order.begin(), order.end(), [&](const auto& x, const auto& y) { return before(*x.second, *y.second); });
  Graph tree(graph.num_nodes());
  util::DisjointSets<> sets(static_cast<std::size_t>(graph.num_nodes()));
  for (const auto& [k, data] : order) {
    if (sets.unite(k.first, k.second)) tree.add_edge(k.first, k.second, *data);
  }
  return tree;
}

bool stronger(const EdgeData& x, const EdgeData& y) { return x.strength > y.strength; }

}  // namespace

Graph maximum_spanning_tree(const Graph& graph) { return kruskal(graph, stronger); }

Graph tiered_spanning_tree(const Graph& graph) {
  const Graph chosen = kruskal(graph, [](const EdgeData& x, const EdgeData& y) {
    if (x.reading != y.reading) return x.reading < y.reading;
    // The counts alone: their distance terms would let the nearer of two
    // contacts without tight points win over the stronger.
    const long tx = std::lround(x.tight);
    const long ty = std::lround(y.tight);
    if (tx != ty) return tx > ty;
    return x.strength > y.strength;
  });
  // The chosen edges enter strongest first, as the strongest contacts' tree
  // enters its own: the walk away from the root (and what reads the order of
  // siblings, such as which of two coupled parts leads) changes only where
  // the tree does.
  return kruskal(chosen, stronger);
}

namespace {

// Parent and depth of every node of the forest `span`, breadth first from
// `root`, then from each node left unreached in ascending index.
void walk_forest(const Graph& span, int root, std::vector<int>& parent, std::vector<int>& depth) {
  const auto n = static_cast<std::size_t>(span.num_nodes());
  parent.assign(n, -1);
  depth.assign(n, -1);
  std::deque<int> queue;
  auto seed = [&](int s) {
    depth[static_cast<std::size_t>(s)] = 0;
    queue.push_back(s);
    while (!queue.empty()) {
      const int u = queue.front();
      queue.pop_front();
      for (const int v : span.neighbors(u)) {
        if (depth[static_cast<std::size_t>(v)] >= 0) continue;
        depth[static_cast<std::size_t>(v)] = depth[static_cast<std::size_t>(u)] + 1;
        parent[static_cast<std::size_t>(v)] = u;
        queue.push_back(v);
      }
    }
  };
  seed(root);
  for (std::size_t i = 0; i < n; ++i) {
    if (depth[i] < 0) seed(static_cast<int>(i));
  }
}

// Hops from the top of a loop (the tree path between a and b, closed by
// the contact a-b) to the nearer end of each of its contacts, the shorter
// way round.
struct LoopCut {
  int child = -1;   // the tree edge to cut, as its child; -1 for none
  int reach = -1;   // its hops from the loop's top
  int closing = 0;  // the closing contact's hops from the loop's top
};

// The tree edge of the loop closed by a-b farthest from the loop's top
// whose contact reads `reading`; none when a and b lie in different trees.
LoopCut farthest_on_loop(const Graph& graph, const std::vector<int>& parent, const std::vector<int>& depth, int a,
                         int b, ContactReading reading) {
  auto at = [&](int x) { return depth[static_cast<std::size_t>(x)]; };
  int x = a;
  int y = b;
  while (x != y) {
    int& deeper = at(x) >= at(y) ? x : y;
    if (parent[static_cast<std::size_t>(deeper)] < 0) return {};
    deeper = parent[static_cast<std::size_t>(deeper)];
  }
  const int top = at(x);
  LoopCut cut{.closing = std::min(at(a), at(b)) - top};
  for (const auto& [end, other] : {std::pair{a, b}, std::pair{b, a}}) {
    for (int child = end; at(child) > top; child = parent[static_cast<std::size_t>(child)]) {
      const int up = parent[static_cast<std::size_t>(child)];
      if (!graph.has_edge(child, up) || graph.edge(child, up).reading != reading) continue;
      const int reach = std::min(at(child) - 1 - top, (at(other) - top) + 1 + (at(end) - at(child)));
      if (reach > cut.reach) cut = {.child = child, .reach = reach, .closing = cut.closing};
    }
  }
  return cut;
}

}  // namespace

std::optional<Graph> cut_loops_far_from_root(const Graph& graph, const Graph& span, int root) {
  std::optional<Graph> cut;
  std::vector<int> parent;
  std::vector<int> depth;
  walk_forest(span, root, parent, depth);
  // Every trade moves a loop's cut strictly farther from its top; the bound
  // only guards against a cycle of trades between loops.
  std::size_t trades_left = graph.num_edges();
  bool traded = true;
  while (traded && trades_left > 0) {
    traded = false;
    for (const auto& [k, data] : graph.edges()) {
      if ((cut ? *cut : span).has_edge(k.first, k.second)) continue;
      // The bodies of one rigid group close no loop of the mechanism, and a
      // cut moved onto another group's rigid contact would split that group.
      if (data.reading == ContactReading::kRigid) continue;
      const LoopCut loop = farthest_on_loop(graph, parent, depth, k.first, k.second, data.reading);
      if (loop.child < 0 || loop.reach <= loop.closing + 1) continue;
      if (!cut) cut = span;
      cut->remove_edge(loop.child, parent[static_cast<std::size_t>(loop.child)]);
      cut->add_edge(k.first, k.second, data);
      walk_forest(*cut, root, parent, depth);
      traded = true;
      if (--trades_left == 0) break;
    }
  }
  return cut;
}

namespace {

std::string_view part_name(const std::vector<models::AssemblyPart>& parts, int i) {
  return parts.at(static_cast<std::size_t>(i)).mesh.name;
}

struct Move {
  int body;
  int output;
  int horn;
};

// Children of every part reached from `root`, each list in discovery order.
std::vector<std::vector<int>> children_from(const Graph& span, int root) {
  const auto n = static_cast<std::size_t>(span.num_nodes());
  std::vector<std::vector<int>> children(n);
  std::vector<char> reached(n, 0);
  std::deque<int> queue{root};
  reached[static_cast<std::size_t>(root)] = 1;
  while (!queue.empty()) {
    const int u = queue.front();
    queue.pop_front();
    for (const int v : span.neighbors(u)) {
      if (reached[static_cast<std::size_t>(v)]) continue;
      reached[static_cast<std::size_t>(v)] = 1;
      children[static_cast<std::size_t>(u)].push_back(v);
      queue.push_back(v);
    }
  }
  return children;
}

}  // namespace

std::optional<Graph> reparent_servo_children(const Graph& graph, const Graph& span,
                                             const std::vector<models::AssemblyPart>& parts, int root) {
  if (span.num_edges() == 0) return std::nullopt;
  const auto children = children_from(span, root);
  const auto n = static_cast<std::size_t>(span.num_nodes());
  std::vector<char> servo(n, 0);
  for (std::size_t i = 0; i < n; ++i) servo[i] = parts::is_servo_part(part_name(parts, static_cast<int>(i)));

  std::vector<Move> moves;
  std::vector<char> horn_used(n, 0);
  for (std::size_t body = 0; body < n; ++body) {
    if (!servo[body]) continue;
    std::vector<int> horns;
    std::vector<int> outputs;
    for (const int c : children[body]) {
      const auto ci = static_cast<std::size_t>(c);
      if (servo[ci] && children[ci].empty()) horns.push_back(c);
      if (!servo[ci]) outputs.push_back(c);
    }
    if (horns.empty() || outputs.empty()) continue;
    for (const int out : outputs) {
      for (const int horn : horns) {
        if (horn_used[static_cast<std::size_t>(horn)] || !graph.has_edge(horn, out)) continue;
        moves.push_back({static_cast<int>(body), out, horn});
        horn_used[static_cast<std::size_t>(horn)] = 1;
        break;
      }
    }
  }
  if (moves.empty()) return std::nullopt;
  Graph moved = span;
  for (const auto& m : moves) {
    moved.remove_edge(m.body, m.output);
    moved.add_edge(m.horn, m.output);
  }
  return moved;
}

}  // namespace vantorel::features
