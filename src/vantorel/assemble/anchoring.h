#pragma once
// Two decisions around the link-by-link build: whether the root link is
// welded to a synthetic world link (a CAD file does not say whether the robot
// is bolted down), and clearing the zero position range a backend may record
// on continuous joints (a consumer enforcing it would lock wheels at zero).

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vantorel/assemble/services.h"
#include "vantorel/engine/engine.h"
#include "vantorel/models.h"

namespace vantorel::assemble {

// Coarse robot classes whose root is welded to the world.
const std::set<std::string>& anchor_to_world_classes();

// True when the shared robot classification of the parts, joints and the
// caller's class text answers a class of anchor_to_world_classes(), at any
// confidence. Errors of the classification propagate.
bool should_anchor_to_world(const std::vector<models::AssemblyPart>& parts,
                            const std::vector<models::JointPrediction>& joints,
                            const std::optional<std::string>& robot_class, const Services& services);

// Replaces the limits of every continuous joint whose range is exactly
// lower = upper = 0 by limits without a range (effort and velocity kept);
// joint count and order never change.
void fix_continuous_zero_limits(engine::RobotBuilder& builder);

}  // namespace vantorel::assemble
