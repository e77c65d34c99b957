#include "vantorel/joints/semantic_prior_table.h"

#include "vantorel/util/env.h"

// placeholder until joints/semantic_prior_table lands: the shipped table is empty.

namespace vantorel::joints {

bool priors_enabled() { return util::get_env("VANTOREL_NO_PRIORS").value_or("") != "1"; }

std::pair<Joints, Json> apply_semantic_priors(const Parts& /*parts*/, Joints joints, bool /*enabled*/,
                                              const std::optional<Json>& /*priors*/) {
  Json report = {{"promoted", 0}, {"refined", 0},          {"vetoed", 0},
                 {"limits_filled", 0}, {"shape_used", 0}, {"events", Json::array()}};
  return {std::move(joints), std::move(report)};
}

}  // namespace vantorel::joints
