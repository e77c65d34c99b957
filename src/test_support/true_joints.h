#pragma once
// A robot description's true joints as the conversion's joint records, for
// tests that run the finish or an exporter on a real robot at rest pose
// without going through joint inference.

#include <vector>

#include "test_support/robot_scene.h"
#include "vantorel/models.h"

namespace vantorel::test_support {

// One record per true joint, in scene order: its parent and child, its kind
// (revolute, continuous and prismatic as written, every other type fixed),
// its axis and origin in the world frame.
std::vector<models::JointPrediction> true_joint_predictions(const RobotScene& scene);

}  // namespace vantorel::test_support
