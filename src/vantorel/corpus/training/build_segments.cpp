#include "vantorel/corpus/training/build_segments.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <utility>

#include "vantorel/corpus/build.h"
#include "vantorel/corpus/command_line.h"
#include "vantorel/corpus/training/build_examples.h"
#include "vantorel/corpus/training/build_graphs.h"
#include "vantorel/determinism.h"
#include "vantorel/inertia/voxelize.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/sample.h"
#include "vantorel/mesh/voxel.h"
#include "vantorel/ml/features.h"
#include "vantorel/synthetic/assemblies.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/utf8.h"

namespace vantorel::corpus::training::segments {

namespace fs = std::filesystem;
using mesh::Index;
using mesh::TriMesh;
using util::npz::ArrayRecord;

namespace {

double pitch_of(const TriMesh& joined) {
  const auto box = mesh::bounds(joined);
  const double pitch = box ? box->diagonal() / 50.0 : 0.0;
  return pitch == 0.0 ? 0.001 : pitch;
}

}  // namespace

double fuse_pitch(const std::vector<TriMesh>& bodies) { return pitch_of(mesh::concatenate(bodies)); }

TriMesh cap_faces(TriMesh mesh, const collision::Decimator& decimator) {
  std::optional<TriMesh> decimated = collision::decimate_over_budget(mesh, MONOLITH_MAX_FACES, decimator);
  if (decimated) return std::move(*decimated);
  // Handed back by move: a shell already within the cap is never copied.
  return mesh;
}

std::optional<TriMesh> fuse(const std::vector<TriMesh>& bodies) {
  const TriMesh joined = mesh::concatenate(bodies);
  TriMesh shell;
  try {
    // Sized from the concatenation already made: a second one would copy
    // every body again, a million triangles on the heaviest robots.
    const double pitch = pitch_of(joined);
    // Overlapping bodies leave their inner surfaces inside the filled solid,
    // so the remesh keeps only the outer skin; touching bodies share cells.
    shell = mesh::marching_cubes(mesh::grid_from_centres(inertia::solid_voxel_centres(joined, pitch), pitch));
  } catch (const mesh::MeshError&) {
    return std::nullopt;
  }
  if (shell.num_faces() == 0 || mesh::body_count(shell) != 1) return std::nullopt;
  return cap_faces(std::move(shell));
}

mesh::Points owner_points(const TriMesh& mesh, std::uint64_t seed) {
  return mesh::sample_or_vertices(mesh, OWNER_SAMPLES, seed);
}

OwnerTrees::OwnerTrees(const std::vector<TriMesh>& bodies, std::uint64_t seed) {
  points_.reserve(bodies.size());
  for (const TriMesh& body : bodies) {
    mesh::Points p = owner_points(body, seed);
    if (p.rows() == 0) p = mesh::Points::Zero(1, 3);
    points_.push_back(std::move(p));
  }
  // Built only once every point set sits at its final address.
  trees_.reserve(points_.size());
  for (const mesh::Points& p : points_) trees_.emplace_back(p);
}

Vote vote(const Eigen::MatrixXd& distances) {
  if (distances.rows() == 0 || distances.cols() == 0) return {};
  std::vector<Index> count(static_cast<std::size_t>(distances.cols()), 0);
  for (Index p = 0; p < distances.rows(); ++p) {
    Index nearest = 0;
    for (Index b = 1; b < distances.cols(); ++b) {
      if (distances(p, b) < distances(p, nearest)) nearest = b;
    }
    count[static_cast<std::size_t>(nearest)] += 1;
  }
  const auto winner = std::max_element(count.begin(), count.end());  // first of equal counts
  return {static_cast<int>(winner - count.begin()),
          static_cast<double>(*winner) / static_cast<double>(distances.rows())};
}

Vote label_fragment(const TriMesh& fragment, const OwnerTrees& trees, std::uint64_t seed) {
  const mesh::Points points = owner_points(fragment, seed);
  Eigen::MatrixXd distances(points.rows(), static_cast<Index>(trees.size()));
  for (std::size_t b = 0; b < trees.size(); ++b) {
    const std::vector<mesh::Neighbor> hits = trees.tree(b).nearest_batch(points);
    for (std::size_t p = 0; p < hits.size(); ++p) {
      distances(static_cast<Index>(p), static_cast<Index>(b)) = hits[p].distance;
    }
  }
  return vote(distances);
}

bool keeps_fragment(const Vote& v) { return v.owner >= 0 && v.share >= OWNER_MIN_SHARE; }

models::AssemblyPart as_part(const std::string& name, const TriMesh& fragment) {
  models::AssemblyPart part;
  part.mesh.name = name;
  part.mesh.vertices = fragment.vertices;
  part.mesh.faces = fragment.faces;
  return part;
}

namespace {

// Each node joined to its K_NEIGHBORS nearest other centres: the query's own
// first hit is dropped even when another node shares its centre, and the
// node itself is skipped wherever else it shows.
std::set<std::pair<std::int64_t, std::int64_t>> neighbour_pairs(const mesh::Points& centres) {
  std::set<std::pair<std::int64_t, std::int64_t>> pairs;
  const Index n = centres.rows();
  const Index k = std::min<Index>(K_NEIGHBORS + 1, n);
  const mesh::KdTree tree(centres);
  for (Index i = 0; i < n; ++i) {
    const std::vector<mesh::Neighbor> row = tree.k_nearest(centres.row(i).transpose(), k);
    for (std::size_t col = 1; col < row.size(); ++col) {
      const Index j = row[col].index;
      if (j != i) pairs.emplace(std::min(i, j), std::max(i, j));
    }
  }
  return pairs;
}

}  // namespace

std::optional<ArrayRecord> graph_from_labeled_fragments(const std::vector<TriMesh>& fragments,
                                                        const std::vector<std::int64_t>& labels,
                                                        const std::string& name, const std::string& source,
                                                        std::int64_t rid, std::uint64_t seed) {
  if (labels.size() != fragments.size()) {
    throw std::invalid_argument("graph_from_labeled_fragments: " + std::to_string(labels.size()) + " labels for " +
                                std::to_string(fragments.size()) + " fragments");
  }
  if (fragments.size() < 2) return std::nullopt;
  if (std::set<std::int64_t>(labels.begin(), labels.end()).size() < 2) return std::nullopt;

  const auto n = static_cast<std::int64_t>(fragments.size());
  std::vector<models::AssemblyPart> parts;
  parts.reserve(fragments.size());
  std::vector<double> clouds;
  clouds.reserve(static_cast<std::size_t>(n) * POINTS_PER_NODE * 3);
  std::vector<float> feats;
  mesh::Points centres(n, 3);
  for (std::int64_t i = 0; i < n; ++i) {
    const TriMesh& fragment = fragments[static_cast<std::size_t>(i)];
    parts.push_back(as_part("frag_" + std::to_string(i), fragment));
    const NodeCloud cloud = node_cloud(fragment, seed);
    clouds.insert(clouds.end(), cloud.points.begin(), cloud.points.end());
    centres.row(i) = cloud.centre.transpose();
    for (double v : ml::feature_values(ml::part_features(parts.back()))) feats.push_back(static_cast<float>(v));
  }
  const auto pairs = neighbour_pairs(centres);
  if (pairs.empty()) return std::nullopt;

  const auto e = static_cast<std::int64_t>(pairs.size());
  std::vector<std::int64_t> edges;
  std::vector<bool> same_part;
  std::vector<float> edge_feats;
  for (const auto& [a, b] : pairs) {
    edges.push_back(a);
    edges.push_back(b);
    same_part.push_back(labels[static_cast<std::size_t>(a)] == labels[static_cast<std::size_t>(b)]);
    for (double v : ml::edge_features(parts[static_cast<std::size_t>(a)], parts[static_cast<std::size_t>(b)])) {
      edge_feats.push_back(static_cast<float>(v));
    }
  }
  constexpr auto n_part_feats = static_cast<std::int64_t>(ml::PART_FEATURE_NAMES.size());
  constexpr auto n_edge_feats = static_cast<std::int64_t>(ml::EDGE_FEATURE_NAMES.size());
  namespace npz = util::npz;
  ArrayRecord record;
  // Robot names come from files; the index is JSON text, so bytes that are
  // not UTF-8 become replacement characters instead of failing the write.
  record.fields["robot"] = util::to_valid_utf8(name);
  record.fields["source"] = util::to_valid_utf8(source);
  record.fields["robot_id"] = rid;
  record.arrays = npz::Members{
      {"node_points", npz::float16_array(clouds, {n, POINTS_PER_NODE, 3})},
      {"node_feats", npz::float32_array(feats, {n, n_part_feats})},
      {"frag_label", npz::int64_array(labels, {n})},
      {"edges", npz::int64_array(edges, {e, 2})},
      {"same_part", npz::bool_array(same_part, {e})},
      {"edge_feats", npz::float32_array(edge_feats, {e, n_edge_feats})},
  };
  return record;
}

BodiesGraph graph_from_bodies(const std::vector<TriMesh>& bodies, const std::string& name, const std::string& source,
                              std::int64_t rid, std::uint64_t seed, const collision::Decomposer& decomposer) {
  BodiesGraph out;
  if (bodies.size() < MIN_PARTS) return out;
  const std::optional<TriMesh> shell = fuse(bodies);
  if (!shell) return out;
  out.voxel_shell = true;
  std::vector<TriMesh> fragments =
      collision::segmentation_fragments(*shell, MONOLITH_MAX_FACES, collision::quadric_decimation, decomposer);
  if (fragments.size() < bodies.size()) return out;
  const OwnerTrees trees(bodies, seed);
  std::vector<TriMesh> kept;
  std::vector<std::int64_t> labels;
  for (TriMesh& fragment : fragments) {
    const Vote v = label_fragment(fragment, trees, seed);
    if (!keeps_fragment(v)) continue;
    kept.push_back(std::move(fragment));
    labels.push_back(v.owner);
  }
  out.record = graph_from_labeled_fragments(kept, labels, name, source, rid, seed);
  return out;
}

BodiesGraphBuilder default_builder() {
  return [](const std::vector<TriMesh>& bodies, const std::string& name, const std::string& source,
            std::int64_t rid) {
    return graph_from_bodies(bodies, name, source, rid, static_cast<std::uint64_t>(determinism::sample_seed()));
  };
}

namespace {

// The records made so far and the counts of the summary.
struct Collected {
  fs::path file;
  std::vector<ArrayRecord> graphs;
  long failed = 0;
  long voxel_shells = 0;

