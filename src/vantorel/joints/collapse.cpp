#include "vantorel/joints/collapse.h"

// placeholder until joints/collapse lands: no group has a duplicate.

namespace vantorel::joints {

JointsAndCount collapse_redundant_coaxial(Joints joints, const Parts* /*parts*/) { return {std::move(joints), 0}; }
JointsAndCount collapse_series_coaxial(Joints joints, const Parts* /*parts*/) { return {std::move(joints), 0}; }

}  // namespace vantorel::joints
