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

// The module at large (its place in the map, its rules and what it leans on):
//
// Reinforcement-learning assets of one finished conversion (`vantorel::rl`, umbrella header
// `rl.h`): the domain-randomisation ranges `build_randomization`/`RandomizationSpec` from each
// value's certainty (`randomization`), the Isaac Lab environment scaffold `export_isaac_lab_env`
// with `randomization.json` and its README (`scaffold`), the keyboard teleoperation mapping and
// driver `build_teleop_mapping`/`export_teleop` (`teleop`); text only, names into Python through
// `exporters::python_str_body`, file names through `util::contained_path`; may use `util`,
// `models`, `assemble` (the limits a URDF joint without its own is written with) and `export`
// (escaper, templates); written by `orvanel-urdf rl-export`.
//
// Its place in the module order: the reinforcement-learning assets of a finished conversion, over
// `export`'s Python escaper and template filling.
