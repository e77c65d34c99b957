#include "vantorel/corpus/training/build_examples.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "vantorel/corpus/build.h"
#include "vantorel/corpus/command_line.h"
#include "vantorel/corpus/discovery.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/corpus/values.h"
#include "vantorel/mesh/kdtree.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/sample.h"
#include "vantorel/ml/features.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::corpus::training {

namespace fs = std::filesystem;

benchmark::MeshResolver make_handler(const fs::path& urdf_path, const fs::path& containment_root) {
  const fs::path root = containment_root.lexically_normal();
  return [urdf_path, root](const std::string& reference) -> std::optional<fs::path> {
    std::string_view rel = reference;
    constexpr std::string_view kScheme = "package://";
    if (rel.starts_with(kScheme)) rel.remove_prefix(kScheme.size());
    if (rel.empty() || rel.front() == '/' || rel.front() == '\\') return std::nullopt;
    for (const fs::path& step : fs::path(std::string(rel))) {
      if (step == "..") return std::nullopt;
    }
    const std::optional<fs::path> found = resolve_mesh(urdf_path, reference);
    if (!found) return std::nullopt;
    // Datasets are often linked in from elsewhere, so the test is on the
    // path as walked, not on where its links lead.
    const fs::path walked = found->lexically_normal();
    const auto [stop, unused] = std::mismatch(root.begin(), root.end(), walked.begin(), walked.end());
    if (stop != root.end() && !(std::next(stop) == root.end() && stop->empty())) return std::nullopt;
    return found;
  };
}

PartMeshes part_meshes(const std::vector<models::AssemblyPart>& parts) {
  PartMeshes out;
  for (const models::AssemblyPart& part : parts) {
    mesh::TriMesh m = mesh::part_trimesh(part.mesh);
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == part.mesh.name; });
    if (it == out.end()) {
      out.emplace_back(part.mesh.name, std::move(m));
    } else {
      it->second = std::move(m);
    }
  }
  return out;
}

const mesh::TriMesh* find_mesh(const PartMeshes& meshes, const std::string& name) {
  for (const auto& [key, m] : meshes) {
    if (key == name) return &m;
  }
  return nullptr;
}

mesh::Points surface_points(const mesh::TriMesh& m, mesh::Index n) {
  if (m.num_faces() > 0 && m.num_vertices() > n) {
    try {
      return mesh::sample_surface(m, n).points;
    } catch (const mesh::MeshError&) {
      // Zero area or bad indices: the vertices stand in.
    }
  }
  const mesh::Index count = m.num_vertices();
  if (count <= n) return m.vertices;
  mesh::Points out(n, 3);
  const double step = n > 1 ? static_cast<double>(count - 1) / static_cast<double>(n - 1) : 0.0;
  for (mesh::Index k = 0; k < n; ++k) {
    const mesh::Index index = k == n - 1 ? count - 1 : static_cast<mesh::Index>(static_cast<double>(k) * step);
    out.row(k) = m.vertices.row(index);
  }
  return out;
}

models::Vec3 interface_point(const mesh::TriMesh& mesh_a, const mesh::TriMesh& mesh_b) {
  const mesh::Points pa = surface_points(mesh_a, CONTACT_SAMPLES);
  const mesh::Points pb = surface_points(mesh_b, CONTACT_SAMPLES);
  if (pa.rows() == 0 || pb.rows() == 0) {
    const std::optional<mesh::Bounds> box = mesh::bounds(mesh_b);
    if (!box) throw mesh::MeshError("the child mesh has no faces to take a box of");
    return (box->min + box->max) / 2.0;
  }
  const mesh::KdTree tree(pa);
  const std::vector<mesh::Neighbor> nearest = tree.nearest_batch(pb);
  // A query point without coordinates finds no neighbour (index -1); it must
  // neither win nor be read through.
  std::optional<std::size_t> found;
  for (std::size_t j = 0; j < nearest.size(); ++j) {
    if (nearest[j].index < 0) continue;
    if (!found || nearest[j].distance < nearest[*found].distance) found = j;
  }
  if (!found) throw mesh::MeshError("no point of the child mesh has a nearest point on the parent");
  const std::size_t best = *found;
  return (pa.row(nearest[best].index).transpose() + pb.row(static_cast<mesh::Index>(best)).transpose()) / 2.0;
}

