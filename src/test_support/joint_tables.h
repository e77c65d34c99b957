#pragma once
// Parts known only by name and joints written as one line, for tests of the
// joint-list logic that needs no geometry.

#include <functional>
#include <optional>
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

// A direction `deg` degrees off +Z, tilted towards +X.
models::Vec3 tilted_from_z(double deg);

// Checks a pass run on the single joint `before`: with no `rewrite`, it came
// back unchanged and uncounted; otherwise it is `before` with `rewrite`
// applied, counted once.
void expect_single_joint_pass(const std::vector<models::JointPrediction>& out, int count,
                              const models::JointPrediction& before,
                              const std::function<void(models::JointPrediction&)>& rewrite);

// Checks a coupling pass run on two joints, the first expected to lead: with
// no `multiplier`, both came back unchanged and uncounted; otherwise the
// leader is actuated without a mimic, and the follower is as before but
// mimics the leader's child with `multiplier`, carries `follower_actuated`
// and `source_suffix` after its source.
void expect_coupled_pair(const std::vector<models::JointPrediction>& out, int count,
                         const std::vector<models::JointPrediction>& before, const std::optional<double>& multiplier,
                         bool follower_actuated, const std::string& source_suffix = "");

}  // namespace vantorel::test_support
