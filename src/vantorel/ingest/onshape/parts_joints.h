#pragma once
// The translation of a finished Onshape assembly model into the system's two
// lists: one part per rigid body that received a mesh, one joint per tree
// edge between two such bodies, at confidence 1.0 with the source
// "onshape:mate-<kind>". Meshes and masses come from injected loaders, so the
// translation itself needs no network.

#include <functional>
#include <optional>
#include <vector>

#include "vantorel/ingest/onshape/model.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"

namespace vantorel::ingest::onshape {

// One part's mesh in the part's own frame, metres; nullopt when it has none.
using MeshLoader = std::function<std::optional<mesh::TriMesh>(const Json& instance)>;
// One part's mass in kilograms; nullopt when it has none.
using MassLoader = std::function<std::optional<double>(const Json& instance)>;

struct PartsAndJoints {
  std::vector<models::AssemblyPart> parts;
  std::vector<models::JointPrediction> joints;
};

// Bodies in ascending number; for each usable part occurrence of a body (not
// suppressed, with a part id) the mesh loader once, its mesh placed by the
// occurrence's transform, then the mass loader (when given) for a placed
// mesh; a mesh without area (has_area) is not placed. A body's placed meshes are concatenated; its mass is the sum of the
// masses given when that is above 0. Joints follow the trees: axis the mate
// frame's Z (unit; absent for fixed), origin its origin, the DOF's limits.
// Loader errors and the model's pass through; missing data is skipped.
PartsAndJoints build_parts_and_joints(const OnshapeAssembly& assembly, const MeshLoader& mesh_loader,
                                      const MassLoader& mass_loader = {});

}  // namespace vantorel::ingest::onshape