namespace detail {

std::vector<const benchmark::GroundTruthJoint*> index_joints(const std::vector<benchmark::GroundTruthJoint>& joints) {
  std::vector<const benchmark::GroundTruthJoint*> out;
  for (const benchmark::GroundTruthJoint& j : joints) {
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const benchmark::GroundTruthJoint* e) { return e->parent == j.parent && e->child == j.child; });
    if (it == out.end()) {
      out.push_back(&j);
    } else {
      *it = &j;
    }
  }
  return out;
}

}  // namespace detail

const models::AssemblyPart* find_part(const std::vector<models::AssemblyPart>& parts, const std::string& name) {
  const models::AssemblyPart* found = nullptr;
  for (const models::AssemblyPart& p : parts) {
    if (p.mesh.name == name) found = &p;
  }
  return found;
}

long walk_samples(const fs::path& datasets_root, bool need_joints, const std::function<void(const LoadedSample&)>& visit,
                  const std::function<bool()>& stop, std::vector<SkippedUrdf>* skipped) {
  const auto skip = [&](const fs::path& urdf_path, std::string reason) {
    if (skipped != nullptr) skipped->push_back({urdf_path, std::move(reason)});
  };
  long failed = 0;
  for (const std::string& top : discover_source_dirs(datasets_root)) {
    const fs::path top_dir = datasets_root / top;
    std::error_code ec;
    if (!fs::is_directory(top_dir, ec)) continue;
    for (const fs::path& urdf_path : find_urdf_files(top_dir)) {
      if (stop && stop()) return failed;
      const ParsedRobot parsed = parse_urdf_file(urdf_path);
      if (!parsed.ok()) {
        skip(urdf_path, "not parsed: " + (parsed.error->empty() ? std::string("unknown error") : *parsed.error));
        continue;
      }
      // A description without joints (a single link) is no failure, but a
      // table that leaves it out says so, as for every other description.
      if (need_joints && parsed.joints.empty()) {
        skip(urdf_path, "no joints: a single rigid body has none to learn from");
        continue;
      }
      benchmark::RobotSample sample;
      try {
        sample = benchmark::load_sample_from_file(urdf_path.string(), parsed.name, "", make_handler(urdf_path, top_dir));
      } catch (const std::exception& e) {
        failed += 1;
        skip(urdf_path, "not loaded: " + std::string(e.what()));
        continue;
      }
      visit(LoadedSample{top, urdf_path, parsed, sample});
    }
  }
  return failed;
}

long walk_robots(const fs::path& datasets_root, const std::function<void(const LoadedRobot&)>& visit,
                 std::vector<SkippedUrdf>* skipped) {
  return walk_samples(
      datasets_root, true,
      [&](const LoadedSample& s) {
        const PartMeshes meshes = part_meshes(s.sample.parts);
        visit(LoadedRobot{s.top, s.urdf_path, s.parsed, s.sample, meshes});
      },
      {}, skipped);
}

void print_skipped(const std::vector<SkippedUrdf>& skipped, const fs::path& datasets_root, std::ostream& err) {
  for (const SkippedUrdf& s : skipped) {
    err << "     skipped " << rel_to_dataset(s.urdf_path, datasets_root) << ": " << s.reason << "\n";
  }
  err << std::flush;
}

Json build_printing_skipped(const std::function<Json(std::vector<SkippedUrdf>*)>& build, const fs::path& datasets_root,
                            std::ostream& err) {
  std::vector<SkippedUrdf> skipped;
  try {
    Json summary = build(&skipped);
    print_skipped(skipped, datasets_root, err);
    return summary;
  } catch (...) {
    print_skipped(skipped, datasets_root, err);
    throw;
  }
}

