#pragma once
// Which learned model files decided a joint, read from the joint's source:
// a report names a model only where it answered, never because it was
// loaded. "ml:gnn" is the graph network (joint_gnn.pt), "ml:pointnet" the
// point-cloud network (joint_pointnet.pt), "ml:tier1" the classifiers
// (joint_type.joblib for the kind; joint_axis.joblib for the axis of a
// movable joint, when the model directory holds one); an axis lent by
// another model ("ml:gnn+tier1") adds that model's file, a line lent by the
// contact's screw ("ml:gnn+screw") none; a rule's refinement of a model's
// answer ("corpus:prior(continuous|ml:tier1)") keeps the model's kind file,
// and so does a model that swayed a rule's answer (`swayed_by`). A rule's
// own source names no file.

#include <filesystem>
#include <string>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::pipeline {

// The file names (no folder) of the models behind `joint`, kind first; empty
// for a joint a rule decided. `model_dir` is where the axis classifier is
// looked for.
std::vector<std::string> answering_model_files(const models::JointPrediction& joint,
                                               const std::filesystem::path& model_dir);
std::vector<std::string> answering_model_files(const models::JointPrediction& joint);

// The files of `served` (the models the joint stage read) whose names some
// joint of `joints` was answered from, in the order of `served`; the axis
// classifier counts as there exactly when `served` holds it.
std::vector<std::filesystem::path> answering_files(const std::vector<std::filesystem::path>& served,
                                                   const std::vector<models::JointPrediction>& joints);

}  // namespace vantorel::pipeline
