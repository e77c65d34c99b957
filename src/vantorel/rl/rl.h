#pragma once
// Reinforcement-learning assets of one finished conversion: the
// domain-randomisation ranges (`build_randomization`, `RandomizationSpec`),
// the Isaac Lab environment scaffold (`export_isaac_lab_env`) and the
// keyboard teleoperation rig (`build_teleop_mapping`, `TeleopMapping`,
// `export_teleop`). Structure and randomisable assets only, never a trained
// policy.

#include "vantorel/rl/randomization.h"
#include "vantorel/rl/scaffold.h"
#include "vantorel/rl/teleop.h"
