#include "vantorel/corpus/training/build_graphs.h"

#include <algorithm>
#include <map>
#include <utility>
#include <stdexcept>

#include "vantorel/corpus/command_line.h"
#include "vantorel/corpus/build.h"
#include "vantorel/corpus/training/build_examples.h"
#include "vantorel/determinism.h"
#include "vantorel/mesh/kdtree.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/sample.h"
#include "vantorel/ml/features.h"
#include "vantorel/ml/local_cloud.h"
#include "vantorel/util/random.h"
#include "vantorel/util/utf8.h"

namespace vantorel::corpus::training {

namespace fs = std::filesystem;
using util::npz::NpyArray;

std::optional<int> type_index(std::string_view joint_type) {
  const auto it = std::find(ml::TYPE_CLASSES.begin(), ml::TYPE_CLASSES.end(), joint_type);
  if (it == ml::TYPE_CLASSES.end()) return std::nullopt;
  return static_cast<int>(it - ml::TYPE_CLASSES.begin());
}

void put_joint(JointMap& joints, const Candidate& joint) {
  for (Candidate& existing : joints) {
    if ((existing.src == joint.src && existing.dst == joint.dst) ||
        (existing.src == joint.dst && existing.dst == joint.src)) {
      existing = joint;
      return;
    }
  }
  joints.push_back(joint);
}

std::vector<Candidate> candidates(std::int64_t n_nodes, const mesh::Points& centroids, const JointMap& joints) {
  std::vector<Candidate> out;
  std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> slot;  // unordered pair -> position in out
  const auto key = [](std::int64_t a, std::int64_t b) { return std::make_pair(std::min(a, b), std::max(a, b)); };
  if (n_nodes >= 2) {
    if (centroids.rows() != n_nodes) throw std::invalid_argument("candidates: centroid rows differ from the node count");
    const mesh::Index k = std::min<mesh::Index>(K_NEIGHBORS + 1, n_nodes);
    const mesh::KdTree tree(centroids);
    for (std::int64_t i = 0; i < n_nodes; ++i) {
      const std::vector<mesh::Neighbor> row = tree.k_nearest(centroids.row(i).transpose(), k);
      // The first hit is the query's own slot even when another node sits on
      // the same point; the node itself is skipped wherever else it shows.
      for (std::size_t col = 1; col < row.size(); ++col) {
        const std::int64_t j = row[col].index;
        if (j == i) continue;
        if (slot.emplace(key(i, j), out.size()).second) out.push_back(Candidate{.src = std::min(i, j), .dst = std::max(i, j)});
      }
    }
  }
  for (const Candidate& joint : joints) {
    const auto [it, added] = slot.emplace(key(joint.src, joint.dst), out.size());
    if (added) {
      out.push_back(joint);
    } else {
      out[it->second] = joint;
    }
  }
  return out;
}

std::optional<util::npz::Members> robot_graph(const benchmark::RobotSample& sample, const PartMeshes& meshes,
                                              std::uint64_t seed) {
  const auto node_of = [&](const std::string& name) -> std::optional<std::int64_t> {
    for (std::size_t i = 0; i < meshes.size(); ++i) {
      if (meshes[i].first == name) return static_cast<std::int64_t>(i);
    }
    return std::nullopt;
  };
  JointMap joints;
  for (const benchmark::GroundTruthJoint& g : sample.gt_joints) {
    const auto parent = node_of(g.parent);
    const auto child = node_of(g.child);
    const auto type = type_index(g.joint_type);
    if (!parent || !child || !type) continue;
    Candidate joint{.src = *parent, .dst = *child, .is_joint = true, .type_idx = *type};
    joint.articulated = g.joint_type == "revolute" || g.joint_type == "continuous" || g.joint_type == "prismatic";
    if (joint.articulated && g.world_axis) joint.axis = {(*g.world_axis)(0), (*g.world_axis)(1), (*g.world_axis)(2)};
    joint.actuated = joint.articulated && g.actuated.value_or(false);
    put_joint(joints, joint);
  }
  if (joints.empty()) return std::nullopt;

  const auto n = static_cast<std::int64_t>(meshes.size());
  std::vector<const models::AssemblyPart*> parts;
  std::vector<double> clouds;
  std::vector<float> feats;
  std::vector<float> cand_axis;
  mesh::Points centres(n, 3);
  clouds.reserve(static_cast<std::size_t>(n) * POINTS_PER_NODE * 3);
  for (std::int64_t i = 0; i < n; ++i) {
    const auto& [name, part_mesh] = meshes[static_cast<std::size_t>(i)];
    const models::AssemblyPart* part = find_part(sample.parts, name);
    parts.push_back(part);
    const NodeCloud cloud = node_cloud(part_mesh, seed);
    clouds.insert(clouds.end(), cloud.points.begin(), cloud.points.end());
    centres.row(i) = cloud.centre.transpose();
    for (double v : ml::feature_values(ml::part_features(*part))) feats.push_back(static_cast<float>(v));
    const auto axis = ml::candidate_axis(*part);
    cand_axis.insert(cand_axis.end(), axis.begin(), axis.end());
  }
  if (!centres.allFinite()) throw std::runtime_error("node centres are not finite");

  const std::vector<Candidate> cands = candidates(n, centres, joints);
  const auto e = static_cast<std::int64_t>(cands.size());
  std::vector<std::int64_t> edges;
  std::vector<bool> is_joint;
  std::vector<std::int64_t> edge_type;
  std::vector<float> edge_axis;
  std::vector<bool> articulated;
  std::vector<bool> actuated;
  std::vector<float> edge_feats;
  for (const Candidate& c : cands) {
    edges.push_back(c.src);
    edges.push_back(c.dst);
    is_joint.push_back(c.is_joint);
    edge_type.push_back(c.type_idx);
    for (double v : c.axis) edge_axis.push_back(static_cast<float>(v));
    articulated.push_back(c.articulated);
    actuated.push_back(c.actuated);
    for (double v : ml::edge_features(*parts[static_cast<std::size_t>(c.src)], *parts[static_cast<std::size_t>(c.dst)])) {
      edge_feats.push_back(static_cast<float>(v));
    }
  }
  constexpr auto n_part_feats = static_cast<std::int64_t>(ml::PART_FEATURE_NAMES.size());
  constexpr auto n_edge_feats = static_cast<std::int64_t>(ml::EDGE_FEATURE_NAMES.size());
  namespace npz = util::npz;
  return npz::Members{
      {"node_points", npz::float16_array(clouds, {n, POINTS_PER_NODE, 3})},
      {"node_feats", npz::float32_array(feats, {n, n_part_feats})},
      {"node_cand_axis", npz::float32_array(cand_axis, {n, 3})},
      {"edges", npz::int64_array(edges, {e, 2})},
      {"is_joint", npz::bool_array(is_joint, {e})},
      {"edge_type", npz::int64_array(edge_type, {e})},
      {"edge_axis", npz::float32_array(edge_axis, {e, 3})},
      {"edge_articulated", npz::bool_array(articulated, {e})},
      {"edge_actuated", npz::bool_array(actuated, {e})},
      {"edge_feats", npz::float32_array(edge_feats, {e, n_edge_feats})},
  };
}

Json build_graphs(const fs::path& datasets_root, const fs::path& out_dir, std::vector<SkippedUrdf>* skipped) {
  fs::create_directories(out_dir);
  const auto seed = static_cast<std::uint64_t>(determinism::sample_seed());
  std::vector<util::npz::ArrayRecord> records;
  long failed = 0;
  long n_candidates = 0;
  long n_joints = 0;
  failed += walk_robots(datasets_root, [&](const LoadedRobot& robot) {
    std::optional<util::npz::Members> arrays;
    try {
      arrays = robot_graph(robot.sample, robot.meshes, seed);
    } catch (const std::exception& e) {
      failed += 1;
      if (skipped != nullptr) skipped->push_back({robot.urdf_path, "no graph: " + std::string(e.what())});
      return;
    }
    if (!arrays) return;
    util::npz::ArrayRecord record;
    // Folder names are bytes; the index is JSON text, so a name that is not
    // UTF-8 is written with replacement characters rather than failing the
    // whole run at the final write.
    record.fields["robot"] = util::to_valid_utf8(robot.parsed.name);
    record.fields["source"] =
        util::to_valid_utf8(source_name(robot.top, rel_to_dataset(robot.urdf_path, datasets_root)));
    record.fields["robot_id"] = static_cast<std::int64_t>(records.size());
    record.arrays = std::move(*arrays);
    const NpyArray& is_joint = *record.find("is_joint");
    n_candidates += static_cast<long>(is_joint.size());
    n_joints += static_cast<long>(std::count(is_joint.data.begin(), is_joint.data.end(), '\1'));
    records.push_back(std::move(record));
  }, skipped);
  if (records.empty()) throw std::runtime_error("no graphs extracted");
  util::npz::write_records(out_dir / "graphs.npz", records);
  Json summary = Json::object();
  summary["n_graphs"] = records.size();
  summary["n_candidates"] = n_candidates;
  summary["n_joints"] = n_joints;
  summary["robots_failed"] = failed;
  summary["points_per_node"] = POINTS_PER_NODE;
  return summary;
}

int graphs_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  const auto opts = parse_dataset_options("vantorel-graphs", argv, out, err, status);
  if (!opts) return status;
  const Json s = build_printing_skipped(
      [&](std::vector<SkippedUrdf>* skipped) {
        return build_graphs(opts->value("--datasets"), opts->value("--out"), skipped);
      },
      opts->value("--datasets"), err);
  out << "[OK] " << s["n_graphs"].get<long>() << " graphs, " << s["n_candidates"].get<long>() << " candidate edges ("
      << s["n_joints"].get<long>() << " joints) (" << s["robots_failed"].get<long>() << " failed).\n";
  return 0;
}

}  // namespace vantorel::corpus::training
