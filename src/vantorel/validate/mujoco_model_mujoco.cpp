/*
 * Compiles robot models from memory into a MuJoCo model with its simulation data, and reads
 * tables, boxes and MJCF text back out of the pair. A MujocoModel owns both halves and swaps the
 * data for fresh data when its buffers change size, so pointers taken from data() last only until
 * then. The hooks and the warning list are shared by the whole process, and tables() empties the
 * list. For parallel work, runs_at_once settles a thread count from cores and memory before copies
 * are made, and at_once spreads the work over the threads.
 */
#include "vantorel/validate/mujoco_model.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <mujoco/mujoco.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "vantorel/util/pytext.h"

namespace vantorel::validate {
namespace {

std::mutex& warnings_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& warnings() {
  static std::vector<std::string> list;
  return list;
}
// Written without a lock, so install_mujoco_hooks must run before threads that use MuJoCo start.
// While it is null, on_error goes straight to abort.
void (*g_on_fatal)(const std::string&) = nullptr;

void on_warning(const char* message) {
  std::lock_guard lock(warnings_mutex());
  warnings().emplace_back(message);
}

void on_error(const char* message) {
  // Runs on several threads at once answer once: the first to fail holds
  // the lock until the process ends.
  static std::mutex fatal;
  // Never unlocked: a second failing thread waits here while the first reports, so on_fatal runs
  // for one failure alone.
  fatal.lock();
  const std::string text = std::string("MuJoCo failed: ") + message;
  if (g_on_fatal != nullptr) g_on_fatal(text);
  std::abort();  // MuJoCo cannot go on after its error hook returns
}

// MuJoCo's messages end with a line feed and name the object on a second line.
std::string tidy(const char* message) {
  std::string text(util::py_strip(message));
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

// Owns the in-memory files for one load; the destructor frees them on a throw as well. A copy
// would free the same buffers twice.
struct Vfs {
  mjVFS vfs;
  Vfs() { mj_defaultVFS(&vfs); }
  ~Vfs() { mj_deleteVFS(&vfs); }
  void add(const std::string& name, const std::string& bytes) {
    // A name of exactly mjMAXVFSNAME is refused too, since the fixed array also needs its closing
    // zero.
    if (name.empty() || name.size() >= mjMAXVFSNAME) throw MujocoError("MuJoCo: file name '" + name + "' cannot be handed over");
    const int status = mj_makeEmptyFileVFS(&vfs, name.c_str(), static_cast<int>(bytes.size()));
    if (status == 1) throw MujocoError("MuJoCo: more than " + std::to_string(mjMAXVFS) + " files");
    if (status == 2) throw MujocoError("MuJoCo: two files named '" + name + "'");
    if (status != 0) throw MujocoError("MuJoCo: file '" + name + "' cannot be handed over");
    std::memcpy(vfs.filedata[vfs.nfile - 1], bytes.data(), bytes.size());
  }
};

std::string joint_type(int type) {
  switch (type) {
    case mjJNT_FREE:
      return "free";
    case mjJNT_BALL:
      return "ball";
    case mjJNT_SLIDE:
      return "slide";
    default:
      return "hinge";
  }
}

// Half extents along the world axes of a geom of `type` and `size` turned
// by the row-major rotation `r` (mjData's geom_xmat). Meshes, planes and
// height fields are not measured here.
Eigen::Vector3d primitive_half_extents(int type, const mjtNum* size, const Eigen::Matrix3d& r) {
  // The absolute values add up each local axis's reach along a world axis. A box of half sizes (1,
  // 2, 3) turned 90 degrees about z gives (2, 1, 3).
  const Eigen::Matrix3d a = r.cwiseAbs();
  switch (type) {
    case mjGEOM_SPHERE:
      return Eigen::Vector3d::Constant(size[0]);
    case mjGEOM_BOX:
      return a * Eigen::Vector3d(size[0], size[1], size[2]);
    case mjGEOM_ELLIPSOID: {
      // sqrt(sum_j (r_ij * s_j)^2) per world axis i.
      const Eigen::Vector3d s(size[0], size[1], size[2]);
      return (r * s.asDiagonal()).rowwise().norm();
    }
    case mjGEOM_CYLINDER:
    case mjGEOM_CAPSULE: {
      // A disc of radius s0 perpendicular to the local z axis, swept over
      // +-s1 along it; a capsule adds a sphere of radius s0 at each end.
      const Eigen::Vector3d axis = r.col(2);
      // Rounding can push 1 - axis_i^2 just below zero, and the clamp keeps the root from giving
      // NaN. With radius 0.1 and half length 0.5 along world x, a cylinder gives (0.5, 0.1, 0.1)
      // and a capsule (0.6, 0.1, 0.1).
      const Eigen::Vector3d disc = (Eigen::Vector3d::Ones() - axis.cwiseAbs2()).cwiseMax(0.0).cwiseSqrt() * size[0];
      if (type == mjGEOM_CAPSULE) return axis.cwiseAbs() * size[1] + Eigen::Vector3d::Constant(size[0]);
      return disc + axis.cwiseAbs() * size[1];
    }
    default:
      return Eigen::Vector3d::Zero();
  }
}

}  // namespace

void install_mujoco_hooks(void (*on_fatal)(const std::string& message)) {
  g_on_fatal = on_fatal;
  mju_user_warning = on_warning;
  mju_user_error = on_error;
}

std::vector<std::string> take_mujoco_warnings() {
  std::lock_guard lock(warnings_mutex());
  return std::exchange(warnings(), {});
}

int mujoco_version() { return mj_version(); }

MujocoModel::MujocoModel(const ModelFiles& files) {
  Vfs vfs;
  vfs.add(files.main_name, files.main_text);
  for (const auto& [name, bytes] : files.files) vfs.add(name, bytes);
  char error[1000] = "";
  model_ = mj_loadXML(files.main_name.c_str(), &vfs.vfs, error, sizeof error);
  if (model_ == nullptr) throw MujocoError("MuJoCo: " + (error[0] ? tidy(error) : std::string("the model does not compile")));
  data_ = mj_makeData(model_);
  if (data_ == nullptr) {
    // The destructor does not run for a constructor that throws, so the model is freed by hand.
    mj_deleteModel(model_);
    throw MujocoError("MuJoCo: no memory for the model's data");
  }
}

std::unique_ptr<MujocoModel> MujocoModel::copy() const {
  // make_unique cannot reach the private constructor. The object is complete from here on, so a
  // throw below lets its destructor free what was made so far.
  std::unique_ptr<MujocoModel> out(new MujocoModel());
  out->model_ = mj_copyModel(nullptr, model_);
  if (out->model_ == nullptr) throw MujocoError("MuJoCo: no memory to copy the model");
  out->data_ = mj_makeData(out->model_);
  if (out->data_ == nullptr) throw MujocoError("MuJoCo: no memory for the model's data");
  return out;
}

std::size_t MujocoModel::bytes() const {
  std::size_t out = static_cast<std::size_t>(std::max(model_->nbuffer, 0));
  if (data_ != nullptr) {
    // nstack counts mjtNum values, not bytes: a stack of 1 << 20 takes 8 MiB with 8-byte numbers.
    out += static_cast<std::size_t>(std::max(data_->nbuffer, 0)) +
           static_cast<std::size_t>(std::max(data_->nstack, 0)) * sizeof(mjtNum);
  }
  return out;
}

// Room of 1 GiB and copies of 184 MiB, 256 MiB with the overhead, fit 1 + 4 = 5 runs; with 8
// wanted on 4 cores the answer is 4. No room still gives 1, and so does a `wanted` of 0.
std::size_t runs_within(std::size_t wanted, std::size_t copy_bytes, std::size_t cores, std::size_t room) {
  // The first run goes on the model itself on the calling thread.
  const std::size_t fit = 1 + room / (copy_bytes + kRunOverheadBytes);
  return std::max<std::size_t>(1, std::min({wanted, cores, fit}));
}

void at_once(std::size_t n, std::size_t threads, const std::function<void(std::size_t)>& body) {
  if (n == 0) return;
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> errors(n);
  // An exception that left a thread would end the process, so it is stored in the slot of its k,
  // which one thread alone writes without a lock. A failure does not stop the remaining k.
  const auto work = [&] {
    for (std::size_t k = next++; k < n; k = next++) {
      try {
        body(k);
      } catch (...) {
        errors[k] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> pool;
  try {
    // Counts from 1 because the caller works too: n = 3 with 8 threads starts 2.
    for (std::size_t t = 1; t < std::min(threads, n); ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
  }
  work();
  for (std::thread& t : pool) t.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

namespace {

// The cores this process may run on (its affinity, as taskset sets it).
std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The room for copies: the budget, or half the address space left under
// the process's limit when that is less.
std::size_t room_for_copies() {
  std::size_t room = kCopiesBudgetBytes;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    std::size_t used = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      unsigned long pages = 0;
      // The first number in statm is the whole virtual size in pages, the quantity RLIMIT_AS
      // limits. If it cannot be read, `used` stays 0.
      if (std::fscanf(statm, "%lu", &pages) == 1) used = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
      std::fclose(statm);
    }
    const auto cap = static_cast<std::size_t>(limit.rlim_cur);
    // With a 4 GiB limit and 3 GiB in use this gives 512 MiB. The test keeps the unsigned
    // difference from wrapping once use has reached the limit; the room is then 0, and runs_within
    // still grants one run.
    room = std::min(room, cap > used ? (cap - used) / 2 : 0);
  }
  return room;
}

}  // namespace

std::size_t runs_at_once(const MujocoModel& model, std::size_t wanted) {
  return runs_within(wanted, model.bytes(), usable_cores(), room_for_copies());
}

MujocoModel::~MujocoModel() {
  if (data_ != nullptr) mj_deleteData(data_);
  if (model_ != nullptr) mj_deleteModel(model_);
}

// mj_makeData sizes its buffers from the model, so nconmax is set first. Velocities, applied
// forces and time start afresh, unlike in grow_buffers.
void MujocoModel::resize_contacts(int contacts) {
  model_->nconmax = contacts;
  mjData* fresh = mj_makeData(model_);
  if (fresh == nullptr) throw MujocoError("MuJoCo: no memory for " + std::to_string(contacts) + " contacts");
  mju_copy(fresh->qpos, data_->qpos, model_->nq);
  mj_deleteData(data_);
  data_ = fresh;
}

ModelTables MujocoModel::tables() {
  // Puts the joints at the reference configuration, so the poses read below are home poses
  // whatever the data held.
  mj_resetData(model_, data_);
  mj_forward(model_, data_);
  ModelTables t;
  t.version = mj_version();
  for (int b = 0; b < model_->nbody; ++b) {
    const char* name = mj_id2name(model_, mjOBJ_BODY, b);
    t.bodies.push_back(BodyRow{.name = name ? name : "",
                               .parent = model_->body_parentid[b],
                               .geom_count = model_->body_geomnum[b],
                               .home_pos = Eigen::Vector3d(data_->xpos + 3 * b),
                               .home_quat = Eigen::Vector4d(data_->xquat + 4 * b)});
  }
  for (int j = 0; j < model_->njnt; ++j) {
    const char* name = mj_id2name(model_, mjOBJ_JOINT, j);
    t.joints.push_back(JointRow{.name = name ? name : "",
                                .type = joint_type(model_->jnt_type[j]),
                                .body = model_->jnt_bodyid[j],
                                .pos = Eigen::Vector3d(model_->jnt_pos + 3 * j),
                                .axis = Eigen::Vector3d(model_->jnt_axis + 3 * j),
                                .limited = model_->jnt_limited[j] != 0,
                                .range = {model_->jnt_range[2 * j], model_->jnt_range[2 * j + 1]}});
  }
  // Takes what the whole process has gathered since the last call, so warnings from another model
  // compiled meanwhile land here too.
  t.warnings = take_mujoco_warnings();
  return t;
}

bool MujocoModel::grow_buffers() {
  constexpr int kMostContacts = 1 << 22;
  // Tested before doubling, so the last growth can pass the ceiling: from 1000, twelve doublings
  // give 4096000, one more 8192000, and the next call returns false.
  if (model_->nconmax >= kMostContacts) return false;
  model_->nconmax = std::max(2 * model_->nconmax, 1000);
  model_->njmax = std::max(2 * model_->njmax, 4000);
  model_->nstack = static_cast<int>(std::clamp<long long>(2LL * model_->nstack, 1 << 20, std::numeric_limits<int>::max()));
  mjData* fresh = mj_makeData(model_);
  if (fresh == nullptr) throw MujocoError("MuJoCo: no memory for " + std::to_string(model_->nconmax) + " contacts");
  // Derived values such as body poses are not carried over: a forward pass must compute them again
  // before they are read.
  mju_copy(fresh->qpos, data_->qpos, model_->nq);
  mju_copy(fresh->qvel, data_->qvel, model_->nv);
  mju_copy(fresh->qfrc_applied, data_->qfrc_applied, model_->nv);
  fresh->time = data_->time;
  mj_deleteData(data_);
  data_ = fresh;
  return true;
}

std::vector<LinkBox> MujocoModel::link_boxes() {
  // Positions alone: the full forward pass factors the mass matrix, which
  // for a long chain costs far more than the placement of every geom.
  mj_resetData(model_, data_);
  mj_kinematics(model_, data_);
  return current_boxes();
}

std::vector<LinkBox> MujocoModel::current_boxes() const {
  std::vector<std::optional<LinkBox>> per_body(static_cast<std::size_t>(model_->nbody));
  for (int g = 0; g < model_->ngeom; ++g) {
    const int type = model_->geom_type[g];
    if (type == mjGEOM_PLANE || type == mjGEOM_HFIELD) continue;
    const Eigen::Vector3d centre(data_->geom_xpos + 3 * g);
    // MuJoCo stores the matrix by rows, Eigen by columns unless told otherwise; without RowMajor
    // the rotation would be inverted.
    const Eigen::Matrix3d r = Eigen::Map<const Eigen::Matrix<mjtNum, 3, 3, Eigen::RowMajor>>(data_->geom_xmat + 9 * g);
    Eigen::Vector3d lo, hi;
    if (type == mjGEOM_MESH && model_->geom_dataid[g] >= 0) {
      const int mesh = model_->geom_dataid[g];
      const float* vertices = model_->mesh_vert + 3 * model_->mesh_vertadr[mesh];
      lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
      hi = -lo;
      for (int v = 0; v < model_->mesh_vertnum[mesh]; ++v) {
        const Eigen::Vector3d p = centre + r * Eigen::Vector3f(vertices + 3 * v).cast<double>();
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
      }
      // Without vertices lo and hi are still infinite and would spoil the body's box.
      if (model_->mesh_vertnum[mesh] == 0) continue;
    } else {
      const Eigen::Vector3d half = primitive_half_extents(type, model_->geom_size + 3 * g, r);
      lo = centre - half;
      hi = centre + half;
    }
    auto& box = per_body[static_cast<std::size_t>(model_->geom_bodyid[g])];
    if (!box) {
      const char* name = mj_id2name(model_, mjOBJ_BODY, model_->geom_bodyid[g]);
      box = LinkBox{.link = name ? name : "", .min = lo, .max = hi};
    } else {
      box->min = box->min.cwiseMin(lo);
      box->max = box->max.cwiseMax(hi);
    }
  }
  std::vector<LinkBox> boxes;
  for (auto& box : per_body) {
    if (box) boxes.push_back(std::move(*box));
  }
  return boxes;
}

std::string MujocoModel::save_xml() const {
  // Saved into memory of our own, named through /proc so MuJoCo can open it.
  const int fd = ::memfd_create("vantorel-mjcf", MFD_CLOEXEC);
  if (fd < 0) throw MujocoError("MuJoCo: no memory to save the model");
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  char error[1000] = "";
  const int saved = mj_saveLastXML(path.c_str(), model_, error, sizeof error);
  std::string text;
  if (saved) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    text.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    // Reads from offset 0 because the seek left this descriptor at the end. A short read clears
    // the text, which then ends as the error for an empty model.
    if (size > 0 && ::pread(fd, text.data(), text.size(), 0) != size) text.clear();
  }
  ::close(fd);
  if (!saved) throw MujocoError("MuJoCo: " + (error[0] ? tidy(error) : std::string("the model cannot be saved")));
  if (text.empty()) throw MujocoError("MuJoCo: the saved model is empty");
  return text;
}

}  // namespace vantorel::validate
