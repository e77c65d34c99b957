#pragma once
// The point-cloud joint network's inference side.

#include <filesystem>
#include <optional>

#include <Eigen/Core>

#include "vantorel/mesh/trimesh.h"
#include "vantorel/ml/model_dir.h"
#include "vantorel/models.h"

namespace vantorel::ml {

// The checkpoint's file name inside a model directory.
inline constexpr const char* kPointNetCheckpoint = "joint_pointnet.pt";

// True when `model_dir` holds "joint_pointnet.pt" and a network (on Eigen,
// PointNetModel) is built from it; the tensor library is never opened.
// Loaded networks are cached per directory text (the two most recently used);
// a directory without a checkpoint is looked at again on the next call, so a
// model written later is seen. Throws std::runtime_error for a checkpoint that
// cannot be read or that lacks a network parameter or its shape.
bool pointnet_available(const std::filesystem::path& model_dir = default_model_dir());

// The network's joint ("ml:pointnet"), or nullopt when no model is available
// (no checkpoint; the parts are then not read). Errors other than
// absence (an unreadable checkpoint, feature statistics that do not fit, a
// child without faces) propagate.
std::optional<models::JointPrediction> predict_joint_pointnet(
    const models::AssemblyPart& parent_part, const models::AssemblyPart& child_part,
    const models::Vec3& interface_xyz, const std::filesystem::path& model_dir = default_model_dir());

namespace detail {

// The decoding of one network output, apart from the network: the kind with
// its probability, and for the moving kinds the world axis from the child's
// principal frame of `child_points` (the regression head when
// `use_regression`), the frame taken only for those kinds.
models::JointPrediction decode_pointnet(const float type_logits[4], const float axis_logits[3],
                                        const float axis_reg[3], const Eigen::Ref<const mesh::Points>& child_points,
                                        bool use_regression);

}  // namespace detail

}  // namespace vantorel::ml
