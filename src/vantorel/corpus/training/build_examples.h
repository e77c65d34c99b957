#pragma once
// Geometry-matched training examples: every ground-truth joint of the robots
// under a datasets root, rebuilt in the world frame at the zero pose, gets
// the joint classifier's feature vector at the contact point of its two
// links. Also the mesh and contact services the point-cloud builder shares.

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/benchmark/samples.h"
#include "vantorel/corpus/records.h"
#include "vantorel/corpus/stats.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::corpus::training {

// Points per mesh in the contact search.
inline constexpr mesh::Index CONTACT_SAMPLES = 600;

// The mesh resolver of one dataset URDF: corpus::resolve_mesh's candidates,
// kept only when the reference is relative, has no ".." step and the found
// path, as walked (links not followed), lies inside `containment_root` (the
// top folder being walked). An unresolved reference names no file, so
// nothing outside the dataset, or relative to the working directory, is read.
benchmark::MeshResolver make_handler(const std::filesystem::path& urdf_path,
                                     const std::filesystem::path& containment_root);

// Part name to its mesh exactly as stored, in first-appearance order; a later
// part of one name replaces the earlier mesh.
using PartMeshes = std::vector<std::pair<std::string, mesh::TriMesh>>;
PartMeshes part_meshes(const std::vector<models::AssemblyPart>& parts);
const mesh::TriMesh* find_mesh(const PartMeshes& meshes, const std::string& name);

// Up to `n` points: a seeded surface sample when the mesh has faces and more
// than `n` vertices, otherwise the vertices (all when there are at most `n`,
// else `n` of them evenly spaced, first and last included).
mesh::Points surface_points(const mesh::TriMesh& mesh, mesh::Index n);

// The midpoint of the closest pair of the two meshes' surface points (A's
// points in the tree, B's the queries, the first of equal distances in B's
// order). Without points on either side, the centre of B's box; throws
// mesh::MeshError when B has no faces for that box.
models::Vec3 interface_point(const mesh::TriMesh& mesh_a, const mesh::TriMesh& mesh_b);

// The part of that name (the last of several), or nullptr.
const models::AssemblyPart* find_part(const std::vector<models::AssemblyPart>& parts, const std::string& name);

// One URDF of a datasets-root walk, loaded at the zero pose.
struct LoadedSample {
  const std::string& top;                  // the top folder walked
  const std::filesystem::path& urdf_path;
  const ParsedRobot& parsed;
  const benchmark::RobotSample& sample;
};

// A URDF a walk left out, and why.
struct SkippedUrdf {
  std::filesystem::path urdf_path;
  std::string reason;
};

// Walks every top folder of discover_source_dirs: each URDF that parses (and
// has joints, with `need_joints`) is loaded as a benchmark sample (meshes
// contained in its top folder) and handed to `visit`. A `stop` that says so
// before the next URDF ends the walk. Returns how many failed to load; every
// URDF left out, unparsed or unloaded, is added to `skipped` when given.
long walk_samples(const std::filesystem::path& datasets_root, bool need_joints,
                  const std::function<void(const LoadedSample&)>& visit, const std::function<bool()>& stop = {},
                  std::vector<SkippedUrdf>* skipped = nullptr);

// One robot of a datasets-root walk, loaded at the zero pose.
struct LoadedRobot {
  const std::string& top;                  // the top folder walked
  const std::filesystem::path& urdf_path;
  const ParsedRobot& parsed;
  const benchmark::RobotSample& sample;
  const PartMeshes& meshes;
};

// walk_samples of the URDFs with joints, each with its part meshes.
long walk_robots(const std::filesystem::path& datasets_root, const std::function<void(const LoadedRobot&)>& visit,
                 std::vector<SkippedUrdf>* skipped = nullptr);

// One line per URDF left out of a table, with why, its path from the
// datasets root: a count alone does not say which description to mend.
void print_skipped(const std::vector<SkippedUrdf>& skipped, const std::filesystem::path& datasets_root,
                   std::ostream& err);

// What `build` returns, the URDFs it left out printed on `err` whether it
// returns or throws.
Json build_printing_skipped(const std::function<Json(std::vector<SkippedUrdf>*)>& build,
                            const std::filesystem::path& datasets_root, std::ostream& err);

struct ExampleStats {
  long robots = 0;
  long robots_failed = 0;
  std::vector<SkippedUrdf> skipped = {};
  long examples = 0;
  Counter by_type;
};

// Writes examples.jsonl and examples_meta.json into `out_dir` (created).
// Features are computed at the contact midpoint of each joint's two links.
ExampleStats build_examples(const std::filesystem::path& datasets_root, const std::filesystem::path& out_dir);

// The command vantorel-corpus-examples. Status 0 once the tables are written;
// the summary line starts "[OK] " only when they hold an example.
int examples_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

namespace detail {
// Ground-truth joints by (parent, child), a later joint replacing an
// earlier one in its place.
std::vector<const benchmark::GroundTruthJoint*> index_joints(const std::vector<benchmark::GroundTruthJoint>& joints);
}  // namespace detail

}  // namespace vantorel::corpus::training

// The module at large (its place in the map, its rules and what it leans on):
//
// The training-table builders (`vantorel::corpus::training`): mesh resolution contained in the
// walked dataset folder, part meshes, seeded contact samples and `interface_point`, the example
// rows `build_examples` (`build_examples`), the joint-local clouds and `pointclouds.npz`
// (`build_pointclouds`), the assembly graphs `graphs.npz` (`build_graphs`: node clouds seeded from
// the sample seed `node_cloud`, labelled near-neighbour and joint edges `candidates`, one robot's
// arrays `robot_graph`, `build_graphs`), the upload corpus (`uploads`: `record_upload`, wired into
// every conversion as the `record_upload` stage, one locked write per batch into
// `<out>/dataset/upload_corpus.jsonl`, a learned model's answers marked "model_answer" and never
// built into training rows; `load_upload_corpus`, `build_upload_examples`, `summarize_uploads`),
// the segmentation graphs `segments/graphs.npz` (`build_segments`, namespace `segments`: bodies
// welded by the voxel remesh `fuse` (the solid grid of `inertia/voxelize`, `mesh/voxel`'s
// surface), cut by `collision::segmentation_fragments`, fragments owned by a seeded sample vote;
// `graph_from_bodies`, `graph_from_labeled_fragments`, the drivers `build_segments` over the same
// source folders as the graphs and `build_segments_synthetic` over `synthetic` assemblies,
// checkpoints written atomically), the commands' `*_main` (executables `vantorel-corpus-examples`,
// `vantorel-pointclouds`, `vantorel-graphs`, `vantorel-segments`, `vantorel-uploads`); features
// through `ml/features`, robots through `benchmark` samples; may use `util`, `models`, `mesh`,
// `corpus`, `ml`, `benchmark`, `determinism`, `inertia`, `collision`, `synthetic`.
//
// Its place in the module order: the training-table builders over benchmark samples, the synthetic
// assemblies and the upload corpus.
