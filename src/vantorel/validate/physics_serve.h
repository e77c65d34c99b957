#pragma once
// The physics worker's side of its requests (defined in a `*_mujoco.cpp`
// file, linked by the worker and the tests only). Requests, by "op":
//   "compile" {"model": ModelFiles}            -> {"tables": ModelTables}
//   "mjcf"    {"model": ModelFiles}            -> {"tables", "xml": MuJoCo's MJCF text}
//   "boxes"   {"model": ModelFiles}            -> {"boxes": [LinkBox]}
//   "screen"  {"screen": ScreenModel, "settings": {...}} -> {"report": SimReport}
//   "motion"  {"model": ModelFiles, "settings": MotionSettings} -> {"report": MotionReport}
//   "drive"   as "motion", the driven test alone  -> {"report": MotionReport}
//   "settle"  as "motion", the settle alone       -> {"report": MotionReport}
//   "roll"    {"model": ModelFiles, "command": BaseDriveCommand, "settings":
//             BaseDriveSettings}                -> {"report": BaseDriveReport}
// A model MuJoCo refuses answers {"error": "MuJoCo: <message>"}; a fatal
// MuJoCo error answers {"error": "MuJoCo failed: <message>", "retire": true}
// and ends the worker.

#include <cstddef>

#include "vantorel/mesh/reader_worker.h"
#include "vantorel/validate/screen.h"

namespace vantorel::validate {

// Builds the reply to `request` in `sink`; returns its size.
std::size_t serve_physics_request(const Json& request, mesh::ReplySink& sink);

// The worker's warm-up (serve_worker_requests): the screen of a two-link
// robot of cube meshes with the outward sweep of its hinge, which goes
// through the parsing, compiling, collision and reply code a robot's screen
// uses. Its warnings are taken with it.
Json warm_up_request();

// Sets MuJoCo's hooks for a worker process (see install_mujoco_hooks).
void install_worker_hooks();

}  // namespace vantorel::validate
