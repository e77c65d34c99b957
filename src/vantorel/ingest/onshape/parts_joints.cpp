#include "vantorel/ingest/onshape/parts_joints.h"

#include <algorithm>
#include <map>
#include <set>

#include "vantorel/ingest/single_mesh.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::ingest::onshape {
namespace {

bool usable(const Json& instance) {
  if (truthy(entry(instance, "suppressed"))) return false;
  const Json& part_id = entry(instance, "partId");
  return !part_id.is_null() && part_id != "";
}

// The body's placed meshes and mass, or nullopt when no mesh was placed.
std::optional<models::PartMesh> body_mesh(const OnshapeAssembly& assembly, int body,
                                          const std::vector<OccurrenceOfPart>& occurrences, const MeshLoader& mesh_loader,
                                          const MassLoader& mass_loader) {
  std::vector<mesh::TriMesh> placed;
  double total_mass = 0.0;
  bool have_mass = false;
  for (const OccurrenceOfPart& pair : occurrences) {
    if (!usable(*pair.instance)) continue;
    std::optional<mesh::TriMesh> loaded = mesh_loader(*pair.instance);
    // A mesh without area would reach the conversion as a part without a
    // hull; it is left out like an empty one.
    if (!loaded || !has_area(*loaded)) continue;
    const Eigen::Matrix4d placement = occurrence_transform(*pair.occurrence);
    mesh::apply_transform(*loaded, placement);
    placed.push_back(std::move(*loaded));
    if (mass_loader) {
      if (const std::optional<double> mass = mass_loader(*pair.instance)) {
        total_mass += *mass;
        have_mass = true;
      }
    }
  }
  if (placed.empty()) return std::nullopt;
  mesh::TriMesh whole = placed.size() == 1 ? std::move(placed.front()) : mesh::concatenate(placed);
  models::PartMesh part{.name = assembly.body_link_name(body), .vertices = std::move(whole.vertices),
                        .faces = std::move(whole.faces)};
  part.is_watertight = mesh::is_watertight(mesh::TriMesh{part.vertices, *part.faces});
  if (have_mass && total_mass > 0.0) part.mass = total_mass;
  return part;
}

}  // namespace

PartsAndJoints build_parts_and_joints(const OnshapeAssembly& assembly, const MeshLoader& mesh_loader,
                                      const MassLoader& mass_loader) {
  PartsAndJoints out;
  std::set<int> bodies;
  for (const auto& [id, body] : assembly.instance_body) bodies.insert(body);
  std::map<int, std::size_t> body_to_index;
  const std::map<int, std::vector<OccurrenceOfPart>> occurrences = assembly.part_occurrences_by_body();
  for (const int body : bodies) {
    const auto found = occurrences.find(body);
    if (body == INSTANCE_IGNORE || found == occurrences.end()) continue;
    std::optional<models::PartMesh> part = body_mesh(assembly, body, found->second, mesh_loader, mass_loader);
    if (!part) continue;
    body_to_index[body] = out.parts.size();
    out.parts.push_back(models::AssemblyPart{.mesh = std::move(*part)});
  }

  // The first DOF of each pair of bodies, as get_dof finds it, looked up
  // without a scan per joint.
  std::map<std::pair<int, int>, const Dof*> dof_of_pair;
  for (const Dof& dof : assembly.dofs) {
    dof_of_pair.emplace(std::minmax(dof.body1, dof.body2), &dof);
  }
  for (const auto& [parent, children] : assembly.tree_children) {
    const auto parent_at = body_to_index.find(parent);
    if (parent_at == body_to_index.end()) continue;
    for (const int child : children) {
      const auto child_at = body_to_index.find(child);
      if (child_at == body_to_index.end()) continue;
      const auto pair = dof_of_pair.find(std::minmax(parent, child));
      const Dof& dof = pair != dof_of_pair.end() ? *pair->second : assembly.get_dof(parent, child);
      Eigen::Vector3d axis = dof.T_world_mate.block<3, 1>(0, 2);
      const double length = axis.norm();
      axis /= length > 0.0 ? length : 1.0;
      out.parts[child_at->second].parent_index = static_cast<int>(parent_at->second);
      models::JointPrediction joint{.parent = out.parts[parent_at->second].mesh.name,
                                    .child = out.parts[child_at->second].mesh.name,
                                    .kind = dof.kind};
      if (dof.kind != models::JointKind::FIXED) joint.axis = axis;
      joint.origin_xyz = dof.T_world_mate.block<3, 1>(0, 3);
      joint.limits = dof.limits;
      joint.confidence = 1.0;
      joint.source = "onshape:mate-" + std::string(models::to_string(dof.kind));
      out.joints.push_back(std::move(joint));
    }
  }
  return out;
}

}  // namespace vantorel::ingest::onshape
