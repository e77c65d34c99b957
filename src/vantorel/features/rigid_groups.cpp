#include "vantorel/features/rigid_groups.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <tuple>
#include <unordered_map>

#include <Eigen/Geometry>

#include "vantorel/features/contact.h"
#include "vantorel/features/rigid_shell.h"
#include "vantorel/util/parallel.h"

namespace vantorel::features {
namespace {

using Bits = std::array<std::uint64_t, 3>;

// A coordinate's bits, with -0 read as 0 so that the two compare alike.
std::uint64_t coordinate_bits(double x) { return std::bit_cast<std::uint64_t>(x == 0.0 ? 0.0 : x); }

// One vertex position of one body.
struct Entry {
  std::uint64_t hash;
  Bits bits;
  int body;
  std::int32_t row;
};

bool same_position(const Entry& x, const Entry& y) { return x.hash == y.hash && x.bits == y.bits; }

// The distinct vertex positions of `mesh` that lie on an open edge (an edge
// one face uses, vertices told apart by position, so the copies a reader
// makes for normals or texture seams do not open the surface), sorted. A
// mesh split in pieces leaves each piece open along the cut; two closed
// bodies that meet at a joint share no open edge.
std::vector<Entry> open_edge_positions(const mesh::MeshRef& m, int body) {
  const auto& v = m.vertices;
  std::vector<Entry> all;
  all.reserve(static_cast<std::size_t>(v.rows()));
  for (Eigen::Index r = 0; r < v.rows(); ++r) {
    const Bits bits{coordinate_bits(v(r, 0)), coordinate_bits(v(r, 1)), coordinate_bits(v(r, 2))};
    all.push_back({mesh::words_fingerprint(bits.data(), bits.size(), 0), bits, body, static_cast<std::int32_t>(r)});
  }
  std::sort(all.begin(), all.end(),
            [](const Entry& x, const Entry& y) { return std::tie(x.hash, x.bits) < std::tie(y.hash, y.bits); });
  // Each row's position number, in sorted order.
  std::vector<std::uint32_t> id(all.size());
  std::vector<std::size_t> first_of;
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (k == 0 || !same_position(all[k - 1], all[k])) first_of.push_back(k);
    id[static_cast<std::size_t>(all[k].row)] = static_cast<std::uint32_t>(first_of.size() - 1);
  }
  std::vector<std::uint64_t> edges;
  edges.reserve(static_cast<std::size_t>(m.faces.rows()) * 3);
  for (Eigen::Index f = 0; f < m.faces.rows(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const std::uint64_t a = id[static_cast<std::size_t>(m.faces(f, k))];
      const std::uint64_t b = id[static_cast<std::size_t>(m.faces(f, (k + 1) % 3))];
      if (a != b) edges.push_back(std::min(a, b) << 32 | std::max(a, b));
    }
  }
  std::sort(edges.begin(), edges.end());
  std::vector<char> open(first_of.size(), 0);
  for (std::size_t at = 0; at < edges.size();) {
    std::size_t end = at + 1;
    while (end < edges.size() && edges[end] == edges[at]) ++end;
    if (end - at == 1) {
      open[edges[at] >> 32] = 1;
      open[edges[at] & 0xffffffffULL] = 1;
    }
    at = end;
  }
  // A position that is not finite joins no seam.
  std::vector<Entry> out;
  for (std::size_t p = 0; p < first_of.size(); ++p) {
    if (open[p] && v.row(all[first_of[p]].row).allFinite()) out.push_back(all[first_of[p]]);
  }
  return out;
}

// What a pair of bodies has shared so far: two distinct points define the
// line the next ones are tested against. `slack` is how far apart positions taken as one may
// lie: the line needs two points farther apart than it, and a third off it
// by more.
struct Tracker {
  SharedVertices shared;
  double slack = 0.0;
  int points = 0;
  models::Vec3 first = models::Vec3::Zero();
  models::Vec3 second = models::Vec3::Zero();

  void add(const models::Vec3& p) {
    ++shared.count;
    if (points == 0) {
      first = p;
      points = 1;
    } else if (points == 1) {
      if ((p - first).norm() <= slack) return;
      second = p;
      points = 2;
    } else if (!shared.off_line) {
      const models::Vec3 d = second - first;
      const double len = d.norm();
      // Positions that differ in their bits lie a float's spacing apart at
      // least; a point off the line by far less than the pair's spread is on it.
      const double off = d.cross(p - first).norm() / std::max(len, 1e-300);
      shared.off_line = off > std::max(slack, 1e-9 * std::max(len, (p - first).norm()));
    }
  }
};

// A grid cell of side twice `distance`: a position lies within `distance`
// of its own cell and, along each axis, of the neighbour on its nearer side
// only, so eight cells hold every position that near.
using Cell = std::array<std::int64_t, 3>;

struct CellHash {
  std::size_t operator()(const Cell& c) const {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(c[0]) * 0x9E3779B97F4A7C15ULL ^
                                    static_cast<std::uint64_t>(c[1]) * 0xC2B2AE3D27D4EB4FULL ^
                                    static_cast<std::uint64_t>(c[2]) * 0x165667B19E3779F9ULL);
  }
};

