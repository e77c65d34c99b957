// The learned fused-shell split and its seam to the segmentation network.

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "vantorel/ingest/segment/segment.h"
#include "vantorel/mesh/kdtree.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/ml/merge_components.h"
#include "vantorel/util/env.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::ingest::segment {
namespace {

using mesh::TriMesh;

// The fragments as the network reads them: one part each, named frag_<i>.
std::vector<models::AssemblyPart> fragment_parts(const std::vector<TriMesh>& fragments) {
  std::vector<models::AssemblyPart> parts;
  parts.reserve(fragments.size());
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    models::AssemblyPart part;
    part.mesh.name = "frag_" + std::to_string(i);
    part.mesh.vertices = fragments[i].vertices;
    part.mesh.faces = fragments[i].faces;
    parts.push_back(std::move(part));
  }
  return parts;
}

// Each fragment's nearest others by area centroid, each pair once, sorted.
FragmentEdges candidate_edges(const std::vector<TriMesh>& fragments) {
  const auto n = static_cast<mesh::Index>(fragments.size());
  mesh::Points centres(n, 3);
  for (mesh::Index i = 0; i < n; ++i) centres.row(i) = mesh::area_centroid(fragments[static_cast<std::size_t>(i)]).transpose();
  const mesh::KdTree tree(centres);
  const mesh::Index k = std::min<mesh::Index>(kMonoK + 1, n);
  std::set<std::pair<std::int64_t, std::int64_t>> pairs;
  for (mesh::Index i = 0; i < n; ++i) {
    const std::vector<mesh::Neighbor> near = tree.k_nearest(centres.row(i).transpose(), k);
    // The first answer is normally the fragment itself.
    for (std::size_t p = 1; p < near.size(); ++p) {
      const mesh::Index j = near[p].index;
      if (j != i) pairs.emplace(std::min(i, j), std::max(i, j));
    }
  }
  return {pairs.begin(), pairs.end()};
}

}  // namespace

SegmentNetwork default_segment_network() {
  // No segmentation network in this build: the learned split answers
  // "unavailable" and gives nothing.
  SegmentNetwork network;
  network.available = [](const std::optional<std::filesystem::path>&) { return false; };
  network.predict_same_part = [](const std::vector<models::AssemblyPart>&, const FragmentEdges&,
                                 const std::optional<std::filesystem::path>&) { return PairScores{}; };
  return network;
}

double parse_same_threshold(const std::optional<std::string>& value) {
  if (!value) return kDefaultMonoSameThreshold;
  const std::optional<double> parsed = util::parse_py_float(*value);
  if (!parsed) {
    throw std::invalid_argument("VANTOREL_MONO_SAME_THRESHOLD must be a number, got '" + *value + "'");
  }
  return *parsed;
}

double mono_same_threshold() {
  // Read on first use, never during static initialisation; a malformed
  // value throws here, and is read again on the next call until mended.
  static const double threshold = parse_same_threshold(util::get_env("VANTOREL_MONO_SAME_THRESHOLD"));
  return threshold;
}

std::vector<TriMesh> segment_monolith(const TriMesh& input, const std::optional<std::filesystem::path>& model_dir,
                                      const SegmentNetwork& network, const Fragmenter& fragmenter,
                                      std::optional<double> threshold) {
  if (!network.available || !network.predict_same_part || !fragmenter) return {};
  const double same_threshold = threshold ? *threshold : mono_same_threshold();
  if (!network.available(model_dir)) return {};
  std::vector<TriMesh> fragments = fragmenter(input);
  const std::size_t n = fragments.size();
  if (n < 2) return {};

  const FragmentEdges edges = candidate_edges(fragments);
  if (edges.empty()) return {};
  const PairScores scores = network.predict_same_part(fragment_parts(fragments), edges, model_dir);
  if (scores.empty()) return {};
  std::vector<bool> same;
  same.reserve(edges.size());
  for (const auto& edge : edges) {
    const auto it = scores.find(edge);
    same.push_back((it == scores.end() ? 0.0 : it->second) >= same_threshold);
  }
  const std::vector<std::int64_t> ids = ml::merge_components(static_cast<std::int64_t>(n), edges, same);

  std::vector<TriMesh> bodies = join_fragment_groups(fragments, ids);
  if (bodies.size() < 2) return {};
  sort_largest_first(bodies);
  return bodies;
}

}  // namespace vantorel::ingest::segment
