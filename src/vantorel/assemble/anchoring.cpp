#include "vantorel/assemble/anchoring.h"

namespace vantorel::assemble {

const std::set<std::string>& anchor_to_world_classes() {
  static const std::set<std::string> classes{"arm"};
  return classes;
}

bool should_anchor_to_world(const std::vector<models::AssemblyPart>& parts,
                            const std::vector<models::JointPrediction>& joints,
                            const std::optional<std::string>& robot_class, const Services& services) {
  const auto [label, confidence] = services.robot_class(parts, joints, robot_class);
  (void)confidence;
  return anchor_to_world_classes().contains(label);
}

void fix_continuous_zero_limits(engine::RobotBuilder& builder) {
  auto joints = builder.robot().joints;
  for (auto& joint : joints) {
    if (joint.type != engine::JointType::CONTINUOUS || !joint.limits) continue;
    const engine::JointLimits& limits = *joint.limits;
    if (limits.lower && limits.upper && *limits.lower == 0.0 && *limits.upper == 0.0) {
      joint.limits = engine::JointLimits{std::nullopt, std::nullopt, limits.effort, limits.velocity};
    }
  }
  builder.robot().joints = std::move(joints);
}

}  // namespace vantorel::assemble
