#pragma once
// Facts recorded on raw part names before consolidation, restated on the
// links the parts were merged into: pairs of bolted parts, and the joints
// that close loops beside the tree.

#include <string>
#include <unordered_map>
#include <vector>

#include "vantorel/joints/results.h"

namespace vantorel::pipeline {

// Raw part name to the name of the link holding it: each part's own name to
// itself, then every name of its merged_from to it, a later part overriding
// an earlier one.
std::unordered_map<std::string, std::string> link_of_names(const joints::Parts& parts);

// `pairs` restated on link names (a name no part knows stays as it is);
// pairs whose two names end inside one link are dropped.
joints::NamePairs remap_pairs(const joints::NamePairs& pairs, const joints::Parts& parts);

// The loop candidates that still close a loop between two live links, in
// candidate order: each kept one has its ends mapped onto the links (its own
// direction kept) and is_loop set, in `loops` as well as in the result.
// Dropped: fixed joints, candidates inside one link or naming a part that no
// link holds, candidates joining the two links of a tree joint, and any
// candidate joining two links an earlier candidate already joined.
std::vector<models::JointPrediction> remap_loop_joints(std::vector<models::JointPrediction>& loops,
                                                       const joints::Parts& parts,
                                                       const std::vector<models::JointPrediction>& tree_joints);

// The contacts to exclude on the links: `pairs` mapped onto the links that
// hold their parts, in name order, without pairs inside one link, naming a
// part no link holds, or joined by a tree or loop joint.
std::vector<std::pair<std::string, std::string>> excluded_links(const joints::NamePairs& pairs,
                                                                const joints::Parts& parts,
                                                                const std::vector<models::JointPrediction>& tree_joints,
                                                                const std::vector<models::JointPrediction>& loops);

}  // namespace vantorel::pipeline
