#include "vantorel/joints/fork.h"

// placeholder until joints/fork lands: no lift member is recognised.

namespace vantorel::joints {

NameSet fork_lift_candidate_names(const Parts& /*parts*/) { return {}; }

JointsAndNames detect_fork_lift(const Parts& /*parts*/, Joints joints,
                                const std::optional<models::Vec3>& /*up_axis*/) {
  return {std::move(joints), {}};
}

}  // namespace vantorel::joints