// The cell of `p` and, per axis, the step (-1 or +1) to its nearer
// neighbour; none for a position whose cell number would not fit (with room
// for the step).
std::optional<std::pair<Cell, Cell>> cell_and_side(const models::Vec3& p, double distance) {
  constexpr double kLargestCell = 4611686018427387904.0;  // 2^62
  Cell cell{};
  Cell side{};
  for (int k = 0; k < 3; ++k) {
    const double at = p[k] / (2.0 * distance);
    if (!(std::abs(at) < kLargestCell)) return std::nullopt;
    const double floor = std::floor(at);
    cell[static_cast<std::size_t>(k)] = static_cast<std::int64_t>(floor);
    side[static_cast<std::size_t>(k)] = at - floor < 0.5 ? -1 : 1;
  }
  return std::pair{cell, side};
}

// The box diagonal of the finite vertices of `meshes` (0 where none are).
double finite_diagonal(const mesh::MeshRefs& meshes) {
  models::Vec3 low = models::Vec3::Constant(std::numeric_limits<double>::infinity());
  models::Vec3 high = -low;
  for (const mesh::MeshRef& m : meshes) {
    for (Eigen::Index r = 0; r < m.vertices.rows(); ++r) {
      const models::Vec3 p = m.vertices.row(r).transpose();
      if (!p.allFinite()) continue;
      low = low.cwiseMin(p);
      high = high.cwiseMax(p);
    }
  }
  return (high.array() >= low.array()).all() ? (high - low).norm() : 0.0;
}

// Each touching body's open-edge positions (open_edge_positions), on the pool.
std::vector<std::vector<Entry>> open_positions_of_touching(const mesh::MeshRefs& meshes, const Graph& graph) {
  std::vector<int> bodies;
  for (int i = 0; i < graph.num_nodes(); ++i) {
    if (!graph.neighbors(i).empty() && static_cast<std::size_t>(i) < meshes.size()) bodies.push_back(i);
  }
  std::vector<std::vector<Entry>> per_body(bodies.size());
  util::parallel_for(bodies.size(), [&](std::size_t b) {
    per_body[b] = open_edge_positions(meshes[static_cast<std::size_t>(bodies[b])], bodies[b]);
  });
  return per_body;
}

}  // namespace

namespace {

// shared_vertices over each touching body's open-edge positions: the lists
// are joined in body order and sorted, so equal positions of different
// bodies meet.
std::map<Graph::Key, SharedVertices> exactly_shared(const mesh::MeshRefs& meshes, const Graph& graph,
                                                    const std::vector<std::vector<Entry>>& per_body) {
  std::size_t total = 0;
  for (const auto& list : per_body) total += list.size();
  std::vector<Entry> all;
  all.reserve(total);
  for (const auto& list : per_body) all.insert(all.end(), list.begin(), list.end());
  // Equal positions end up side by side, in body order within a run.
  std::sort(all.begin(), all.end(), [](const Entry& x, const Entry& y) {
    return std::tie(x.hash, x.bits, x.body) < std::tie(y.hash, y.bits, y.body);
  });
  std::map<Graph::Key, Tracker> trackers;
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = at + 1;
    while (end < all.size() && same_position(all[end], all[at])) ++end;
    if (end - at >= 2) {
      const Entry& lead = all[at];
      const auto& v = meshes[static_cast<std::size_t>(lead.body)].vertices;
      const models::Vec3 p = v.row(lead.row).transpose();
      for (std::size_t k = at + 1; k < end; ++k) {
        if (!graph.has_edge(lead.body, all[k].body)) continue;
        trackers[Graph::key(lead.body, all[k].body)].add(p);
      }
    }
    at = end;
  }
  std::map<Graph::Key, SharedVertices> out;
  for (const auto& [key, tracker] : trackers) out.emplace(key, tracker.shared);
  return out;
}

