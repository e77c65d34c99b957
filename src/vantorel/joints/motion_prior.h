#pragma once
// Motion priors: placeholder limits and actuation intent filled from what
// real robots of the same class do with joints of the same role.

#include <map>
#include <optional>
#include <string>

#include "vantorel/joints/results.h"
#include "vantorel/util/json.h"

namespace vantorel::joints {

// Link name to structural role name.
using RoleMap = std::map<std::string, std::string>;

// False when VANTOREL_NO_MOTION_PRIORS is "1".
bool motion_priors_enabled();

// Fills placeholder limits and intent from the motion prior table (`priors`,
// or the shipped one); a blank or absent class is derived from the names.
// Returns the joints and a report ("limits_filled", "intent_filled",
// "weak_filled", "robot_class", "events"). Returns at once when disabled or
// the table is empty.
std::pair<Joints, Json> apply_motion_priors(const Parts& parts, Joints joints,
                                            const std::optional<std::string>& robot_class = std::nullopt,
                                            bool enabled = true, const std::optional<Json>& priors = std::nullopt,
                                            const RoleMap& roles = {});

}  // namespace vantorel::joints
