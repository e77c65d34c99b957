#include "vantorel/joints/multibolt.h"

// placeholder until joints/multibolt lands: no bolt pattern is found.

namespace vantorel::joints {

JointsAndNames demote_multibolt_rigid(const Parts& /*parts*/, Joints joints,
                                      const std::vector<models::JointKind>& /*kinds*/, const NameSet& /*exclude*/) {
  return {std::move(joints), {}};
}

NamePairs bolted_pairs(const Parts& /*parts*/, const Joints& /*joints*/) { return {}; }

}  // namespace vantorel::joints
