#pragma once
// From a measured contact graph to the rooted kinematic tree: the spanning
// tree of joint-bearing contacts first, then seats, then incidental touches
// (strongest first in each; without readings, the strongest contacts'
// tree), root choice, each loop cut where it lies farthest from the root
// (a linkage closes at its foot), servo outputs moved onto their horns,
// breadth-first orientation away from the root, parts without a reachable
// contact hung on the root, and the loop-closing contacts.

#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "vantorel/features/contact_graph.h"
#include "vantorel/features/root_choice.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::features {

// One parent-to-child contact of the derived tree; loop-closing contacts use
// the same record. `distance` is +infinity for a part hung on the root
// without contact (an orphan), whose `interface_xyz` is then the centroid of
// its own mesh.
struct ContactEdge {
  int parent_index;
  int child_index;
  models::Vec3 interface_xyz;
  double distance;
  bool operator==(const ContactEdge&) const = default;

  bool is_orphan() const { return distance == std::numeric_limits<double>::infinity(); }
};

void to_json(Json& j, const ContactEdge& v);
void from_json(const Json& j, ContactEdge& v);

struct ContactTree {
  int root = 0;
  // n - 1 edges: the breadth-first edges in discovery order, then the orphan
  // edges of unreached parts in ascending index.
  std::vector<ContactEdge> edges;
  // The contacts that no tree edge covers, in ascending pair order, each
  // oriented from the shallower part (the lower index at equal depth); set
  // only when asked for.
  std::optional<std::vector<ContactEdge>> loops;
  // The rigid group of each part (rigid_groups.h), labels from 0 in order of
  // their lowest part; empty when no contact is rigid.
  std::vector<int> groups = {};
  // The evidence of every rigid contact, by (lower, higher) part.
  std::map<std::pair<int, int>, RigidEvidence> rigid = {};

  // Whether parts `a` and `b` belong to one rigid group.
  bool same_group(int a, int b) const {
    return !groups.empty() && groups.at(static_cast<std::size_t>(a)) == groups.at(static_cast<std::size_t>(b));
  }
};

// The contacts among `contacts` that no edge of `tree_edges` covers (in
// either orientation), in list order, each turned to hang from its shallower
// part (the lower index at equal depth); their other fields are kept. Depths
// follow the parent links of `tree_edges` from `root` (0), whatever order the
// edges are listed in; a part the links do not reach counts as a root.
// Indices must lie in [0, part_count).
std::vector<ContactEdge> orient_loops(const std::vector<ContactEdge>& contacts,
                                      const std::vector<ContactEdge>& tree_edges, int root, std::size_t part_count);

// Joins the groups of `span` that touch nothing of each other into one tree,
// each group hung by the pair of parts of least box gap (then centroid
// distance) between it and the nearest other group: a leg whose hip sits a
// gap off the trunk hangs from the trunk, not from whatever part is the
// root. The joins carry no contact data.
void join_groups(Graph& span, const std::vector<PartShape>& shapes);

// Each group's least join key (box gap, centroid distance, lower part, higher
// part) over every pair with one part in it and one outside, by the scan of
// all pairs in index order: what join_groups takes where a coordinate is not
// finite, and the reference for its sweep. `label` gives each part's group
// in [0, groups).
std::vector<std::optional<std::tuple<double, double, int, int>>> least_joins_exhaustive(
    const std::vector<PartShape>& shapes, const std::vector<int>& label, int groups);

// The edges of `tree` (a spanning tree or forest of `graph`'s nodes, plus
// joins that `graph` lacks) breadth first from `root`, each parent's
// neighbours in the tree's order: a contact's distance and interface from
// `graph`, a join hung without contact (its child's centroid, distance
// +infinity), and every part the walk does not reach hung so on the root,
// in ascending index.
std::vector<ContactEdge> orient_tree(const Graph& graph, const Graph& tree, const std::vector<PartShape>& shapes,
                                     int root);

// Builds the tree over `graph` (nodes 0..n-1, n = parts.size() >= 2), its
// rigid contacts first: each rigid group hangs together through them.
// `shapes` gives root choice its box volumes and centroids and the orphan
// edges their interface points.
ContactTree tree_from_contacts(const std::vector<models::AssemblyPart>& parts, const std::vector<PartShape>& shapes,
                               const Graph& graph, bool return_loops, const WheelTest& is_wheelish);

}  // namespace vantorel::features
