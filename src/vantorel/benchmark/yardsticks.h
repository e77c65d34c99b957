#pragma once
// The yardsticks every joint-inference figure is read beside: the constant
// answer (every contact of the tree a revolute joint about a world axis drawn
// at random) and the contact screw alone (each contact the joint its screw
// reads, fixed where it reads none), both on the same contact tree as joint
// inference with learned models off; and the tree's own yardstick, the tree
// of nearest touches (each part hung on the part it touches closest, from the
// bulkiest part), its joints the constant answer.

#include <functional>
#include <string>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::benchmark {

using InferFn = std::function<std::vector<models::JointPrediction>(std::vector<models::AssemblyPart>& parts)>;

// Every tree edge revolute about +X, +Y or +Z drawn with the sample seed,
// hinged at the contact point, confidence 0.5, source "baseline:revolute".
// Sets each tree child's parent_index as inference does.
std::vector<models::JointPrediction> revolute_baseline_joints(std::vector<models::AssemblyPart>& parts);

// The constant answer on the tree of nearest touches: the minimum spanning
// forest of the contact graph by surface distance (equal distances in pair
// order), rooted at the part of largest box volume (the lowest index on a
// tie), every other component hung on the root; source "baseline:nearest".
std::vector<models::JointPrediction> nearest_touch_joints(std::vector<models::AssemblyPart>& parts);

// Every tree edge the joint its contact's screw reads ("geometric:screw"),
// or FIXED 0.5 "geometric:fixed-default" where the screw reads no motion.
std::vector<models::JointPrediction> screw_alone_joints(std::vector<models::AssemblyPart>& parts);

// The inference of a scored configuration: "revolute", "nearest" and "screw"
// the three above, any other id joint inference itself (whose learned models follow
// VANTOREL_USE_ML and VANTOREL_MODEL_DIR).
InferFn configuration_inference(const std::string& config_id);

}  // namespace vantorel::benchmark
