#include "vantorel/features/contact_tree.h"

#include <deque>
#include <stdexcept>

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

// Breadth-first from the root over `tree`; every edge's distance and
// interface come from the contact graph. Unreached parts hang on the root.
std::vector<ContactEdge> orient(const Graph& graph, const Graph& tree, const std::vector<PartShape>& shapes,
                                int root, std::vector<int>& depth) {
  const auto n = static_cast<std::size_t>(graph.num_nodes());
  std::vector<ContactEdge> edges;
  edges.reserve(n - 1);
  std::vector<char> visited(n, 0);
  depth.assign(n, 0);
  visited[static_cast<std::size_t>(root)] = 1;
  std::deque<int> queue{root};
  while (!queue.empty()) {
    const int parent = queue.front();
    queue.pop_front();
    for (const int child : tree.neighbors(parent)) {
      const auto c = static_cast<std::size_t>(child);
      if (visited[c]) continue;
      visited[c] = 1;
      depth[c] = depth[static_cast<std::size_t>(parent)] + 1;
      const EdgeData& contact = graph.edge(parent, child);
      edges.push_back({parent, child, contact.interface_xyz, contact.weight});
      queue.push_back(child);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (visited[i]) continue;
    visited[i] = 1;
    depth[i] = 1;
    edges.push_back({root, static_cast<int>(i), shapes[i].centroid, kInf});
  }
  return edges;
}

std::vector<ContactEdge> loop_contacts(const Graph& graph, const std::vector<ContactEdge>& edges,
                                       const std::vector<int>& depth) {
  Graph in_tree(graph.num_nodes());
  for (const auto& e : edges) in_tree.add_edge(e.parent_index, e.child_index);
  std::vector<ContactEdge> loops;
  for (const auto& [key, data] : graph.edges()) {
    const auto [a, b] = key;
    if (in_tree.has_edge(a, b)) continue;
    const bool a_first = depth[static_cast<std::size_t>(a)] <= depth[static_cast<std::size_t>(b)];
    loops.push_back({a_first ? a : b, a_first ? b : a, data.interface_xyz, data.weight});
  }
  return loops;
}

}  // namespace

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
  const Graph span = graph.num_edges() > 0 ? maximum_spanning_tree(graph) : Graph(graph.num_nodes());
  RootChooser chooser(parts, shapes, &span, &graph, is_wheelish);
  result.root = chooser.choose_root();
  const std::optional<Graph> moved = reparent_servo_children(graph, span, parts, result.root);
  std::vector<int> depth;
  result.edges = orient(graph, moved ? *moved : span, shapes, result.root, depth);
  if (return_loops) result.loops = loop_contacts(graph, result.edges, depth);
  return result;
}

}  // namespace vantorel::features
