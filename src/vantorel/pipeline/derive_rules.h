#pragma once
// The joint kinds that move, and the default actuation intent every front
// door gives a movable joint whose intent nobody set.

#include <array>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::pipeline {

// Every kind but fixed.
inline constexpr std::array<models::JointKind, 6> MOVABLE = {
    models::JointKind::REVOLUTE,  models::JointKind::CONTINUOUS, models::JointKind::PRISMATIC,
    models::JointKind::SPHERICAL, models::JointKind::PLANAR,     models::JointKind::SCREW};

constexpr bool is_movable(models::JointKind kind) { return kind != models::JointKind::FIXED; }

// For each joint whose `actuated` is unset and whose kind is movable: true,
// or false for a mimic follower, which takes its motion from its leader. An
// intent already set, true or false, is never replaced; a fixed joint keeps
// an unset intent.
void default_actuated(std::vector<models::JointPrediction>& joints);

}  // namespace vantorel::pipeline