// near_shared_vertices over each touching body's open-edge positions.
std::map<Graph::Key, SharedVertices> nearly_shared(const mesh::MeshRefs& meshes, const Graph& graph,
                                                   const std::vector<std::vector<Entry>>& per_body, double distance) {
  const auto position = [&meshes](const Entry& e) -> models::Vec3 {
    return meshes[static_cast<std::size_t>(e.body)].vertices.row(e.row).transpose();
  };
  std::size_t total = 0;
  for (const auto& list : per_body) total += list.size();
  std::unordered_map<Cell, std::vector<const Entry*>, CellHash> cells;
  cells.reserve(total);
  for (const auto& list : per_body) {
    for (const Entry& e : list) {
      if (const auto at = cell_and_side(position(e), distance)) cells[at->first].push_back(&e);
    }
  }
  // Each side of a contact counts its own positions that have a partner in
  // the other (first: the counting body), so neither order of the two
  // decides.
  std::map<std::pair<int, int>, Tracker> trackers;
  std::vector<int> met;
  for (const auto& list : per_body) {
    for (const Entry& e : list) {
      const models::Vec3 p = position(e);
      const auto at_cell = cell_and_side(p, distance);
      if (!at_cell) continue;
      const auto& [c, side] = *at_cell;
      met.clear();
      for (int corner = 0; corner < 8; ++corner) {
        const Cell at{c[0] + ((corner & 1) != 0 ? side[0] : 0), c[1] + ((corner & 2) != 0 ? side[1] : 0),
                      c[2] + ((corner & 4) != 0 ? side[2] : 0)};
        const auto found = cells.find(at);
        if (found == cells.end()) continue;
        for (const Entry* other : found->second) {
          if (other->body == e.body || std::find(met.begin(), met.end(), other->body) != met.end()) continue;
          if ((position(*other) - p).norm() > distance || !graph.has_edge(e.body, other->body)) continue;
          met.push_back(other->body);
          Tracker& t = trackers.try_emplace(std::pair{e.body, other->body}).first->second;
          t.slack = distance;
          t.add(p);
        }
      }
    }
  }
  // The side that reads a seam, else the one with more positions.
  const auto better = [](const SharedVertices& x, const SharedVertices& y) {
    const auto rank = [](const SharedVertices& v) {
      return std::tuple{v.count >= kSeamMinVertices && v.off_line, v.count, v.off_line};
    };
    return rank(x) > rank(y);
  };
  std::map<Graph::Key, SharedVertices> out;
  for (const auto& [side, tracker] : trackers) {
    const auto [it, fresh] = out.try_emplace(Graph::key(side.first, side.second), tracker.shared);
    if (!fresh && better(tracker.shared, it->second)) it->second = tracker.shared;
  }
  return out;
}

}  // namespace

std::map<Graph::Key, SharedVertices> shared_vertices(const mesh::MeshRefs& meshes, const Graph& graph) {
  return exactly_shared(meshes, graph, open_positions_of_touching(meshes, graph));
}

std::map<Graph::Key, SharedVertices> near_shared_vertices(const mesh::MeshRefs& meshes, const Graph& graph,
                                                          double distance) {
  return nearly_shared(meshes, graph, open_positions_of_touching(meshes, graph), distance);
}

std::string_view rigid_evidence_key(RigidEvidence evidence) {
  switch (evidence) {
    case RigidEvidence::kSeam:
      return "seam";
    case RigidEvidence::kNearSeam:
      return "near-seam";
    case RigidEvidence::kShell:
      return "shell";
    case RigidEvidence::kNone:
      break;
  }
  return "";
}

std::vector<int> rigid_group_labels(const Graph& graph) {
  const auto n = static_cast<std::size_t>(graph.num_nodes());
  std::vector<int> label(n, -1);
  int next = 0;
  for (std::size_t start = 0; start < n; ++start) {
    if (label[start] >= 0) continue;
    label[start] = next;
    std::deque<int> queue{static_cast<int>(start)};
    while (!queue.empty()) {
      const int u = queue.front();
      queue.pop_front();
      for (const int v : graph.neighbors(u)) {
        if (label[static_cast<std::size_t>(v)] >= 0 || graph.edge(u, v).reading != ContactReading::kRigid) continue;
        label[static_cast<std::size_t>(v)] = next;
        queue.push_back(v);
      }
    }
    ++next;
  }
  return label;
}

std::vector<int> mark_rigid_groups(Graph& graph, const mesh::MeshRefs& meshes, double tol, mesh::BvhStore* bvhs) {
  const auto mark = [&graph](const Graph::Key& key, RigidEvidence evidence) {
    EdgeData& data = graph.edge(key.first, key.second);
    if (data.reading == ContactReading::kRigid) return;
    data.reading = ContactReading::kRigid;
    data.rigid = evidence;
  };
  const auto seam = [](const SharedVertices& shared) { return shared.count >= kSeamMinVertices && shared.off_line; };
  if (graph.num_edges() == 0 || meshes.empty()) return rigid_group_labels(graph);
  {
    // Each touching body's open-edge positions, read once for both seams and
    // let go before the shell test.
    const std::vector<std::vector<Entry>> per_body = open_positions_of_touching(meshes, graph);
    for (const auto& [key, shared] : exactly_shared(meshes, graph, per_body)) {
      if (seam(shared)) mark(key, RigidEvidence::kSeam);
    }
    const double diag = finite_diagonal(meshes);
    if (diag > 0.0) {
      for (const auto& [key, shared] : nearly_shared(meshes, graph, per_body, kNearSeamRelTol * diag)) {
        if (seam(shared)) mark(key, RigidEvidence::kNearSeam);
      }
    }
  }
  const double contact_tol = tol > 0.0 ? tol : contact_tolerance(meshes);
  for (const auto& key : shell_contacts(graph, meshes, contact_tol, bvhs)) mark(key, RigidEvidence::kShell);
  return rigid_group_labels(graph);
}

}  // namespace vantorel::features
