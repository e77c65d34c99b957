#pragma once
// The default actuation intent every front door gives a movable joint whose
// intent nobody set.

#include <vector>

#include "vantorel/models.h"
#include "vantorel/pipeline/options.h"

namespace vantorel::pipeline {

// For each joint whose `actuated` is unset and whose kind is movable: true,
// or false for a mimic follower, which takes its motion from its leader. An
// intent already set, true or false, is never replaced; a fixed joint keeps
// an unset intent.
void default_actuated(std::vector<models::JointPrediction>& joints);

}  // namespace vantorel::pipeline
