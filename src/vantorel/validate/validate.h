#pragma once
// The export validation package's public names, in the order other stages
// know them: SimJointResult and SimReport (sim_report.h), simulate_available
// and simulate_urdf (simulate.h), RepairAction and RepairReport
// (sim_report.h) with repair_with_sim (repair.h), FormatCheck,
// RoundTripReport, verify_exports and verify_result (roundtrip.h).

#include "vantorel/validate/repair.h"
#include "vantorel/validate/roundtrip.h"
#include "vantorel/validate/sim_report.h"
#include "vantorel/validate/simulate.h"

// The module at large (its place in the map, its rules and what it leans on):
//
// Export validation (`vantorel::validate`): the physics screen's records `SimJointResult`,
// `SimReport` and the repair's records (`sim_report`); the screen over an engine interface,
// `ScreenEngine` (`screen`: per-joint motion, collision probe, overlap query, limit sweep, the
// driver `run_screen`); what MuJoCo is given for a URDF on disk, its collision meshes resolved
// inside the URDF's folder and handed over from memory (`model_input`); the records that travel to
// the physics worker (`physics_model`); the worker's client (`physics_worker`: `compile_model`,
// `save_model`, `link_boxes` (each link's box around its collision geoms at rest, base fixed),
// `screen_model`) and `simulate_urdf`/`simulate_available` (`simulate`); the simulation-driven
// repair `repair_with_sim` (`repair`: demotion, axis flips and the child's other principal axes
// from `parts::principal_axes`, bounded passes of re-export and re-screen); the export round trip
// (`roundtrip`: `FormatCheck`, `RoundTripReport`, `verify_exports`, `verify_result`; its readers
// in `roundtrip_readers`: URDF and SDF through `xml`, MJCF compiled in the physics worker from
// `mjcf_file_input`, USD through `usd_read`, the reader of the USDA subset the USD exporter
// writes, Drake directives by their first file reference; every joint and the base held against
// the URDF's in `roundtrip_joints`: parent, kind, axis within 1°, limits, welded or free); how the
// written files behave in MuJoCo (`motion`: the URDF exactly as written, `urdf_as_written`, and
// the MJCF on a floor settled 2 s under gravity and every joint driven, `check_motion`,
// `check_written_models`; a finished conversion's round trip runs them; `prepare_motion_check`
// compiles the hull tables of the URDF's new meshes beside the screen, each group alone in a
// worker (`urdf_meshes_alone`), or runs the whole check of the URDF ahead, whose answer a check
// of the same files takes; a check takes the tables the process made of its mesh files);
// whether a wheeled base drives as its drive configuration says (`base_drive`: the URDF as
// written set free on a floor, `free_base_on_floor`, driven forward and into a left turn through
// velocity servos by the wheels a diff-drive or Ackermann configuration names,
// `read_drive_command`, `check_base_drive`, in the worker's "roll" request); `validate.h` gathers the package's eleven public names; MuJoCo itself only in
// `*_mujoco.cpp` (the engine `mujoco_engine`, the compiled model `mujoco_model`, a URDF compiled
// without hulls and given the tables of earlier compiles `hull_tables`, the settle and driven runs
// `motion_mujoco`, the base's drive `base_drive_mujoco`, the worker's requests `physics_serve`),
// which the physics worker and the tests
// link; may use `util`, `xml`, `models`, `mesh`, `corpus`, `parts`.
//
// Its place in the module order: the physics screen, its records and the physics worker's client,
// which the MJCF exporter and the finish call; the repair and the export round trip.
