#pragma once
// MuJoCo behind our own types. Only the `*_mujoco.cpp` files define these,
// and only the physics worker and the tests link them: libvantorel never
// loads MuJoCo, whose default error hook waits on stdin and exits, whose
// warnings write MUJOCO_LOG.TXT into the working directory and whose load
// and save share global state.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/validate/physics_model.h"

struct mjModel_;
struct mjData_;

namespace vantorel::validate {

// MuJoCo refused a model ("MuJoCo: <its message>").
class MujocoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sets MuJoCo's hooks for this process: warnings are kept for
// take_mujoco_warnings (no log file is written), and a fatal error calls
// `on_fatal` with "MuJoCo failed: <message>"; `on_fatal` must not return.
void install_mujoco_hooks(void (*on_fatal)(const std::string& message));
// The warnings MuJoCo gave since the last call.
std::vector<std::string> take_mujoco_warnings();
// mj_version(): 222 for MuJoCo 2.2.2.
int mujoco_version();

class MujocoModel;

// How many runs on copies of `model` may go on at once, each on a thread
// of its own, at most `wanted` (at least 1): no more than the cores this
// process may run on, and no more than the room for copies holds. A large
// robot's model with its stack runs to hundreds of megabytes, and a copy
// per core would crowd the worker's memory cap, turning a check that runs
// in turn into a failure; MuJoCo aborts when it cannot allocate, so the
// count is decided before any copy is made. The room is kCopiesBudgetBytes,
// or half the address space the process has left under its limit when
// that is less; each run takes its copy's bytes and kRunOverheadBytes (the
// thread's stack and the 64 MB glibc reserves for its malloc arena, both
// counted against an address-space limit).
inline constexpr std::size_t kCopiesBudgetBytes = std::size_t{1} << 30;
inline constexpr std::size_t kRunOverheadBytes = std::size_t{72} << 20;
std::size_t runs_at_once(const MujocoModel& model, std::size_t wanted);
// The same count for copies of `copy_bytes` each on `cores` cores within
// `room` bytes.
std::size_t runs_within(std::size_t wanted, std::size_t copy_bytes, std::size_t cores, std::size_t room);
// body(k) for every k in [0, n) on up to `threads` threads of its own, the
// calling thread among them, each taking the next k not yet started; a
// thread the system will not start leaves its share to the others. The
// exception of the lowest k is rethrown once all have ended. Threads of its
// own rather than the shared pool: runs_at_once counts each run's thread,
// and the pool keeps its threads, with their arenas, for the process's life.
void at_once(std::size_t n, std::size_t threads, const std::function<void(std::size_t)>& body);

// One compiled model and its simulation data.
class MujocoModel {
 public:
  // Compiles `files` from memory: MuJoCo opens no file. Throws MujocoError.
  explicit MujocoModel(const ModelFiles& files);
  // The same model, compiled without hulls and given the hull table of
  // each collision mesh from `tables` (hull_tables of earlier models, in
  // any number), which is most of the compile spared: when every mesh that
  // needs one has its table there and the model is a URDF that discards its
  // visuals and leaves convexhull alone. Otherwise, or when the model is
  // refused without hulls, compiled as the constructor does.
  static std::unique_ptr<MujocoModel> with_hull_tables(const ModelFiles& files, std::string_view tables);
  // Whether the model took its hull tables from earlier compiles.
  bool tables_reused() const { return tables_reused_; }
  // The model's hull tables, compiled from `files`, packed for
  // with_hull_tables: each under a digest of the mesh file it was made from
  // (the points MuJoCo makes it from are the file's, before any scale or
  // centring). Empty unless the model's meshes and `files` match one to
  // one, the meshes named by the files' stems as the URDF reader names
  // them; meshes without a table are left out.
  std::string hull_tables(const ModelFiles& files) const;
  ~MujocoModel();
  MujocoModel(const MujocoModel&) = delete;
  MujocoModel& operator=(const MujocoModel&) = delete;

  // A model of its own (every field, buffer sizes and options as they are
  // now) with fresh data: runs on the copy and on this one may go on at
  // once on two threads. Throws MujocoError when there is no memory for it.
  std::unique_ptr<MujocoModel> copy() const;
  // The bytes a copy takes: the model's buffer, its data's buffer and stack.
  std::size_t bytes() const;

  mjModel_* model() const { return model_; }
  mjData_* data() const { return data_; }
  // Replaces the data by fresh data for a contact buffer of `contacts`,
  // keeping the joint positions.
  void resize_contacts(int contacts);
  // Doubles the contact and constraint buffers and the stack (fresh data,
  // joint positions, velocities, applied forces and time kept); false when
  // they are at their ceiling already.
  bool grow_buffers();

  // Bodies (home positions from a forward pass at the reference
  // configuration, which resets the data) and joints.
  ModelTables tables();
  // Each body's box around its geoms at the reference configuration (which
  // resets the data), bodies without geoms left out: a mesh by its
  // vertices, a box, sphere, capsule, cylinder or ellipsoid by its exact
  // axis-aligned bounds.
  std::vector<LinkBox> link_boxes();
  // The same boxes where the data places the geoms now (its kinematics
  // computed by the caller).
  std::vector<LinkBox> current_boxes() const;
  // The model as MJCF text, written by MuJoCo's own saver. MuJoCo saves the
  // model it loaded last, so this holds only before another model is
  // compiled. Throws MujocoError.
  std::string save_xml() const;

 private:
  MujocoModel() = default;
  mjModel_* model_ = nullptr;
  mjData_* data_ = nullptr;
  bool tables_reused_ = false;
  std::optional<std::vector<std::string>> mesh_keys_;  // known when the tables were reused
};

}  // namespace vantorel::validate
