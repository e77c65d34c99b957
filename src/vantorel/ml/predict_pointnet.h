#pragma once
// The point-cloud joint network's inference side.

#include <filesystem>
#include <optional>

#include "vantorel/ml/model_dir.h"
#include "vantorel/models.h"

namespace vantorel::ml {

// True when the learning framework loads and "joint_pointnet.pt" in
// `model_dir` builds a network. This build links no learning framework, so
// the answer is false.
bool pointnet_available(const std::filesystem::path& model_dir = default_model_dir());

// The network's joint ("ml:pointnet"), or nullopt when no model is available.
std::optional<models::JointPrediction> predict_joint_pointnet(
    const models::AssemblyPart& parent_part, const models::AssemblyPart& child_part,
    const models::Vec3& interface_xyz, const std::filesystem::path& model_dir = default_model_dir());

}  // namespace vantorel::ml
