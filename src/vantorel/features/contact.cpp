#include "vantorel/features/contact.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>

#include "vantorel/features/wheelish.h"
#include "vantorel/mesh/sample.h"

namespace vantorel::features {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kInterfacePairs = 25;

// Midpoints of the closest pairs seen from `from`: its points ordered by
// distance (lower row first among equals), the first 25, finite ones only.
void add_midpoints(const mesh::Points& from, const mesh::Points& to, const std::vector<mesh::Neighbor>& near,
                   models::Vec3& sum, std::size_t& count) {
  std::vector<std::size_t> rows(near.size());
  std::iota(rows.begin(), rows.end(), 0);
  const std::size_t take = std::min(kInterfacePairs, rows.size());
  std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(take), rows.end(),
                    [&](std::size_t x, std::size_t y) {
                      return near[x].distance < near[y].distance || (near[x].distance == near[y].distance && x < y);
                    });
  for (std::size_t i = 0; i < take; ++i) {
    const auto& nb = near[rows[i]];
    if (!std::isfinite(nb.distance)) continue;
    const auto k = static_cast<Eigen::Index>(rows[i]);
    sum += 0.5 * (from.row(k).transpose() + to.row(nb.index).transpose());
    ++count;
  }
}

double min_distance(const std::vector<mesh::Neighbor>& near) {
  double m = kInf;
  for (const auto& nb : near) m = std::min(m, nb.distance);
  return m;
}

std::int64_t count_within(const std::vector<mesh::Neighbor>& near, double band) {
  std::int64_t n = 0;
  for (const auto& nb : near) n += nb.distance <= band ? 1 : 0;
  return n;
}

}  // namespace

mesh::TriMesh part_trimesh(const models::PartMesh& part) {
  mesh::TriMesh m;
  m.vertices = part.vertices;
  if (part.faces) m.faces = *part.faces;
  return m;
}

mesh::Points surface_points(const mesh::TriMesh& mesh, mesh::Index n) {
  return mesh::sample_or_vertices(mesh, n, std::nullopt, mesh::VertexUse::kAppend);
}

ContactResult pair_contact_cached(const mesh::Points& pa, const mesh::Points& pb, const mesh::KdTree& tree_a,
                                  const mesh::KdTree& tree_b, double tol) {
  if (pa.rows() == 0 || pb.rows() == 0) {
    throw std::invalid_argument("pair contact needs two non-empty point clouds");
  }
  const double ub = tol > 0.0 ? 2.0 * tol : kInf;
  const auto da = tree_b.nearest_batch(pa, ub);
  const auto db = tree_a.nearest_batch(pb, ub);
  const double dist = std::min(min_distance(da), min_distance(db));
  if (!std::isfinite(dist)) return {kInf, models::Vec3::Zero(), 0};

  models::Vec3 sum = models::Vec3::Zero();
  std::size_t count = 0;
  add_midpoints(pa, pb, da, sum, count);
  add_midpoints(pb, pa, db, sum, count);
  const double band = std::max(tol, dist) * 1.5 + 1e-9;
  return {dist, sum / static_cast<double>(count), count_within(da, band) + count_within(db, band)};
}

ContactResult pair_contact(const mesh::TriMesh& a, const mesh::TriMesh& b, mesh::Index n, double tol) {
  const mesh::Points pa = surface_points(a, n);
  const mesh::Points pb = surface_points(b, n);
  const mesh::KdTree tree_a(pa);
  const mesh::KdTree tree_b(pb);
  return pair_contact_cached(pa, pb, tree_a, tree_b, tol);
}

double aabb_gap(const mesh::Bounds& a, const mesh::Bounds& b) {
  models::Vec3 sep;
  for (int k = 0; k < 3; ++k) {
    sep[k] = std::max(0.0, std::max(a.min[k], b.min[k]) - std::min(a.max[k], b.max[k]));
  }
  return sep.norm();
}

std::optional<mesh::Bounds> contact_bounds(const mesh::TriMesh& m) { return mesh::vertex_bounds(m.vertices); }