namespace {

Json example_row(const std::string& robot, const std::string& source, const ReadmeLabels* labels,
                 const benchmark::GroundTruthJoint& joint, const ml::FeatureMap& features) {
  Json feats = Json::object();
  for (const auto& [name, value] : features) feats[std::string(name)] = value;
  Json row = Json::object();
  row["robot"] = robot;
  row["source"] = source;
  row["robot_type"] = labels != nullptr ? Json(labels->type) : Json(nullptr);
  row["parent"] = joint.parent;
  row["child"] = joint.child;
  row["features"] = feats;
  row["type"] = joint.joint_type;
  if (joint.world_axis) {
    const auto [name, deviation] = canon_axis(std::span<const double>(joint.world_axis->data(), 3));
    row["axis_canonical"] = name;
    row["axis_deviation_deg"] = deviation;
    row["world_axis"] = Json::array({(*joint.world_axis)(0), (*joint.world_axis)(1), (*joint.world_axis)(2)});
  } else {
    row["axis_canonical"] = nullptr;
    row["axis_deviation_deg"] = nullptr;
    row["world_axis"] = nullptr;
  }
  row["has_limits"] = joint.limits.has_value();
  row["limits"] = joint.limits ? Json::array({joint.limits->first, joint.limits->second}) : Json(nullptr);
  return row;
}

}  // namespace

ExampleStats build_examples(const fs::path& datasets_root, const fs::path& out_dir) {
  fs::create_directories(out_dir);
  std::vector<std::pair<std::string, ReadmeLabels>> label_map;
  if (const auto readme = find_dataset_readme(datasets_root)) label_map = parse_readme_metadata(*readme);
  const fs::path rows_path = out_dir / "examples.jsonl";
  std::ofstream rows(rows_path, std::ios::binary | std::ios::trunc);
  if (!rows) throw std::runtime_error("cannot open " + rows_path.string() + " for writing");
  ExampleStats stats;
  stats.robots_failed = walk_robots(datasets_root, [&](const LoadedRobot& robot) {
    const std::string rel = rel_to_dataset(robot.urdf_path, datasets_root);
    const std::string source = source_name(robot.top, rel);
    const ReadmeLabels* labels = lookup_labels(label_map, rel);
    long written = 0;
    for (const benchmark::GroundTruthJoint* joint : detail::index_joints(robot.sample.gt_joints)) {
      const models::AssemblyPart* parent = find_part(robot.sample.parts, joint->parent);
      const models::AssemblyPart* child = find_part(robot.sample.parts, joint->child);
      if (parent == nullptr || child == nullptr) continue;
      ml::FeatureMap features;
      try {
        const models::Vec3 contact =
            interface_point(*find_mesh(robot.meshes, joint->parent), *find_mesh(robot.meshes, joint->child));
        features = ml::joint_features(*parent, *child, contact);
      } catch (const std::exception&) {
        continue;
      }
      rows << util::json_dumps(example_row(robot.parsed.name, source, labels, *joint, features)) << '\n';
      if (!rows) throw std::runtime_error("cannot write " + rows_path.string());
      written += 1;
      stats.by_type[joint->joint_type] += 1;
    }
    if (written > 0) {
      stats.robots += 1;
      stats.examples += written;
    }
  }, &stats.skipped);
  rows.close();
  if (!rows) throw std::runtime_error("cannot write " + rows_path.string());
  Json meta = Json::object();
  meta["feature_names"] = Json::array();
  for (const std::string_view name : ml::FEATURE_NAMES) meta["feature_names"].push_back(std::string(name));
  meta["robots"] = stats.robots;
  meta["robots_failed"] = stats.robots_failed;
  meta["examples"] = stats.examples;
  meta["by_type"] = counter_json(stats.by_type);
  util::write_text_file(out_dir / "examples_meta.json", util::json_dumps(meta, {.indent = 2}));
  return stats;
}

int examples_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  const auto opts = parse_dataset_options("vantorel-corpus-examples", argv, out, err, status);
  if (!opts) return status;
  const ExampleStats stats = build_examples(opts->value("--datasets"), opts->value("--out"));
  // An empty table is written, but nothing was made to train on: no [OK].
  out << (stats.examples > 0 ? "[OK] " : "") << stats.examples << " examples from " << stats.robots << " robots ("
      << stats.robots_failed << " failed to load)" << (stats.examples > 0 ? "." : ": the tables are empty.") << "\n";
  out << "     by type: " << util::py_repr(counter_json(stats.by_type)) << "\n" << std::flush;
  print_skipped(stats.skipped, opts->value("--datasets"), err);
  return 0;
}

}  // namespace vantorel::corpus::training
