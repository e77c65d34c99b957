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
// The compiles a robot's new meshes are split over when the conversion may
// use `threads`: one per four threads, at least one and at most three.
std::size_t compiles_at_once(std::size_t threads);
// The physics workers a conversion starts as it begins: one for each of
// those compiles and one for the screen beside them (a screen that found
// them all busy would start a worker of its own and wait for its start-up),
// which a check's settle, drive and screen take up in turn. One alone on a
// single thread, where a second would only take the conversion's time.
std::size_t physics_workers_at_once(std::size_t threads);
// The same for the threads this process may use.
std::size_t physics_workers_at_once();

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
// PhysicsError. The answer for the model last measured is kept: the same
// model (every name and byte alike) is answered without the worker; so is
// MuJoCo's refusal of one of the last few models it refused.
std::vector<LinkBox> link_boxes(const ModelFiles& files);

// link_boxes of the URDF's links where they rest, on its rest_pose model;
// past the joint ceiling, where that model is welded, placed_link_boxes of
// it, without MuJoCo. Throws PhysicsError, ModelInputError or the XML
// reader's error.
std::vector<LinkBox> rest_link_boxes(const std::filesystem::path& urdf);

// A request of `op` with `fields` on a URDF's model (`files`: the URDF's
// text and its meshes, "roll" of validate/base_drive.h among them), compiled
// in the worker with the hull tables this process's compiles made of its
// meshes, and keeping those it answers with, as the motion checks do; the
// reply's head. Throws PhysicsError.
Json run_urdf_model(const std::string& op, const ModelFiles& files, Json fields);

// Screens a prepared model on MuJoCo. Throws PhysicsError when MuJoCo
// refuses the model or the worker fails; errors of the screen itself come
// back in the report (`available` false).
SimReport screen_model(const ScreenModel& model, const ScreenSettings& settings);

}  // namespace vantorel::validate

// The module at large (its place in the map, its rules and what it leans on):
//
// `vantorel-physics-worker`, the one program that links MuJoCo; built beside `libvantorel`, which
// starts it (see `validate/physics_worker.h`)
//
// The physics worker:
//
// MuJoCo runs in `vantorel-physics-worker` only: its default error hook waits on stdin and exits,
// its warnings write `MUJOCO_LOG.TXT` into the working directory, and its load and save share
// global state. Sources named `*_mujoco.cpp` build into the static library `vantorel_physics`,
// which the worker and the tests link; `libvantorel` never links MuJoCo (a test checks this). The
// worker is started, limited, kept warm and ended by the reader worker's code
// (`mesh::run_in_worker`; the serving loop `mesh/worker_serve.h` is shared too), so a crash, a
// hang or a memory blow-up costs the worker, never the caller: the screen then reports itself
// unavailable ("physics worker crashed: signal 11"), the MJCF export fails with that text. Inside
// the worker MuJoCo's warnings are kept (no log file) and a fatal error answers "MuJoCo failed:
// <message>" and retires the worker. `simulate_available()` and `exporters::mjcf_available()`
// answer whether the worker is there.
//
// MuJoCo opens no input file: the caller reads the URDF and each collision mesh it names, looked
// for inside the URDF's folder only (`package://<pkg>/...` below the nearest ancestor named
// `<pkg>`; `util::resolves_inside`), and hands MuJoCo a copy through its virtual file system. The
// screen's copy names every mesh by a flat name of its own as binary STL (other formats read with
// `mesh::load_mesh`; a flat mesh or one of more than 200000 triangles, which MuJoCo 2.2.2 refuses,
// replaced by its convex hull) and carries `<mujoco><compiler fusestatic="false"
// convexhull="false" boundmass="1e-6" boundinertia="1e-9"/></mujoco>`; the MJCF copy keeps the
// URDF's mesh names with `<compiler meshdir="<mesh folder>/" fusestatic="false"/>`, and a
// collision mesh MuJoCo refuses there (flat, without volume, over 200000 triangles) is left out of
// the MJCF with a warning. On MuJoCo the screen reads a link's centre of mass as its body frame
// moved by the URDF's inertial origin, turns parent filtering off, grows the contact buffer until
// every contact fits, and doubles box-box depths (MuJoCo 2.2.2 reports half). Reports name the
// engine that ran: "mujoco", or "mujoco-missing" without the worker. The motion checks take the
// files as a user opens them instead: the URDF's text unchanged (its `<mujoco>` element names the
// mesh folder and drops the visuals, `discardvisual="true"`), each mesh found by its file name in
// that folder as MuJoCo looks for it, and the MJCF with a floor plane added; in MuJoCo's reading
// of a URDF the root is welded to the world, whose geometry MuJoCo never spares, so the root's
// children collide with it (the collision clearance of the finish trims those pairs across their
// joint's motion).
// | Setting (environment) | Default | Meaning |
// |---|---|---|
// | `VANTOREL_PHYSICS_TIMEOUT_S` | 600 | seconds one request may take |
// | `VANTOREL_PHYSICS_MEMORY_MB` | 8192 | the worker's address-space limit, MiB |
// | `VANTOREL_PHYSICS_WORKER` | beside `libvantorel` | the worker program |
