/*
 * Measures proposed parts and assembles the JSON a person reviews. Summaries come from each part
 * on its own, while the monolith flag and the cut planes both rest on one mesh joined from the
 * parts that have faces. Suggestions are optional: when working out the scale, the piece count or
 * the cut planes throws, a fallback takes their place. A part without faces or a failed preview
 * write ends the whole proposal instead.
 */
#include "vantorel/ingest/segment/segmentation_review.h"

#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

#include "vantorel/ingest/segment/cut_proposals.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/mesh/units.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ingest::segment {
namespace {

using mesh::Index;
using mesh::TriMesh;
using mesh::Vec3;

Json rounded(const Vec3& v) {
  return Json::array({util::py_round(v.x(), 6), util::py_round(v.y(), 6), util::py_round(v.z(), 6)});
}

// Triangle centres weighted by area; their plain mean when the area is 0.
Vec3 surface_centroid(const TriMesh& m) {
  const mesh::Points centres = mesh::face_centroids(m);
  const Eigen::VectorXd areas = mesh::face_areas(m);
  const double total = areas.sum();
  // Larger triangles pull harder: areas 1 and 3 weigh their centres 1/4 and 3/4. The test also
  // keeps a zero total from becoming a divisor.
  if (total > 0.0) return (centres.transpose() * areas) / total;
  return centres.colwise().mean().transpose();
}

double suggested_unit_scale(const std::vector<models::AssemblyPart>& parts) {
  try {
    return mesh::infer_scale_factor(mesh::combined_diagonal(parts)).first;
  } catch (const std::exception&) {
    // 1.0 leaves coordinates as they are, so a failed guess does not block the review.
    return 1.0;
  }
}

std::vector<Json> cut_planes_of(const std::pair<std::optional<TriMesh>, bool>& shell, int max_cuts) {
  if (!shell.second || !shell.first) return {};
  try {
    return propose_cut_planes(*shell.first, max_cuts);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

Json part_summary(std::size_t index, const models::AssemblyPart& part) {
  const TriMesh m = mesh::part_trimesh(part.mesh);
  const auto box = mesh::bounds(m);
  // A part without faces has no box, and the figures below need one.
  if (!box) throw std::invalid_argument("part '" + part.mesh.name + "' has no faces to summarise");
  Json summary = Json::object();
  summary["index"] = index;
  summary["name"] = part.mesh.name;
  summary["num_faces"] = m.num_faces();
  summary["num_vertices"] = m.num_vertices();
  summary["bbox_min"] = rounded(box->min);
  summary["bbox_max"] = rounded(box->max);
  // Subtracting the rounded corners instead could report 0 for a very thin part.
  summary["extents"] = rounded(box->extents());
  summary["centroid"] = rounded(surface_centroid(m));
  // This text is fixed whatever preview_dir is; its file name must stay in step with the one
  // propose_segmentation writes.
  summary["preview"] = "segmentation/part_" + std::to_string(index) + ".stl";
  return summary;
}

std::pair<std::optional<TriMesh>, bool> combined_shell(const std::vector<models::AssemblyPart>& parts) {
  std::vector<TriMesh> meshes;
  for (const auto& part : parts) {
    if (part.mesh.num_triangles() > 0) meshes.push_back(mesh::part_trimesh(part.mesh));
  }
  if (meshes.empty()) return {std::nullopt, false};
  const std::size_t taken = meshes.size();
  TriMesh combined = taken == 1 ? std::move(meshes.front()) : mesh::concatenate(meshes);
  // Stands when body_count throws: a single mesh then still passes as a monolith, two or more do
  // not.
  Index count = static_cast<Index>(taken);
  try {
    count = mesh::body_count(combined);
  } catch (const std::exception&) {
    // Counted as one piece per mesh.
  }
  return {std::move(combined), count == 1};
}

std::vector<Json> suggested_cut_planes(const std::vector<models::AssemblyPart>& parts, int max_cuts) {
  try {
    // cut_planes_of handles its own failures; the catch here is for combined_shell, whose joining
    // can throw too.
    return cut_planes_of(combined_shell(parts), max_cuts);
  } catch (const std::exception&) {
    return {};
  }
}

Json propose_segmentation(const std::vector<models::AssemblyPart>& parts,
                          const std::optional<std::filesystem::path>& preview_dir) {
  Json summaries = Json::array();
  // Summaries come before any file work, so a part without faces throws before a directory or
  // preview is created.
  for (std::size_t i = 0; i < parts.size(); ++i) summaries.push_back(part_summary(i, parts[i]));
  if (preview_dir) {
    std::filesystem::create_directories(*preview_dir);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      mesh::export_stl(mesh::part_trimesh(parts[i].mesh), *preview_dir / ("part_" + std::to_string(i) + ".stl"));
    }
  }
  const double unit_scale = suggested_unit_scale(parts);
  // One monolith test serves both the flag and the cut planes.
  const auto shell = combined_shell(parts);
  Json proposal = Json::object();
  proposal["parts"] = std::move(summaries);
  proposal["num_parts"] = parts.size();
  proposal["suggested_unit_scale"] = unit_scale;
  proposal["suggested_up_axis"] = "z";
  proposal["is_monolith"] = shell.second;
  proposal["suggested_cut_planes"] = cut_planes_of(shell, kReviewMaxCuts);
  return proposal;
}

}  // namespace vantorel::ingest::segment
