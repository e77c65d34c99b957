#include "vantorel/joints/hardware_demotion.h"

// placeholder until joints/hardware_demotion lands: nothing is absorbed or demoted.

namespace vantorel::joints {

std::pair<Parts, int> absorb_fasteners(Parts parts, bool /*by_name*/) { return {std::move(parts), 0}; }

JointsAndNames demote_fasteners(const Parts& /*parts*/, Joints joints, bool /*by_name*/,
                                double /*max_volume_fraction*/) {
  return {std::move(joints), {}};
}
JointsAndNames demote_bearings(const Parts& /*parts*/, Joints joints) { return {std::move(joints), {}}; }
JointsAndNames demote_servo_cases(const Parts& /*parts*/, Joints joints) { return {std::move(joints), {}}; }
JointsAndNames demote_sensors(const Parts& /*parts*/, Joints joints) { return {std::move(joints), {}}; }

}  // namespace vantorel::joints
