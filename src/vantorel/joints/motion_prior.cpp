#include "vantorel/joints/motion_prior.h"

#include "vantorel/util/env.h"

// placeholder until joints/motion_prior lands: the shipped table is empty.

namespace vantorel::joints {

bool motion_priors_enabled() { return util::get_env("VANTOREL_NO_MOTION_PRIORS").value_or("") != "1"; }

std::pair<Joints, Json> apply_motion_priors(const Parts& /*parts*/, Joints joints,
                                            const std::optional<std::string>& /*robot_class*/, bool /*enabled*/,
                                            const std::optional<Json>& /*priors*/, const RoleMap& /*roles*/) {
  Json report = {{"limits_filled", 0}, {"intent_filled", 0}, {"weak_filled", 0},
                 {"robot_class", nullptr}, {"events", Json::array()}};
  return {std::move(joints), std::move(report)};
}

}  // namespace vantorel::joints
