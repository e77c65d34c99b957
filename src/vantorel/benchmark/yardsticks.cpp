/*
 * Provides simple joint predictors to measure the full joint inference against, and picks one by
 * its configuration id. Each predictor first builds a tree of contact edges over the parts, then
 * turns every edge into one joint. Two of them give the same kind of blind revolute answer on
 * different trees, and the third reads the joint from contact surfaces. Building a tree also
 * writes `parent_index` into the caller's parts, so the parts come back changed.
 */
#include "vantorel/benchmark/yardsticks.h"

#include <algorithm>
#include <memory>

#include "vantorel/determinism.h"
#include "vantorel/features/contact.h"
#include "vantorel/joints/contact_screw.h"
#include "vantorel/joints/geometric.h"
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
                                              const mesh::MeshRefs& meshes) {
  // One part or none has nothing to join: the result is empty and the parts stay as they were.
  if (parts.size() < 2) return {};
  std::vector<features::ContactEdge> edges = features::build_contact_tree(parts, meshes).edges;
  // Only children are written, so a part that is no edge's child keeps the parent index it came
  // with.
  for (const auto& e : edges) parts[static_cast<std::size_t>(e.child_index)].parent_index = e.parent_index;
  return edges;
}

// Each part hung on the part it touches closest: Kruskal by ascending
// distance from the bulkiest part, breadth first; unreached parts on the root.
std::vector<features::ContactEdge> nearest_touch_edges(std::vector<models::AssemblyPart>& parts,
                                                       const mesh::MeshRefs& meshes) {
  if (parts.size() < 2) return {};
  const double tol = features::contact_tolerance(meshes);
  const features::Graph graph = features::contact_graph(meshes, tol);
  // Made with the same number of nodes, so indices match the original graph and a part without
  // contacts still has its node.
  features::Graph by_nearness(graph.num_nodes());
  for (const auto& [key, data] : graph.edges()) {
    features::EdgeData nearness = data;
    // The spanning tree maximises strength, so the distance is negated to prefer close pairs:
    // distances 0.001 and 0.02 become -0.001 and -0.02, and the first wins.
    nearness.strength = -data.weight;
    by_nearness.add_edge(key.first, key.second, nearness);
  }
  const features::Graph span = features::maximum_spanning_tree(by_nearness);
  const std::vector<features::PartShape> shapes = features::part_shapes(meshes);
  int root = 0;
  for (std::size_t i = 1; i < shapes.size(); ++i) {
    // The strict comparison keeps the lowest index on a tie: volumes 2, 5, 5 make part 1 the root.
    if (shapes[i].bbox_volume > shapes[static_cast<std::size_t>(root)].bbox_volume) root = static_cast<int>(i);
  }
  // Takes the original graph beside the tree, because the edge strengths in `by_nearness` are
  // negated distances and not the real ones.
  std::vector<features::ContactEdge> edges = features::orient_tree(graph, span, shapes, root);
  for (const auto& e : edges) parts[static_cast<std::size_t>(e.child_index)].parent_index = e.parent_index;
  return edges;
}

// Every edge revolute about a world axis drawn with the sample seed.
std::vector<JointPrediction> constant_answer(const std::vector<models::AssemblyPart>& parts,
                                             const std::vector<features::ContactEdge>& edges, const char* source) {
  // One draw is made per edge, so an edge's axis depends on its place in the list and not on
  // geometry; reordering the edges changes the answer.
  util::Rng rng = determinism::sample_rng();
  std::vector<JointPrediction> out;
  for (const auto& e : edges) {
    JointPrediction j{parts[static_cast<std::size_t>(e.parent_index)].mesh.name,
                      parts[static_cast<std::size_t>(e.child_index)].mesh.name, JointKind::REVOLUTE};
    // The draw is 0, 1 or 2 and selects the unit vector along X, Y or Z.
    j.axis = models::Vec3::Unit(static_cast<Eigen::Index>(rng.below(3)));
    j.origin_xyz = e.interface_xyz;
    j.limits = joints::kRevoluteDefaultLimits;
    // A constant, so it carries no information about how likely the joint is to be right.
    j.confidence = 0.5;
    j.source = source;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace

std::vector<JointPrediction> revolute_baseline_joints(std::vector<models::AssemblyPart>& parts) {
  const mesh::MeshRefs meshes = joints::part_meshes(parts);
  return constant_answer(parts, tree_edges(parts, meshes), "baseline:revolute");
}

// Shares `constant_answer` with the revolute baseline, so the two differ in the tree they hang the
// parts on and in the source label.
std::vector<JointPrediction> nearest_touch_joints(std::vector<models::AssemblyPart>& parts) {
  const mesh::MeshRefs meshes = joints::part_meshes(parts);
  return constant_answer(parts, nearest_touch_edges(parts, meshes), "baseline:nearest");
}

// Uses the same tree as the revolute baseline, so a difference between the two comes from the
// joints and not from which parts are connected.
std::vector<JointPrediction> screw_alone_joints(std::vector<models::AssemblyPart>& parts) {
  const mesh::MeshRefs meshes = joints::part_meshes(parts);
  const std::vector<features::ContactEdge> edges = tree_edges(parts, meshes);
  // One slot per part, filled on first use, so a parent with several children has its surface
  // built once. The vector is never resized and each surface sits on the heap, so a reference from
  // `surface` stays valid while another slot is filled.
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
    // An edge without a screw joint still gets a fixed one at the contact point, so the result has
    // one joint per edge, in edge order.
    if (!joint) {
      joint = JointPrediction{parent, child, JointKind::FIXED};
      joint->origin_xyz = e.interface_xyz;
      joint->confidence = 0.5;
      joint->source = std::string(joints::FIXED_DEFAULT_SOURCE);
    }
    out.push_back(std::move(*joint));
  }
  return out;
}

// Any id other than the three named ones, an empty or misspelt one included, selects the full
// joint inference; no id is rejected.
InferFn configuration_inference(const std::string& config_id) {
  if (config_id == "revolute") return revolute_baseline_joints;
  if (config_id == "nearest") return nearest_touch_joints;
  if (config_id == "screw") return screw_alone_joints;
  return [](std::vector<models::AssemblyPart>& parts) { return joints::infer_joints(parts); };
}

}  // namespace vantorel::benchmark
