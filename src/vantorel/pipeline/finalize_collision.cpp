// Mesh preparation and collision geometry of the finish.

#include <cmath>

#include "vantorel/pipeline/finalize_run.h"
#include "vantorel/util/error_type.h"
#include "vantorel/util/file_names.h"

namespace vantorel::pipeline {

std::optional<models::PrimitiveCollision> bbox_primitive(const models::PartMesh& mesh) {
  const auto& v = mesh.vertices;
  if (v.rows() == 0) return std::nullopt;
  // Eigen's min and max may step over a NaN; any coordinate that is not
  // finite leaves an extent that is not finite, so there is no box.
  if (!v.allFinite()) return std::nullopt;
  const models::Vec3 mn = v.colwise().minCoeff().transpose();
  const models::Vec3 mx = v.colwise().maxCoeff().transpose();
  const models::Vec3 extents = mx - mn;
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(extents[i]) || extents[i] <= 0.0) return std::nullopt;
  }
  return models::PrimitiveCollision{
      .shape = "box", .dims = {extents.x(), extents.y(), extents.z()}, .xyz = (mn + mx) / 2.0};
}

double assembly_diagonal(const std::vector<models::AssemblyPart>& parts) {
  models::Vec3 lo = models::Vec3::Constant(INFINITY);
  models::Vec3 hi = models::Vec3::Constant(-INFINITY);
  bool any = false;
  for (const auto& p : parts) {
    const auto& v = p.mesh.vertices;
    if (v.rows() == 0) continue;
    // The diagonal of a box with a NaN corner is NaN (it switches the size
    // gates off); Eigen's min and max would step over it.
    if (v.hasNaN()) return NAN;
    lo = lo.cwiseMin(v.colwise().minCoeff().transpose());
    hi = hi.cwiseMax(v.colwise().maxCoeff().transpose());
    any = true;
  }
  return any ? (hi - lo).norm() : 0.0;
}

namespace detail {

void prepare_meshes(FinishRun& run) {
  const auto& o = run.options;
  if (o.simplify_meshes) {
    if (run.services.simplify_part_meshes) run.services.simplify_part_meshes(run.parts, static_cast<int>(o.max_faces));
  } else if (run.assembly.visual_simplify && run.services.build_display_meshes) {
    run.services.build_display_meshes(run.parts, static_cast<int>(o.visual_max_faces));
  }
}

void collision_stage(FinishRun& run) {
  const auto& o = run.options;
  const auto& s = run.services;
  if (!o.collision) return;
  // Without the generators wired in, the step is what it is with collision off.
  if (o.collision_primitive ? !s.generate_collision_primitives : !s.generate_collision_meshes) return;
  std::optional<double> diag;
  if (o.size_gated_collision || o.collision_primitive) diag = assembly_diagonal(run.parts);
  // Names that flatten to one file name ("arm 1", "arm.1") must not share
  // their collision files.
  std::vector<std::string> names;
  names.reserve(run.parts.size());
  for (const auto& part : run.parts) names.push_back(part.mesh.name);
  const std::vector<std::string> stems = util::unique_file_stems(names);
  for (std::size_t i = 0; i < run.parts.size(); ++i) {
    auto& m = run.parts[i].mesh;
    if (!m.collision_paths.empty() || !m.collision_primitives.empty()) continue;
    try {
      if (o.collision_primitive) {
        m.collision_primitives = s.generate_collision_primitives(m, diag, o.collision_fast);
      } else {
        m.collision_paths =
            s.generate_collision_meshes(m, run.mesh_dir,
                                        CollisionMeshSettings{.max_pieces = static_cast<int>(o.max_pieces),
                                                              .threshold = o.coacd_threshold,
                                                              .size_gated = o.size_gated_collision,
                                                              .assembly_diag = diag,
                                                              .detailed = o.collision_detailed,
                                                              .file_stem = stems[i]});
      }
    } catch (const std::exception& e) {
      if (!o.partial_on_collision_error) std::throw_with_nested(FinishStepError("collision geometry", m.name, e.what()));
      const std::string head = "[WARNING] collision for '" + m.name + "' failed (" + util::error_type_name(e) + "); ";
      if (const auto fallback = bbox_primitive(m)) {
        m.collision_primitives = {*fallback};
        run.collision_warnings.push_back(head + "used a bounding-box proxy.");
      } else {
        // A flat or empty part has no box: say so instead of claiming a proxy.
        run.collision_warnings.push_back(head + "no collision geometry.");
      }
    }
  }
}

}  // namespace detail
}  // namespace vantorel::pipeline
