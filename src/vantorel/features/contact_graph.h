#pragma once
// The undirected graphs of the contact stage: the contact graph over part
// indices and its maximum spanning tree. Both keep, for every node, its
// neighbours in the order their edges were added, because the tree's
// breadth-first orientation (and with it every parent choice) follows that
// order. Edges are stored by their (lower, higher) index pair, so walking
// them visits pairs in the order the contact stage examines them.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::features {

// How a contact reads for the tree, surest first: two bodies of one rigid
// group (rigid_groups.h: they move together, whatever their surfaces), a
// joint-bearing surface (a lower pair the parts turn or slide on), a seat
// (parts bolted or resting flush, no free motion), or an incidental touch (a
// point, edge or patch with no lower pair: limbs meeting at rest). Unread
// contacts count as seats.
enum class ContactReading { kRigid = -1, kJoint = 0, kSeat = 1, kTouch = 2 };

// What shows two bodies of a rigid contact pinned together (rigid_groups.h,
// rigid_shell.h).
enum class RigidEvidence : std::uint8_t { kNone = 0, kSeam = 1, kNearSeam = 2, kShell = 3 };

// What a contact carries: the measured surface distance (metres), the
// strength (contact count minus 1e-6 x distance), the interface point, its
// reading and its tight count (points within the tight band, minus 1e-6 x
// distance), and for a rigid contact its evidence. Edges added by servo
// re-parenting carry none of it (all zero).
struct EdgeData {
  double weight = 0.0;
  double strength = 0.0;
  models::Vec3 interface_xyz = models::Vec3::Zero();
  ContactReading reading = ContactReading::kSeat;
  double tight = 0.0;
  RigidEvidence rigid = RigidEvidence::kNone;  // set with the kRigid reading
};

class Graph {
 public:
  using Key = std::pair<int, int>;  // (lower index, higher index)

  explicit Graph(int num_nodes = 0) : adjacency_(static_cast<std::size_t>(num_nodes)) {}

  int num_nodes() const { return static_cast<int>(adjacency_.size()); }
  std::size_t num_edges() const { return edges_.size(); }
  bool has_node(int u) const { return u >= 0 && u < num_nodes(); }
  bool has_edge(int a, int b) const { return edges_.count(key(a, b)) != 0; }

  // Adds the edge a-b (a != b, both nodes) at the end of both neighbour
  // lists; an existing edge only gets its data replaced, as in networkx.
  void add_edge(int a, int b, const EdgeData& data = {});
  void remove_edge(int a, int b);

  // Neighbours of `u` in the order their edges were added.
  const std::vector<int>& neighbors(int u) const { return adjacency_.at(static_cast<std::size_t>(u)); }
  // Data of an existing edge; throws std::out_of_range otherwise.
  const EdgeData& edge(int a, int b) const { return edges_.at(key(a, b)); }
  EdgeData& edge(int a, int b) { return edges_.at(key(a, b)); }
  // Every edge by ascending (lower, higher) pair.
  const std::map<Key, EdgeData>& edges() const { return edges_; }

  static Key key(int a, int b) { return a < b ? Key{a, b} : Key{b, a}; }

 private:
  std::vector<std::vector<int>> adjacency_;
  std::map<Key, EdgeData> edges_;
};

// Maximum spanning forest by `strength` (Kruskal): edges by decreasing
// strength, equal strengths in ascending pair order; an edge enters when its
// ends are not yet connected. Every node of `graph` is a node of the result,
// and each node's neighbours stand in the order their edges entered.
Graph maximum_spanning_tree(const Graph& graph);

// The spanning forest that takes rigid contacts first (so each rigid group
// hangs together through its own), then joint-bearing ones, seats and
// touches, each tier by decreasing tight count, then strength (equal
// ones in ascending pair order), so a part hangs from a touch only where no
// joint or seat reaches it, and from the neighbour whose surface it shares
// most rather than the one it faces most. The chosen edges enter strongest
// first (equal ones in ascending pair order), as maximum_spanning_tree's do,
// so siblings stand in the same order wherever the two trees agree.
Graph tiered_spanning_tree(const Graph& graph);

// Where a contact closes a loop of the tree, the loop is cut at its contact
// farthest from the loop's top (where its two branches meet, counted the
// shorter way round) among those of the closing contact's own reading: a
// leg whose two links meet at the foot hangs both from the body, closed at
// the foot, as a linkage is described, rather than one link hung from the
// other's tip. A cut moves only where that puts it at least two contacts
// farther from the top, so a triangle of touches keeps its chain. Only
// contacts of one reading trade places, so the tree keeps as many
// joint-bearing contacts and seats as before; a rigid contact closes no loop
// that is cut elsewhere. Returns the changed copy of
// `span` (each new edge appended after its ends' neighbours), or nullopt
// when no loop is cut elsewhere.
std::optional<Graph> cut_loops_far_from_root(const Graph& graph, const Graph& span, int root);

// Moves each non-servo child of a servo-named part onto an idle horn of the
// same part (a servo-named leaf child) that it touches in `graph`, so the
// horn-to-link edge reads as the servo's output joint. Returns the changed
// copy of `span`, or nullopt when nothing moves (keep using `span`); a moved
// child's edge is appended after the horn's other neighbours. Neither input
// changes.
std::optional<Graph> reparent_servo_children(const Graph& graph, const Graph& span,
                              const std::vector<models::AssemblyPart>& parts, int root);

}  // namespace vantorel::features