  explicit Collected(const fs::path& out_dir) : file(out_dir / "segments" / "graphs.npz") {
    fs::create_directories(file.parent_path());
  }

  // Counts what one assembly gave and stores its record; robot ids are the
  // stored count at the call, so a refused assembly uses up none. Returns
  // whether a record was stored.
  bool add(BodiesGraph made) {
    if (made.voxel_shell) voxel_shells += 1;
    if (!made.record) {
      failed += 1;
      return false;
    }
    graphs.push_back(std::move(*made.record));
    return true;
  }

  // write_records replaces the file atomically, so a run stopped while
  // writing still finds the previous checkpoint intact.
  void write() const { util::npz::write_records(file, graphs); }

  Json summary(bool with_fallback) const {
    long n_edges = 0;
    long n_same = 0;
    for (const ArrayRecord& g : graphs) {
      const util::npz::NpyArray& same = *g.find("same_part");
      n_edges += static_cast<long>(same.size());
      n_same += static_cast<long>(std::count(same.data.begin(), same.data.end(), '\1'));
    }
    Json s = Json::object();
    s["n_graphs"] = graphs.size();
    s["n_edges"] = n_edges;
    s["n_same_part"] = n_same;
    s["robots_failed"] = failed;
    if (with_fallback) s["fused_fallback"] = voxel_shells;
    s["points_per_node"] = POINTS_PER_NODE;
    return s;
  }
};

// The bodies of a loaded robot: its parts with faces, in order.
std::vector<TriMesh> robot_bodies(const benchmark::RobotSample& sample) {
  std::vector<TriMesh> bodies;
  for (const models::AssemblyPart& part : sample.parts) {
    if (part.mesh.faces && part.mesh.faces->rows() > 0) bodies.push_back(mesh::part_trimesh(part.mesh));
  }
  return bodies;
}

}  // namespace

Json build_segments(const fs::path& datasets_root, const fs::path& out_dir, std::optional<std::int64_t> limit,
                    const BodiesGraphBuilder& builder) {
  Collected run(out_dir);
  const auto full = [&] { return limit && static_cast<std::int64_t>(run.graphs.size()) >= *limit; };
  const long unloaded = walk_samples(
      datasets_root, false,
      [&](const LoadedSample& robot) {
        const std::vector<TriMesh> bodies = robot_bodies(robot.sample);
        if (bodies.size() < MIN_PARTS) return;
        const std::string source = source_name(robot.top, rel_to_dataset(robot.urdf_path, datasets_root));
        const auto rid = static_cast<std::int64_t>(run.graphs.size());
        if (run.add(builder(bodies, robot.parsed.name, source, rid)) && run.graphs.size() % 3 == 0) run.write();
      },
      full);
  run.failed += unloaded;
  if (run.graphs.empty()) throw std::runtime_error("no segmentation graphs extracted");
  run.write();
  return run.summary(true);
}

Json build_segments_synthetic(std::int64_t n, const fs::path& out_dir, std::uint64_t seed, bool coacd,
                              const BodiesGraphBuilder& builder) {
  Collected run(out_dir);
  if (coacd) {
    for (std::int64_t i = 0; i < n; ++i) {
      const std::vector<TriMesh> bodies = synthetic::generate_assembly(seed + static_cast<std::uint64_t>(i));
      const auto rid = static_cast<std::int64_t>(run.graphs.size());
      if (run.add(builder(bodies, synthetic::assembly_name(i), "synthetic", rid)) && run.graphs.size() % 10 == 0) {
        run.write();
      }
    }
  } else {
    const auto node_seed = static_cast<std::uint64_t>(determinism::sample_seed());
    synthetic::LabeledAssemblies assemblies(n, seed);
    while (std::optional<synthetic::NamedAssembly> item = assemblies.next()) {
      const std::vector<std::int64_t> labels(item->assembly.labels.begin(), item->assembly.labels.end());
      const auto rid = static_cast<std::int64_t>(run.graphs.size());
      run.add(BodiesGraph{
          .record = graph_from_labeled_fragments(item->assembly.fragments, labels, item->name, "synthetic", rid, node_seed)});
    }
  }
  if (run.graphs.empty()) throw std::runtime_error("no synthetic segmentation graphs extracted");
  run.write();
  return run.summary(false);
}

namespace {

const std::vector<OptionSpec>& segment_options() {
  static const std::vector<OptionSpec> specs = {
      {.name = "--datasets", .help = "URDF corpus root (real source)."},
      {.name = "--out", .default_value = "out/corpus"},
      {.name = "--limit", .help = "Cap number of robots (faster).", .integer = true, .count = true},
      {.name = "--synthetic", .help = "Generate N realistic synthetic CAD-like assemblies instead.", .integer = true,
       .count = true, .default_value = "0"},
      {.name = "--seed", .integer = true, .default_value = "0"},
  };
  return specs;
}

}  // namespace

int segments_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  const std::string prog = "vantorel-segments";
  int status = 0;
  const auto opts = parse_options(prog, "", segment_options(), argv, out, err, status);
  if (!opts) return status;
  // The parser has checked every integer option it was given.
  const auto integer = [&](const std::string& name) { return *util::parse_py_int(opts->value(name)); };
  const std::int64_t synthetic_n = integer("--synthetic");
  const std::int64_t seed = integer("--seed");
  Json s;
  if (synthetic_n != 0) {
    if (seed < 0) throw std::invalid_argument("--seed must be a non-negative integer, got " + std::to_string(seed));
    s = build_segments_synthetic(synthetic_n, opts->value("--out"), static_cast<std::uint64_t>(seed));
  } else {
    const auto datasets = opts->values.find("--datasets");
    if (datasets == opts->values.end() || datasets->second.empty()) {
      return usage_error(prog, segment_options(), "pass --datasets <root> or --synthetic N", err);
    }
    const std::optional<std::int64_t> limit =
        opts->values.count("--limit") != 0 ? std::optional(integer("--limit")) : std::nullopt;
    if (limit && *limit < 0) {
      return usage_error(prog, segment_options(),
                         "argument --limit: invalid non-negative int value: '" + std::to_string(*limit) + "'", err);
    }
    s = build_segments(datasets->second, opts->value("--out"), limit);
  }
  out << "[OK] " << s["n_graphs"].get<long>() << " segmentation graphs, " << s["n_edges"].get<long>() << " edges ("
      << s["n_same_part"].get<long>() << " same-part) (" << s["robots_failed"].get<long>() << " failed).\n";
  return 0;
}

}  // namespace vantorel::corpus::training::segments
