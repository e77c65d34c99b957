#include "vantorel/ingest/segment/segment.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>

#include "vantorel/collision/segmentation.h"
#include "vantorel/ingest/segment/components.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/proximity.h"
#include "vantorel/ml/merge_components.h"

namespace vantorel::ingest::segment {
namespace {

using mesh::Index;
using mesh::TriMesh;

// What the pair loop needs of each fragment, computed once.
struct FragmentInfo {
  mesh::MeshBvh surface;
  double area = 0.0;
  std::optional<mesh::Bounds> box;
};

}  // namespace

std::vector<TriMesh> join_fragment_groups(const std::vector<TriMesh>& fragments, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::size_t> slot;
  std::vector<std::vector<const TriMesh*>> groups;
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const auto [it, fresh] = slot.emplace(ids.at(i), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(&fragments[i]);
  }
  std::vector<TriMesh> bodies;
  bodies.reserve(groups.size());
  for (const auto& group : groups) bodies.push_back(mesh::concatenate(group));
  return bodies;
}

void sort_largest_first(std::vector<TriMesh>& bodies) {
  std::vector<std::pair<double, std::size_t>> keyed;
  keyed.reserve(bodies.size());
  for (std::size_t b = 0; b < bodies.size(); ++b) keyed.emplace_back(bbox_volume(bodies[b]), b);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<TriMesh> sorted;
  sorted.reserve(bodies.size());
  for (const auto& [volume, b] : keyed) sorted.push_back(std::move(bodies[b]));
  bodies = std::move(sorted);
}

const Fragmenter& default_fragmenter() {
  static const Fragmenter fragmenter = [](const TriMesh& m) { return collision::segmentation_fragments(m); };
  return fragmenter;
}

bool bbox_near(const TriMesh& a, const TriMesh& b, double slack) {
  const auto ba = mesh::bounds(a);
  const auto bb = mesh::bounds(b);
  if (!ba || !bb) return false;
  for (int k = 0; k < 3; ++k) {
    if (!(ba->min[k] - slack <= bb->max[k] && bb->min[k] - slack <= ba->max[k])) return false;
  }
  return true;
}

double interface_area(const TriMesh& frag, const mesh::MeshBvh& other, double band) {
  try {
    const mesh::Points centres = mesh::face_centroids(frag);
    const Eigen::VectorXd areas = mesh::face_areas(frag);
    const std::vector<mesh::ClosestPoint> closest = other.closest_points(centres);
    double total = 0.0;
    for (Index f = 0; f < frag.num_faces(); ++f) {
      if (closest[static_cast<std::size_t>(f)].distance <= band) total += areas[f];
    }
    return total;
  } catch (const std::exception&) {
    return 0.0;
  }
}

ShellSplit segment_monolith_deterministic(const TriMesh& input, const Fragmenter& fragmenter) {
  if (!fragmenter) return {};
  std::vector<TriMesh> fragments;
  try {
    fragments = fragmenter(input);
  } catch (const std::exception&) {
    return {};
  }
  const std::size_t n = fragments.size();
  if (n < 2) return {};

  const auto box = mesh::bounds(input);
  double diag = box ? box->diagonal() : 0.0;
  if (diag == 0.0) diag = 1.0;
  const double band = kDetContactFrac * diag;

  std::vector<FragmentInfo> info;
  info.reserve(n);
  for (const TriMesh& f : fragments) {
    const double area = mesh::area(f);
    info.push_back({mesh::MeshBvh(f), area > 0.0 ? area : 1e-9, mesh::bounds(f)});
  }

  // Every pair gets the box test; only pairs within the band pay for the
  // interface areas.
  std::vector<std::pair<std::int64_t, std::int64_t>> edges;
  std::vector<bool> same;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (!bbox_near(fragments[i], fragments[j], band)) continue;
      const double a_ij = interface_area(fragments[i], info[j].surface, band);
      const double a_ji = interface_area(fragments[j], info[i].surface, band);
      if (a_ij <= 0.0 && a_ji <= 0.0) continue;
      const double ratio = std::max(a_ij, a_ji) / std::max(info[i].area, info[j].area);
      edges.emplace_back(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j));
      same.push_back(ratio >= kDetInterfaceRatio);
    }
  }
  if (edges.empty()) return {};

  std::vector<TriMesh> bodies = join_fragment_groups(fragments, ml::merge_components(static_cast<std::int64_t>(n), edges, same));
  std::vector<double> volumes;
  volumes.reserve(bodies.size());
  double total = 0.0;
  for (const TriMesh& body : bodies) {
    volumes.push_back(bbox_volume(body));
    total += volumes.back();
  }
  total = std::max(total, 1e-12);

  ShellSplit out;
  for (std::size_t b = 0; b < bodies.size(); ++b) {
    if (volumes[b] / total >= kDetMinBodyFrac) {
      out.bodies.push_back(std::move(bodies[b]));
    } else {
      out.dropped.push_back({bodies[b].num_faces(), volumes[b] / total});
    }
  }
  if (out.bodies.size() < 2) return {};
  sort_largest_first(out.bodies);
  return out;
}

}  // namespace vantorel::ingest::segment
