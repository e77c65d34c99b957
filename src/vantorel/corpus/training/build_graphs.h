#pragma once
// The assembly graph dataset: every robot under a datasets root becomes one
// graph whose nodes are its links with geometry (a normalised point cloud,
// shape features and a candidate axis each) and whose candidate edges are
// near-neighbour pairs of parts united with the ground-truth joints, labelled
// joint or not. All graphs go into graphs.npz (util/npz_records layout), the
// assembly graph network's training input.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/benchmark/samples.h"
#include "vantorel/corpus/training/build_examples.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/ml/node_cloud.h"
#include "vantorel/util/json.h"
#include "vantorel/util/npz_records.h"

namespace vantorel::corpus::training {

// The node cloud lives with the network that reads it; the builder stores it.
using ml::node_cloud;
using ml::NodeCloud;
using ml::POINTS_PER_NODE;

// Nearest other nodes paired with each node in the candidate search.
inline constexpr int K_NEIGHBORS = 3;

// A joint type's class index (its position in ml::TYPE_CLASSES), or nullopt
// for a type outside them ("floating", "planar").
std::optional<int> type_index(std::string_view joint_type);

// One labelled candidate edge. A joint runs parent -> child; any other pair
// has the lower index first, type_idx -1, a zero axis and no flags.
struct Candidate {
  std::int64_t src = 0;
  std::int64_t dst = 0;
  bool is_joint = false;
  int type_idx = -1;
  std::array<double, 3> axis = {0.0, 0.0, 0.0};
  bool articulated = false;
  bool actuated = false;
  bool operator==(const Candidate&) const = default;
};

// Ground-truth joints keyed by their unordered node pair, in insertion order
// (entries are joint Candidates).
using JointMap = std::vector<Candidate>;
// Stores `joint` under its unordered pair: a later joint of the same two
// nodes, in either direction, replaces the earlier one in its place.
void put_joint(JointMap& joints, const Candidate& joint);

// The candidate edges of a graph: for each node in order, its K_NEIGHBORS
// nearest other centres (nearest first; the query's own first hit is always
// dropped and the node itself skipped), each unordered pair once where first
// found; a pair that is a joint carries the joint's item; joints no search
// found follow in the map's order. No search runs below two nodes.
std::vector<Candidate> candidates(std::int64_t n_nodes, const mesh::Points& centroids, const JointMap& joints);

// The graph arrays of one loaded robot (`meshes`: part_meshes of its parts,
// which fixes the node order), keys and dtypes as stored:
// node_points (f2, N x 256 x 3), node_feats (f4, N x 7), node_cand_axis
// (f4, N x 3), edges (i8, E x 2), is_joint (b1), edge_type (i8),
// edge_axis (f4, E x 3), edge_articulated (b1), edge_actuated (b1),
// edge_feats (f4, E x 3). nullopt when no ground-truth joint joins two nodes
// with a known type. Throws for a robot whose nodes cannot be measured
// (including a non-finite centre).
std::optional<util::npz::Members> robot_graph(const benchmark::RobotSample& sample, const PartMeshes& meshes,
                                              std::uint64_t seed);

// Builds <out_dir>/graphs.npz (out_dir created first) from every robot under
// `datasets_root` and returns the summary {n_graphs, n_candidates, n_joints,
// robots_failed, points_per_node}. Records carry the fields robot, source and
// robot_id (consecutive over written records). Node clouds are seeded from
// the sample seed. Throws std::runtime_error "no graphs extracted" without
// writing when no robot gives a graph. The URDFs left out are added to
// `skipped` when given.
Json build_graphs(const std::filesystem::path& datasets_root, const std::filesystem::path& out_dir,
                  std::vector<SkippedUrdf>* skipped = nullptr);

// The command vantorel-graphs.
int graphs_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::corpus::training
