#pragma once
// Moves parts that the contact tree hung without any contact (a group of
// parts that touch nothing else hangs by one of them from the nearest other
// group) onto their most probable connected part, as scored by the assembly
// graph network's structure head; a moved part takes its group along.
// Fail-soft: without a network it changes nothing.

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "vantorel/features/contact_tree.h"
#include "vantorel/joints/inference.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"

namespace vantorel::joints {

// Nearest parts by centroid that each part adds to the candidate pairs.
inline constexpr int STRUCT_K = 3;
// Least pair probability that re-parents an orphan.
inline constexpr double STRUCT_THRESHOLD = 0.5;

// The tree edges with each re-parented orphan's edge replaced (same place in
// the list, its infinite distance kept, the interface point measured between
// the new parent and the orphan); the input edges unchanged when nothing
// moves. Orphans are visited in ascending index and candidate pairs scanned in
// ascending order, so among equal probabilities the last pair scanned wins.
std::vector<features::ContactEdge> reconnect_orphans(const std::vector<models::AssemblyPart>& parts,
                                                     const mesh::MeshRefs& meshes,
                                                     const std::vector<features::ContactEdge>& edges, int root_index,
                                                     const LearnedServices& learned = default_learned_services());

// The scoring step on its own: `score` gets the parts and the sorted candidate
// pairs and returns pair probabilities (either orientation). Used by
// reconnect_orphans with the graph network's structure head.
using StructureScorer =
    std::function<std::map<std::pair<int, int>, double>(const std::vector<models::AssemblyPart>&,
                                                        const std::vector<std::pair<int, int>>&)>;
std::vector<features::ContactEdge> reconnect_orphans_scored(const std::vector<models::AssemblyPart>& parts,
                                                            const mesh::MeshRefs& meshes,
                                                            const std::vector<features::ContactEdge>& edges,
                                                            int root_index, const StructureScorer& score);

}  // namespace vantorel::joints
