#include "vantorel/features/contact.h"

#include "vantorel/features/contact_reading.h"
#include "vantorel/features/rigid_groups.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>

#include "vantorel/features/wheelish.h"
#include "vantorel/mesh/morton.h"
#include "vantorel/mesh/sample.h"
#include "vantorel/util/parallel.h"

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

mesh::Points surface_points(mesh::MeshRef mesh, mesh::Index n) {
  return mesh::sample_or_vertices(mesh, n, std::nullopt, mesh::VertexUse::kAppend);
}

namespace {

// Distance, interface and strength from the answers of both searches.
ContactResult contact_from(const mesh::Points& pa, const mesh::Points& pb, const std::vector<mesh::Neighbor>& da,
                           const std::vector<mesh::Neighbor>& db, double tol) {
  const double dist = std::min(min_distance(da), min_distance(db));
  if (!std::isfinite(dist)) return {kInf, models::Vec3::Zero(), 0};
  models::Vec3 sum = models::Vec3::Zero();
  std::size_t count = 0;
  add_midpoints(pa, pb, da, sum, count);
  add_midpoints(pb, pa, db, sum, count);
  const double band = std::max(tol, dist) * 1.5 + 1e-9;
  return {dist, sum / static_cast<double>(count), count_within(da, band) + count_within(db, band)};
}

double search_bound(double tol) { return tol > 0.0 ? 2.0 * tol : kInf; }

}  // namespace

ContactResult pair_contact_cached(const mesh::Points& pa, const mesh::Points& pb, const mesh::KdTree& tree_a,
                                  const mesh::KdTree& tree_b, double tol) {
  if (pa.rows() == 0 || pb.rows() == 0) {
    throw std::invalid_argument("pair contact needs two non-empty point clouds");
  }
  const double ub = search_bound(tol);
  return contact_from(pa, pb, tree_b.nearest_batch(pa, ub), tree_a.nearest_batch(pb, ub), tol);
}

