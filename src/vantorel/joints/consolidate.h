#pragma once
// Consolidation: parts joined rigidly, and rigid sub-assemblies, become one
// link each; the surviving joints are re-pointed at the merged links. A
// merged link keeps its representative's name, carries the summed mass as an
// explicit mass (no density) and keeps each constituent solid as a visual
// component. From here on the tree is carried by joint names alone:
// `parent_index` is not maintained.

#include <map>
#include <string>
#include <vector>

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// True for a fixed joint whose child is not protected and whose source
// begins with a prefix that stands for a real rigid connection (fasteners,
// bearing races, press fits, native fastened pairs, servos, collapses, rigid
// contacts, bolt patterns, multirotor frames, bodies of one rigid group).
bool is_rigid_merge_joint(const models::JointPrediction& joint, const NameSet& protect_children = {});

// Groups parts joined by rigid-merge joints into merged links; returns the
// inputs themselves when no joint qualifies. Otherwise every joint is a new
// record on the merged names (limits_source kept; screw_lead and is_loop
// reset), joints inside one group are dropped and of joints with the same
// ordered pair of links the first survives. Part names must be unique. Errors of the
// mesh merge propagate.
PartsAndJoints consolidate_rigid_groups(Parts parts, Joints joints, const NameSet& protect_children = {});

// Fuses every gatable leaf sub-assembly without an internal movable pair into
// one link; groups and movable pairs are judged on `pre_gate_joints` when
// given, else on `joints`, with `subassembly_gate_max_confidence` as the
// gate's threshold. Inputs without a product structure come back unchanged.
PartsAndJoints consolidate_subassemblies(Parts parts, Joints joints, const Joints* pre_gate_joints = nullptr,
                                         double subassembly_gate_max_confidence = 0.54,
                                         const NameSet& protect_children = {});

// Merges each part `link_of` names into the link it maps to, as a
// consolidation would, whatever joins them: the robot as it stood before
// bodies left their links. Each link keeps the name it maps to, whichever
// member the tree hangs it by; names that are no part are passed over.
// Joints are rewired as consolidate_rigid_groups rewires them; without a
// merge the inputs come back.
PartsAndJoints merge_into_links(Parts parts, const Joints& joints, const std::map<std::string, std::string>& link_of);

namespace detail {

// Disjoint sets over part names; the root of a joined class is b's root.
class UnionFind {
 public:
  explicit UnionFind(const std::vector<std::string>& names);
  // Throws std::out_of_range for a name that was never added.
  const std::string& find(const std::string& x);
  void unite(const std::string& a, const std::string& b);

 private:
  std::map<std::string, std::string> parent_;
};

// Replaces every class of `uf` (which must hold every part name) by one link
// and rewires the joints.
PartsAndJoints contract(Parts parts, const Joints& joints, UnionFind& uf);

// One link mesh from `members` (at least one), named `rep_name`: vertices and
// shifted faces stacked in member order, summed explicit mass, cylinders,
// planes and spheres concatenated, colour and assembly path of the first
// member named `rep_name` (else the first member), merged_from and one visual
// component per constituent solid. Errors of a member's mass estimate
// propagate.
models::PartMesh merge_meshes(const std::vector<const models::AssemblyPart*>& members, const std::string& rep_name);

// A member's explicit mass, else the mass-properties estimate of its mesh.
double part_mass(const models::PartMesh& mesh);

}  // namespace detail
}  // namespace vantorel::joints
