#pragma once
// The drive test of base_drive.h on MuJoCo (defined in a `*_mujoco.cpp`
// file: the physics worker and the tests link it, libvantorel does not).

#include "vantorel/validate/base_drive.h"
#include "vantorel/validate/mujoco_model.h"

namespace vantorel::validate {

// Settles and drives the base of `model` (a free_base_on_floor model; its
// data is reset first and left changed) forward and into a left turn.
// The report's path and configuration are left empty for the caller; a
// joint the command names that the model lacks, or a base that is not
// free, is the report's error.
BaseDriveReport base_drive_on_mujoco(MujocoModel& model, const BaseDriveCommand& command,
                                     const BaseDriveSettings& settings);

}  // namespace vantorel::validate