ContactResult pair_contact(mesh::MeshRef a, mesh::MeshRef b, mesh::Index n, double tol) {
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

std::optional<mesh::Bounds> contact_bounds(mesh::MeshRef m) { return mesh::vertex_bounds(m.vertices); }

double bbox_diagonal(const mesh::MeshRefs& meshes) {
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

std::vector<PartShape> part_shapes(const mesh::MeshRefs& meshes) {
  std::vector<PartShape> shapes(meshes.size());
  util::parallel_for(meshes.size(), [&](std::size_t i) {
    const auto b = contact_bounds(meshes[i]);
    const models::Vec3 ext = b ? b->extents() : models::Vec3::Zero();
    const models::Vec3 centroid = mesh::area_centroid(meshes[i]);
    shapes[i] = {ext.x() * ext.y() * ext.z(), centroid, b ? b->min : centroid, b ? b->max : centroid};
  });
  return shapes;
}

namespace {

// A part's contact cloud with what every pair reads of it, made once: its
// tree, its rows in Morton order and its box.
struct ContactCloud {
  explicit ContactCloud(mesh::MeshRef m)
      : points(surface_points(m, kContactSamples)),
        tree(points),
        order(mesh::detail::morton_order(points)),
        box(mesh::vertex_bounds(points)) {}
  mesh::Points points;
  mesh::KdTree tree;  // refers to `points`: a cloud never moves once made
  std::vector<std::int32_t> order;
  std::optional<mesh::Bounds> box;
};

// The rows of `from` (in its Morton order) that could have a neighbour in a
// cloud inside `box` closer than `ub`. A row is left out only when its gap to
// the box clearly exceeds the bound, so no answer changes.
std::vector<std::int32_t> rows_near(const ContactCloud& from, const std::optional<mesh::Bounds>& box, double ub) {
  if (!box || !std::isfinite(ub)) return from.order;
  const double reach = ub * (1.0 + 1e-9);
  const double reach2 = reach * reach;
  std::vector<std::int32_t> rows;
  rows.reserve(from.order.size());
  for (const std::int32_t r : from.order) {
    double gap2 = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double x = from.points(r, k);
      const double d = std::max({0.0, box->min[k] - x, x - box->max[k]});
      gap2 += d * d;
    }
    if (!(gap2 > reach2)) rows.push_back(r);
  }
  return rows;
}

// A pair's contact and its count of points within the tight band.
struct GraphContact {
  ContactResult contact;
  std::int64_t tight = 0;
};

GraphContact cloud_contact(const ContactCloud& a, const ContactCloud& b, double tol) {
  if (a.points.rows() == 0 || b.points.rows() == 0) {
    throw std::invalid_argument("pair contact needs two non-empty point clouds");
  }
  const double ub = search_bound(tol);
  const auto da = b.tree.nearest_batch(a.points, ub, rows_near(a, b.box, ub));
  const auto db = a.tree.nearest_batch(b.points, ub, rows_near(b, a.box, ub));
  const double tight_band = kTightBandFraction * tol;
  return {contact_from(a.points, b.points, da, db, tol), count_within(da, tight_band) + count_within(db, tight_band)};
}

bool all_finite(const mesh::Bounds& b) { return b.min.allFinite() && b.max.allFinite(); }

// The pairs (i < j, ascending) of parts with boxes at most `tol` apart. A
// sweep along x keeps this near-linear for parts spread through space; a
// box with a non-finite corner is tested against every other.
std::vector<std::pair<std::size_t, std::size_t>> box_pairs(const std::vector<std::optional<mesh::Bounds>>& bounds,
                                                           double tol) {
  std::vector<std::size_t> swept;
  std::vector<std::size_t> odd;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (!bounds[i]) continue;
    (all_finite(*bounds[i]) ? swept : odd).push_back(i);
  }
  std::stable_sort(swept.begin(), swept.end(),
                   [&](std::size_t x, std::size_t y) { return bounds[x]->min.x() < bounds[y]->min.x(); });
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  auto consider = [&](std::size_t i, std::size_t j) {
    if (aabb_gap(*bounds[i], *bounds[j]) <= tol) pairs.emplace_back(std::min(i, j), std::max(i, j));
  };
  for (std::size_t s = 0; s < swept.size(); ++s) {
    const std::size_t i = swept[s];
    for (std::size_t t = s + 1; t < swept.size(); ++t) {
      const std::size_t j = swept[t];
      // Later boxes start farther right still: their x gap alone exceeds tol.
      if (bounds[j]->min.x() - bounds[i]->max.x() > tol) break;
      consider(i, j);
    }
  }
  for (std::size_t s = 0; s < odd.size(); ++s) {
    for (const std::size_t j : swept) consider(odd[s], j);
    for (std::size_t t = s + 1; t < odd.size(); ++t) consider(odd[s], odd[t]);
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// Pairs are answered a batch at a time: big enough to keep every core busy,
// small enough that only the clouds of nearby parts are alive at once.
constexpr std::size_t kPairBatch = 32;

// The answers of `pairs` (ascending) into `results`. A part's cloud is made
// when the first batch that reads it starts and freed after the last pair
// that reads it, so that the clouds alive at once are those of the parts the
// pairs in flight touch, not of the whole assembly; every pair still reads
// the one cloud of each of its parts, so no answer changes.
void contact_results(const mesh::MeshRefs& meshes,
                     const std::vector<std::pair<std::size_t, std::size_t>>& pairs, double tol,
                     std::vector<GraphContact>& results) {
  std::vector<std::size_t> last_pair(meshes.size(), 0);
  for (std::size_t k = 0; k < pairs.size(); ++k) last_pair[pairs[k].first] = last_pair[pairs[k].second] = k;
  std::vector<std::unique_ptr<ContactCloud>> clouds(meshes.size());
  std::vector<std::size_t> fresh;
  for (std::size_t begin = 0; begin < pairs.size(); begin += kPairBatch) {
    const std::size_t end = std::min(pairs.size(), begin + kPairBatch);
    fresh.clear();
    for (std::size_t k = begin; k < end; ++k) {
      for (const std::size_t part : {pairs[k].first, pairs[k].second}) {
        if (!clouds[part] && std::find(fresh.begin(), fresh.end(), part) == fresh.end()) fresh.push_back(part);
      }
    }
    util::parallel_for(fresh.size(), [&](std::size_t f) {
      clouds[fresh[f]] = std::make_unique<ContactCloud>(meshes[fresh[f]]);
    });
    util::parallel_for(end - begin, [&](std::size_t k) {
      const auto& [i, j] = pairs[begin + k];
      results[begin + k] = cloud_contact(*clouds[i], *clouds[j], tol);
    });
    for (std::size_t k = begin; k < end; ++k) {
      for (const std::size_t part : {pairs[k].first, pairs[k].second}) {
        if (last_pair[part] < end) clouds[part].reset();
      }
    }
  }
}

}  // namespace

Graph contact_graph(const mesh::MeshRefs& meshes, double tol) {
  const auto n = meshes.size();
  Graph graph(static_cast<int>(n));
  std::vector<std::optional<mesh::Bounds>> bounds(n);
  util::parallel_for(n, [&](std::size_t i) { bounds[i] = contact_bounds(meshes[i]); });
  // A part without any vertex has no box and touches nothing; it hangs on
  // the root.
  const auto pairs = box_pairs(bounds, tol);

  // Each pair's answer goes to its own slot; edges enter in pair order, as
  // the graph's neighbour order (and with it the tree) depends on it.
  std::vector<GraphContact> results(pairs.size());
  contact_results(meshes, pairs, tol, results);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const ContactResult& c = results[k].contact;
    if (!(c.distance <= tol)) continue;
    EdgeData data{c.distance, static_cast<double>(c.strength) - 1e-6 * c.distance, c.interface_xyz};
    data.tight = static_cast<double>(results[k].tight) - 1e-6 * c.distance;
    graph.add_edge(static_cast<int>(pairs[k].first), static_cast<int>(pairs[k].second), data);
  }
  return graph;
}

double contact_tolerance(const mesh::MeshRefs& meshes, double rel_tol) {
  const double diag = bbox_diagonal(meshes);
  return std::max(kMinContactTol, rel_tol * (diag == 0.0 ? 1.0 : diag));
}

int choose_root(const std::vector<models::AssemblyPart>& parts, const std::vector<PartShape>& shapes,
                const Graph* span, const Graph* graph) {
  RootChooser chooser(parts, shapes, span, graph,
                      [&parts](int k) { return is_wheelish_for_root(parts[static_cast<std::size_t>(k)]); });
  return chooser.choose_root();
}

ContactTree build_contact_tree(const std::vector<models::AssemblyPart>& parts,
                               const mesh::MeshRefs& meshes, const ContactTreeOptions& options) {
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
  if (options.bvhs != nullptr && options.bvhs->size() != meshes.size()) {
    throw std::invalid_argument("a contact tree's BVH store must hold one BVH per mesh");
  }
  const double tol = contact_tolerance(meshes, options.rel_tol);
  Graph graph = contact_graph(meshes, tol);
  read_contacts_by_shape(graph, meshes, tol, options.bvhs);
  if (options.rigid_groups) mark_rigid_groups(graph, meshes, tol, options.bvhs);
  return tree_from_contacts(parts, part_shapes(meshes), graph, options.return_loops,
                            [&parts](int k) { return is_wheelish_for_root(parts[static_cast<std::size_t>(k)]); });
}

}  // namespace vantorel::features
