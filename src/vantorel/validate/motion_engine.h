#pragma once
// The motion checks of motion.h on MuJoCo (defined in a `*_mujoco.cpp` file:
// the physics worker and the tests link it, libvantorel does not).

#include "vantorel/validate/motion.h"
#include "vantorel/validate/mujoco_model.h"

namespace vantorel::validate {

// Settles and drives `model` (its data is reset first and left changed).
// The report's format and path are left empty for the caller.
MotionReport motion_on_mujoco(MujocoModel& model, const MotionSettings& settings);
// The driven test of motion_on_mujoco alone: the joints' travel, expected
// travel and locks, finite unless a driven run went non-finite. The settle's
// fields keep their defaults.
MotionReport drive_on_mujoco(MujocoModel& model, const MotionSettings& settings);
// The settle of motion_on_mujoco alone; the driven test's fields keep their
// defaults. motion_on_mujoco's report is merged_motion of the two.
MotionReport settle_on_mujoco(MujocoModel& model, const MotionSettings& settings);

}  // namespace vantorel::validate
