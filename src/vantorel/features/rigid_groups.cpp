#include "vantorel/features/rigid_groups.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>

#include <Eigen/Geometry>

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
  std::vector<Entry> out;
  for (std::size_t p = 0; p < first_of.size(); ++p) {
    if (open[p]) out.push_back(all[first_of[p]]);
  }
  return out;
}

// What a pair of bodies has shared so far: two distinct points define the
// line the next ones are tested against.
struct Tracker {
  SharedVertices shared;
  models::Vec3 first = models::Vec3::Zero();
  models::Vec3 second = models::Vec3::Zero();

  void add(const models::Vec3& p) {
    ++shared.count;
    if (shared.count == 1) {
      first = p;
    } else if (shared.count == 2) {
      second = p;
    } else if (!shared.off_line) {
      const models::Vec3 d = second - first;
      const double len = d.norm();
      // Positions that differ in their bits lie a float's spacing apart at
      // least; a point off the line by far less than the pair's spread is on it.
      const double off = d.cross(p - first).norm() / std::max(len, 1e-300);
      shared.off_line = off > 1e-9 * std::max(len, (p - first).norm());
    }
  }
};

}  // namespace

std::map<Graph::Key, SharedVertices> shared_vertices(const mesh::MeshRefs& meshes, const Graph& graph) {
  std::vector<int> bodies;
  for (int i = 0; i < graph.num_nodes(); ++i) {
    if (!graph.neighbors(i).empty() && static_cast<std::size_t>(i) < meshes.size()) bodies.push_back(i);
  }
  // Each body's distinct positions on its open edges, hashed on the pool;
  // the lists are joined in body order and sorted, so equal positions of
  // different bodies meet.
  std::vector<std::vector<Entry>> per_body(bodies.size());
  util::parallel_for(bodies.size(), [&](std::size_t b) {
    per_body[b] = open_edge_positions(meshes[static_cast<std::size_t>(bodies[b])], bodies[b]);
  });
  std::size_t total = 0;
  for (const auto& list : per_body) total += list.size();
  std::vector<Entry> all;
  all.reserve(total);
  for (auto& list : per_body) {
    all.insert(all.end(), list.begin(), list.end());
    std::vector<Entry>().swap(list);
  }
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

std::string_view rigid_evidence_key(RigidEvidence evidence) {
  switch (evidence) {
    case RigidEvidence::kSeam:
      return "seam";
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

std::vector<int> mark_rigid_groups(Graph& graph, const mesh::MeshRefs& meshes) {
  for (const auto& [key, shared] : shared_vertices(meshes, graph)) {
    if (shared.count < kSeamMinVertices || !shared.off_line) continue;
    EdgeData& data = graph.edge(key.first, key.second);
    data.reading = ContactReading::kRigid;
    data.rigid = RigidEvidence::kSeam;
  }
  return rigid_group_labels(graph);
}

}  // namespace vantorel::features
