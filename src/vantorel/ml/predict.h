#pragma once
// The tier-1 joint classifier's inference side: whether a trained model is
// present, and its joint for one parent-child pair.

#include <filesystem>
#include <optional>

#include "vantorel/ml/model_dir.h"
#include "vantorel/models.h"

namespace vantorel::ml {

// True when the joint-type model ("joint_type.joblib") of `model_dir` loads.
// This build carries no reader for trained gradient-boosting bundles, so the
// model counts as not loadable and the answer is false: joint inference then
// runs on its geometric and B-Rep rules alone.
bool models_available(const std::filesystem::path& model_dir = default_model_dir());

// The classifier's joint ("ml:tier1"), or nullopt when no model is available.
std::optional<models::JointPrediction> predict_joint(const models::AssemblyPart& parent_part,
                                                     const models::AssemblyPart& child_part,
                                                     const models::Vec3& interface_xyz,
                                                     const std::filesystem::path& model_dir = default_model_dir());

}  // namespace vantorel::ml
