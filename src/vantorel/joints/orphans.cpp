#include "vantorel/joints/orphans.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <Eigen/Geometry>

#include "vantorel/features/contact.h"
#include "vantorel/mesh/kdtree.h"
#include "vantorel/util/parallel.h"

namespace vantorel::joints {
namespace {

using Pair = std::pair<int, int>;

// Area-weighted mean of the triangle centres; the plain mean of the centres
// when every triangle has zero area (the origin for a mesh without faces).
models::Vec3 surface_centroid(mesh::MeshRef m) {
  models::Vec3 weighted = models::Vec3::Zero();
  models::Vec3 plain = models::Vec3::Zero();
  double total_area = 0.0;
  for (Eigen::Index f = 0; f < m.faces.rows(); ++f) {
    const models::Vec3 a = m.vertices.row(m.faces(f, 0)).transpose();
    const models::Vec3 b = m.vertices.row(m.faces(f, 1)).transpose();
    const models::Vec3 c = m.vertices.row(m.faces(f, 2)).transpose();
    const models::Vec3 centre = (a + b + c) / 3.0;
    const double area = 0.5 * (b - a).cross(c - a).norm();
    weighted += area * centre;
    plain += centre;
    total_area += area;
  }
  if (total_area > 0.0) return weighted / total_area;
  return m.faces.rows() > 0 ? models::Vec3(plain / static_cast<double>(m.faces.rows())) : models::Vec3::Zero();
}

std::set<Pair> candidate_pairs(const mesh::MeshRefs& meshes,
                               const std::vector<features::ContactEdge>& edges) {
  const int n = static_cast<int>(meshes.size());
  mesh::Points centroids(n, 3);
  for (int i = 0; i < n; ++i) centroids.row(i) = surface_centroid(meshes[static_cast<std::size_t>(i)]).transpose();
  const mesh::KdTree tree(centroids);
  const int k = std::min(STRUCT_K + 1, n);
  std::set<Pair> pairs;
  for (int i = 0; i < n; ++i) {
    const auto row = tree.k_nearest(centroids.row(i).transpose(), k);
    // The first entry is normally the part itself; it is dropped, and the
    // part's own index is skipped wherever it stands.
    for (std::size_t r = 1; r < row.size(); ++r) {
      const int j = static_cast<int>(row[r].index);
      if (j != i) pairs.emplace(std::min(i, j), std::max(i, j));
    }
  }
  for (const auto& e : edges) {
    if (!e.is_orphan()) pairs.emplace(std::min(e.parent_index, e.child_index), std::max(e.parent_index, e.child_index));
  }
  return pairs;
}

bool has_orphan(const std::vector<features::ContactEdge>& edges) {
  return std::any_of(edges.begin(), edges.end(), [](const auto& e) { return e.is_orphan(); });
}

}  // namespace

std::vector<features::ContactEdge> reconnect_orphans(const std::vector<models::AssemblyPart>& parts,
                                                     const mesh::MeshRefs& meshes,
                                                     const std::vector<features::ContactEdge>& edges, int root_index,
                                                     const LearnedServices& learned) {
  if (!has_orphan(edges) || parts.size() < 2) return edges;
  if (!learned.gnn_available()) return edges;
  return reconnect_orphans_scored(parts, meshes, edges, root_index, learned.predict_structure);
}

std::vector<features::ContactEdge> reconnect_orphans_scored(const std::vector<models::AssemblyPart>& parts,
                                                            const mesh::MeshRefs& meshes,
                                                            const std::vector<features::ContactEdge>& edges,
                                                            int root_index, const StructureScorer& score) {
  std::vector<int> orphans;
  for (const auto& e : edges) {
    if (e.is_orphan()) orphans.push_back(e.child_index);
  }
  if (orphans.empty() || parts.size() < 2) return edges;

  const std::set<Pair> candidates = candidate_pairs(meshes, edges);
  if (candidates.empty()) return edges;
  const std::vector<Pair> sorted(candidates.begin(), candidates.end());
  const auto probabilities = score(parts, sorted);
  if (probabilities.empty()) return edges;
  auto prob = [&probabilities](int a, int b) {
    if (auto it = probabilities.find({a, b}); it != probabilities.end()) return it->second;
    if (auto it = probabilities.find({b, a}); it != probabilities.end()) return it->second;
    return 0.0;
  };

  // Each orphan's candidate parents in scan order, only those probable
  // enough to ever win.
  const std::size_t n = parts.size();
  std::vector<char> is_orphan(n, 0);
  for (const int o : orphans) is_orphan[static_cast<std::size_t>(o)] = 1;
  std::vector<std::vector<std::pair<int, double>>> options(n);
  for (const auto& [a, b] : sorted) {
    const double p = prob(a, b);
    if (!(p >= STRUCT_THRESHOLD)) continue;
    if (is_orphan[static_cast<std::size_t>(a)]) options[static_cast<std::size_t>(a)].emplace_back(b, p);
    if (is_orphan[static_cast<std::size_t>(b)]) options[static_cast<std::size_t>(b)].emplace_back(a, p);
  }

  // A part is connected once its contact edges reach the root. An orphan may
  // carry a group of its own below it (parts that touch each other but
  // nothing else): the group connects with it, never before, so no orphan
  // is hung from a part of its own group.
  std::vector<std::vector<int>> contact_children(n);
  for (const auto& e : edges) {
    if (!e.is_orphan()) contact_children[static_cast<std::size_t>(e.parent_index)].push_back(e.child_index);
  }
  // The orphans that list each part as a candidate parent.
  std::vector<std::vector<int>> wanted_by(n);
  for (const int o : orphans) {
    for (const auto& [other, p] : options[static_cast<std::size_t>(o)]) wanted_by[static_cast<std::size_t>(other)].push_back(o);
  }
  std::vector<char> connected(n, 0);
  // Marks `top` and its contact subtree connected; returns the parts marked.
  auto connect = [&](int top) {
    std::vector<int> marked;
    std::vector<int> stack{top};
    while (!stack.empty()) {
      const int u = stack.back();
      stack.pop_back();
      if (connected[static_cast<std::size_t>(u)]) continue;
      connected[static_cast<std::size_t>(u)] = 1;
      marked.push_back(u);
      for (const int c : contact_children[static_cast<std::size_t>(u)]) stack.push_back(c);
    }
    return marked;
  };
  connect(root_index);
  // Sweeps over the orphans in ascending index until one moves none; a moved
  // orphan (with its group) counts as connected for the orphans after it in
  // the same sweep. An orphan that found no parent can only find one once a
  // candidate of its own connects, so each sweep visits just those orphans:
  // the ones above the moved orphan in this sweep, the others in the next.
  std::map<int, std::pair<int, double>> new_parent;
  std::set<int> sweep(orphans.begin(), orphans.end());
  while (!sweep.empty()) {
    std::set<int> next;
    while (!sweep.empty()) {
      const int o = *sweep.begin();
      sweep.erase(sweep.begin());
      if (connected[static_cast<std::size_t>(o)]) continue;
      std::optional<int> best_parent;
      double best_p = STRUCT_THRESHOLD;
      for (const auto& [other, p] : options[static_cast<std::size_t>(o)]) {
        if (!connected[static_cast<std::size_t>(other)]) continue;
        if (p >= best_p) {
          best_parent = other;
          best_p = p;
        }
      }
      if (!best_parent) continue;
      new_parent[o] = {*best_parent, best_p};
      for (const int part : connect(o)) {
        for (const int waiting : wanted_by[static_cast<std::size_t>(part)]) {
          if (!connected[static_cast<std::size_t>(waiting)]) (waiting > o ? sweep : next).insert(waiting);
        }
      }
    }
    sweep = std::move(next);
  }
  if (new_parent.empty()) return edges;

  // The new edges' interfaces are measured pair by pair, each into its slot.
  std::vector<features::ContactEdge> rebuilt = edges;
  std::vector<std::size_t> moved;
  for (std::size_t k = 0; k < edges.size(); ++k) {
    if (new_parent.count(edges[k].child_index) != 0) moved.push_back(k);
  }
  util::parallel_for(moved.size(), [&](std::size_t m) {
    auto& e = rebuilt[moved[m]];
    const int parent = new_parent.at(e.child_index).first;
    const auto contact = features::pair_contact(meshes[static_cast<std::size_t>(parent)],
                                                meshes[static_cast<std::size_t>(e.child_index)],
                                                features::kContactSamples, 0.0);
    e = features::ContactEdge{parent, e.child_index, contact.interface_xyz, e.distance};
  });
  return rebuilt;
}

}  // namespace vantorel::joints