double bbox_diagonal(const std::vector<mesh::TriMesh>& meshes) {
  if (meshes.empty()) throw std::invalid_argument("the box diagonal of no meshes is undefined");
  std::optional<mesh::Bounds> all;
  for (const auto& m : meshes) {
    const auto b = contact_bounds(m);
    if (!b) continue;
    if (!all) {
      all = b;
    } else {
      all->min = all->min.cwiseMin(b->min);
      all->max = all->max.cwiseMax(b->max);
    }
  }
  return all ? all->diagonal() : 0.0;
}

std::vector<PartShape> part_shapes(const std::vector<mesh::TriMesh>& meshes) {
  std::vector<PartShape> shapes;
  shapes.reserve(meshes.size());
  for (const auto& m : meshes) {
    const auto b = contact_bounds(m);
    const models::Vec3 ext = b ? b->extents() : models::Vec3::Zero();
    shapes.push_back({ext.x() * ext.y() * ext.z(), mesh::area_centroid(m)});
  }
  return shapes;
}

Graph contact_graph(const std::vector<mesh::TriMesh>& meshes, double tol) {
  const auto n = meshes.size();
  Graph graph(static_cast<int>(n));
  std::vector<std::optional<mesh::Bounds>> bounds(n);
  for (std::size_t i = 0; i < n; ++i) bounds[i] = contact_bounds(meshes[i]);
  // One cloud and one tree per part, made when it first passes a box test
  // and shared by all its pairs. A tree keeps a reference to its cloud, so
  // clouds live behind stable pointers.
  std::vector<std::unique_ptr<mesh::Points>> clouds(n);
  std::vector<std::unique_ptr<mesh::KdTree>> trees(n);
  auto tree_of = [&](std::size_t i) -> const mesh::KdTree& {
    if (!trees[i]) {
      clouds[i] = std::make_unique<mesh::Points>(surface_points(meshes[i], kContactSamples));
      trees[i] = std::make_unique<mesh::KdTree>(*clouds[i]);
    }
    return *trees[i];
  };
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // A part without any vertex touches nothing; it hangs on the root.
    if (!bounds[i]) continue;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (!bounds[j] || aabb_gap(*bounds[i], *bounds[j]) > tol) continue;
      const mesh::KdTree& ti = tree_of(i);
      const mesh::KdTree& tj = tree_of(j);
      const ContactResult c = pair_contact_cached(*clouds[i], *clouds[j], ti, tj, tol);
      if (!(c.distance <= tol)) continue;
      graph.add_edge(static_cast<int>(i), static_cast<int>(j),
                     {c.distance, static_cast<double>(c.strength) - 1e-6 * c.distance, c.interface_xyz});
    }
  }
  return graph;
}

int choose_root(const std::vector<models::AssemblyPart>& parts, const std::vector<PartShape>& shapes,
                const Graph* span, const Graph* graph) {
  RootChooser chooser(parts, shapes, span, graph,
                      [&parts](int k) { return is_wheelish_for_root(parts[static_cast<std::size_t>(k)]); });
  return chooser.choose_root();
}

ContactTree build_contact_tree(const std::vector<models::AssemblyPart>& parts,
                               const std::vector<mesh::TriMesh>& meshes, const ContactTreeOptions& options) {
  if (parts.empty()) throw std::invalid_argument("Cannot build a contact tree from zero parts");
  ContactTree result;
  if (parts.size() == 1) {
    if (options.return_loops) result.loops.emplace();
    return result;
  }
  if (meshes.size() != parts.size()) {
    throw std::invalid_argument("a contact tree needs one mesh per part (" + std::to_string(parts.size()) +
                                " parts, " + std::to_string(meshes.size()) + " meshes)");
  }
  double diag = bbox_diagonal(meshes);
  if (diag == 0.0) diag = 1.0;
  const double tol = std::max(kMinContactTol, options.rel_tol * diag);
  const Graph graph = contact_graph(meshes, tol);
  return tree_from_contacts(parts, part_shapes(meshes), graph, options.return_loops,
                            [&parts](int k) { return is_wheelish_for_root(parts[static_cast<std::size_t>(k)]); });
}

}  // namespace vantorel::features
