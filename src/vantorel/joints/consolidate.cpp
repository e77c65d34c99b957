#include "vantorel/joints/consolidate.h"

// placeholder until joints/consolidate lands: nothing merges.

namespace vantorel::joints {

PartsAndJoints consolidate_rigid_groups(Parts parts, Joints joints, const NameSet& /*protect_children*/) {
  return {std::move(parts), std::move(joints)};
}

PartsAndJoints consolidate_subassemblies(Parts parts, Joints joints, const Joints* /*pre_gate_joints*/,
                                         double /*subassembly_gate_max_confidence*/,
                                         const NameSet& /*protect_children*/) {
  return {std::move(parts), std::move(joints)};
}

}  // namespace vantorel::joints
