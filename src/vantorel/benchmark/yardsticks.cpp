#include "vantorel/benchmark/yardsticks.h"

#include <memory>

#include "vantorel/determinism.h"
#include "vantorel/features/contact.h"
#include "vantorel/joints/contact_screw.h"
#include "vantorel/joints/geometric_screw.h"
#include "vantorel/joints/inference.h"
#include "vantorel/joints/limits.h"

namespace vantorel::benchmark {
namespace {

using models::JointKind;
using models::JointPrediction;

// The tree joint inference builds with learned models off, each child's
// parent index set.
std::vector<features::ContactEdge> tree_edges(std::vector<models::AssemblyPart>& parts,
                                              const std::vector<mesh::TriMesh>& meshes) {
  if (parts.size() < 2) return {};
  std::vector<features::ContactEdge> edges = features::build_contact_tree(parts, meshes).edges;
  for (const auto& e : edges) parts[static_cast<std::size_t>(e.child_index)].parent_index = e.parent_index;
  return edges;
}

}  // namespace

std::vector<JointPrediction> revolute_baseline_joints(std::vector<models::AssemblyPart>& parts) {
  const std::vector<mesh::TriMesh> meshes = joints::part_meshes(parts);
  util::Rng rng = determinism::sample_rng();
  std::vector<JointPrediction> out;
  for (const auto& e : tree_edges(parts, meshes)) {
    JointPrediction j{parts[static_cast<std::size_t>(e.parent_index)].mesh.name,
                      parts[static_cast<std::size_t>(e.child_index)].mesh.name, JointKind::REVOLUTE};
    j.axis = models::Vec3::Unit(static_cast<Eigen::Index>(rng.below(3)));
    j.origin_xyz = e.interface_xyz;
    j.limits = joints::kRevoluteDefaultLimits;
    j.confidence = 0.5;
    j.source = "baseline:revolute";
    out.push_back(std::move(j));
  }
  return out;
}

std::vector<JointPrediction> screw_alone_joints(std::vector<models::AssemblyPart>& parts) {
  const std::vector<mesh::TriMesh> meshes = joints::part_meshes(parts);
  const std::vector<features::ContactEdge> edges = tree_edges(parts, meshes);
  std::vector<std::unique_ptr<joints::ContactSurface>> surfaces(parts.size());
  auto surface = [&](int index) -> const joints::ContactSurface& {
    auto& slot = surfaces[static_cast<std::size_t>(index)];
    if (!slot) slot = std::make_unique<joints::ContactSurface>(meshes[static_cast<std::size_t>(index)]);
    return *slot;
  };
  std::vector<JointPrediction> out;
  for (const auto& e : edges) {
    const std::string& parent = parts[static_cast<std::size_t>(e.parent_index)].mesh.name;
    const std::string& child = parts[static_cast<std::size_t>(e.child_index)].mesh.name;
    std::optional<JointPrediction> joint;
    if (const auto evidence = joints::screw_evidence(surface(e.parent_index), surface(e.child_index), e.distance)) {
      joint = joints::screw_prediction(parent, child, *evidence, e.interface_xyz);
    }
    if (!joint) {
      joint = JointPrediction{parent, child, JointKind::FIXED};
      joint->origin_xyz = e.interface_xyz;
      joint->confidence = 0.5;
      joint->source = "geometric:fixed-default";
    }
    out.push_back(std::move(*joint));
  }
  return out;
}

InferFn configuration_inference(const std::string& config_id) {
  if (config_id == "revolute") return revolute_baseline_joints;
  if (config_id == "screw") return screw_alone_joints;
  return [](std::vector<models::AssemblyPart>& parts) { return joints::infer_joints(parts); };
}

}  // namespace vantorel::benchmark
