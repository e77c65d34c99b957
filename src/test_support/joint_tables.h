#pragma once
// Parts known only by name and joints written as one line, for tests of the
// joint-list logic that needs no geometry.

#include <string>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::test_support {

// One part per name, in order, with an empty mesh.
std::vector<models::AssemblyPart> named_parts(const std::vector<std::string>& names);

// A joint from `parent` to `child`.
models::JointPrediction make_joint(std::string parent, std::string child,
                                   models::JointKind kind = models::JointKind::REVOLUTE, double confidence = 0.5);

// "parent>child" of each joint, in order.
std::vector<std::string> joint_edges(const std::vector<models::JointPrediction>& joints);

}  // namespace vantorel::test_support
