#pragma once
// The client of the physics worker ("vantorel-physics-worker", the one
// program that links MuJoCo): it is started, limited, kept warm and ended
// like the reader worker (mesh/reader_worker.h), so a model that crashes,
// hangs or exhausts MuJoCo costs a process of ours, never the caller's.
//
// Settings (read from the environment on every call):
//   VANTOREL_PHYSICS_TIMEOUT_S   seconds one request may take (default 600)
//   VANTOREL_PHYSICS_MEMORY_MB   the worker's address-space limit in MiB
//                                (default 8192)
//   VANTOREL_PHYSICS_WORKER      the worker program; by default the one
//                                beside libvantorel

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantorel/mesh/reader_worker.h"
#include "vantorel/validate/physics_model.h"
#include "vantorel/validate/screen.h"

namespace vantorel::validate {

// MuJoCo refused the model ("MuJoCo: <message>", "MuJoCo failed:
// <message>"), or the worker did not answer ("physics worker crashed:
// signal 11", "physics worker timed out after 600 s", ...).
class PhysicsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The worker program this process starts.
std::filesystem::path physics_worker_path();
// True when that program exists and may be run: the physics engine is there.
bool physics_worker_present();
// The limits of one request, from the settings above.
mesh::ReaderLimits physics_limits();

// Compiles a URDF or MJCF document with its files; the compiled model's
// bodies and joints. Throws PhysicsError.
ModelTables compile_model(const ModelFiles& files);

// Compiles and saves: MuJoCo's own MJCF text of the compiled model, with its
// tables. Throws PhysicsError.
struct SavedModel {
  std::string xml;
  ModelTables tables;
};
SavedModel save_model(const ModelFiles& files);

// The box of every body with collision geoms, by body (link) name in body
// order, at the reference configuration (every joint at zero, the root
// fixed at the origin); bodies without a geom are left out. Throws
// PhysicsError.
std::vector<LinkBox> link_boxes(const ModelFiles& files);

// Screens a prepared model on MuJoCo. Throws PhysicsError when MuJoCo
// refuses the model or the worker fails; errors of the screen itself come
// back in the report (`available` false).
SimReport screen_model(const ScreenModel& model, const ScreenSettings& settings);

}  // namespace vantorel::validate
