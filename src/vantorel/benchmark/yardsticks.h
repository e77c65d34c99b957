#pragma once
// The yardsticks every joint-inference figure is read beside: the constant
// answer (every contact of the tree a revolute joint about a world axis drawn
// at random) and the contact screw alone (each contact the joint its screw
// reads, fixed where it reads none). Both hang the parts on the same contact
// tree as joint inference with learned models off.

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

// Every tree edge the joint its contact's screw reads ("geometric:screw"),
// or FIXED 0.5 "geometric:fixed-default" where the screw reads no motion.
std::vector<models::JointPrediction> screw_alone_joints(std::vector<models::AssemblyPart>& parts);

// The inference of a scored configuration: "revolute" and "screw" the two
// above, any other id joint inference itself (whose learned models follow
// VANTOREL_USE_ML and VANTOREL_MODEL_DIR).
InferFn configuration_inference(const std::string& config_id);

}  // namespace vantorel::benchmark
