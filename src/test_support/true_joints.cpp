/*
 * Copies each true joint of a scene into a prediction record, one for one and in the same order,
 * so indices agree between the two lists.
 */
#include "test_support/true_joints.h"

namespace vantorel::test_support {

std::vector<models::JointPrediction> true_joint_predictions(const RobotScene& scene) {
  std::vector<models::JointPrediction> joints;
  joints.reserve(scene.joints.size());
  for (const auto& truth : scene.joints) {
    // Other types become FIXED here and never reach `joint_kind_from_string`.
    const bool movable = truth.type == "revolute" || truth.type == "continuous" || truth.type == "prismatic";
    models::JointPrediction j{.parent = truth.parent,
                              .child = truth.child,
                              .kind = movable ? models::joint_kind_from_string(truth.type) : models::JointKind::FIXED,
                              .axis = truth.axis_world};
    j.origin_xyz = truth.origin_world;
    joints.push_back(std::move(j));
  }
  return joints;
}

}  // namespace vantorel::test_support
