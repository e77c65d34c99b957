// The mesh of a link fused from several solids: one triangle buffer for
// kinematics, collision and inertia, one explicit mass, the members' exact
// features, and each solid kept apart for display.

#include "vantorel/inertia/mass_properties.h"
#include "vantorel/joints/consolidate.h"
#include "vantorel/util/parallel.h"

namespace vantorel::joints::detail {

double part_mass(const models::PartMesh& mesh) {
  // An explicit mass (zero included) is trusted; anything else goes through
  // the exporter's own estimator, since the sum becomes an explicit mass that
  // nothing downstream recomputes.
  if (mesh.mass) return *mesh.mass;
  return inertia::compute_mass_properties(mesh).mass;
}

models::PartMesh merge_meshes(const std::vector<const models::AssemblyPart*>& members, const std::string& rep_name) {
  const models::AssemblyPart* rep = members.front();
  for (const auto* m : members) {
    if (m->mesh.name == rep_name) {
      rep = m;
      break;
    }
  }
  Eigen::Index n_vertices = 0, n_faces = 0;
  for (const auto* m : members) {
    n_vertices += m->mesh.vertices.rows();
    n_faces += m->mesh.num_triangles();
  }
  models::PartMesh out;
  out.name = rep_name;
  out.vertices.resize(n_vertices, 3);
  models::Faces faces(n_faces, 3);
  Eigen::Index v_at = 0, f_at = 0;
  // The members' mass estimates are the costly part of a merge: each on the
  // shared pool, summed below in member order.
  const std::vector<double> masses =
      util::parallel_map<double>(members.size(), [&](std::size_t i) { return part_mass(members[i]->mesh); });
  double mass = 0.0;
  std::size_t at = 0;
  std::vector<models::CylinderFeature> cylinders;
  std::vector<models::PlaneFeature> planes;
  std::vector<models::SphereFeature> spheres;
  for (const auto* m : members) {
    const auto& pm = m->mesh;
    const Eigen::Index nv = pm.vertices.rows();
    if (nv) out.vertices.middleRows(v_at, nv) = pm.vertices;
    if (const Eigen::Index nf = pm.num_triangles()) {
      faces.middleRows(f_at, nf) = pm.faces->array() + static_cast<std::int64_t>(v_at);
      f_at += nf;
    }
    v_at += nv;
    mass += masses[at++];
    if (!pm.visual_components.empty()) {
      out.visual_components.insert(out.visual_components.end(), pm.visual_components.begin(),
                                   pm.visual_components.end());
    } else {
      out.visual_components.push_back(
          {pm.name, pm.vertices, pm.faces ? *pm.faces : models::Faces(0, 3), pm.color});
    }
    if (pm.brep) {
      cylinders.insert(cylinders.end(), pm.brep->cylinders.begin(), pm.brep->cylinders.end());
      planes.insert(planes.end(), pm.brep->planes.begin(), pm.brep->planes.end());
      // Ball joints are found from the sphere faces of the merged links, so
      // they stay with the link.
      spheres.insert(spheres.end(), pm.brep->spheres.begin(), pm.brep->spheres.end());
    }
    out.merged_from.push_back(pm.name);
    out.merged_from.insert(out.merged_from.end(), pm.merged_from.begin(), pm.merged_from.end());
  }
  out.faces = std::move(faces);
  out.mass = mass;
  if (!cylinders.empty() || !planes.empty() || !spheres.empty()) {
    out.brep = models::BRepFeatures{std::move(cylinders), std::move(planes), std::move(spheres)};
  }
  out.color = rep->mesh.color;
  out.assembly_path = rep->mesh.assembly_path;
  return out;
}

}  // namespace vantorel::joints::detail
