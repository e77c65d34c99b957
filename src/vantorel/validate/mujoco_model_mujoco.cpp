#include "vantorel/validate/mujoco_model.h"

#include <sys/mman.h>
#include <unistd.h>

#include <mujoco/mujoco.h>

#include <cstring>
#include <mutex>
#include <utility>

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
void (*g_on_fatal)(const std::string&) = nullptr;

void on_warning(const char* message) {
  std::lock_guard lock(warnings_mutex());
  warnings().emplace_back(message);
}

void on_error(const char* message) {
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

struct Vfs {
  mjVFS vfs;
  Vfs() { mj_defaultVFS(&vfs); }
  ~Vfs() { mj_deleteVFS(&vfs); }
  void add(const std::string& name, const std::string& bytes) {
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
    mj_deleteModel(model_);
    throw MujocoError("MuJoCo: no memory for the model's data");
  }
}

MujocoModel::~MujocoModel() {
  if (data_ != nullptr) mj_deleteData(data_);
  if (model_ != nullptr) mj_deleteModel(model_);
}

void MujocoModel::resize_contacts(int contacts) {
  model_->nconmax = contacts;
  mjData* fresh = mj_makeData(model_);
  if (fresh == nullptr) throw MujocoError("MuJoCo: no memory for " + std::to_string(contacts) + " contacts");
  mju_copy(fresh->qpos, data_->qpos, model_->nq);
  mj_deleteData(data_);
  data_ = fresh;
}

ModelTables MujocoModel::tables() {
  mj_resetData(model_, data_);
  mj_forward(model_, data_);
  ModelTables t;
  t.version = mj_version();
  for (int b = 0; b < model_->nbody; ++b) {
    const char* name = mj_id2name(model_, mjOBJ_BODY, b);
    t.bodies.push_back(BodyRow{.name = name ? name : "",
                               .parent = model_->body_parentid[b],
                               .geom_count = model_->body_geomnum[b],
                               .home_pos = Eigen::Vector3d(data_->xpos + 3 * b)});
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
  t.warnings = take_mujoco_warnings();
  return t;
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
    if (size > 0 && ::pread(fd, text.data(), text.size(), 0) != size) text.clear();
  }
  ::close(fd);
  if (!saved) throw MujocoError("MuJoCo: " + (error[0] ? tidy(error) : std::string("the model cannot be saved")));
  if (text.empty()) throw MujocoError("MuJoCo: the saved model is empty");
  return text;
}

}  // namespace vantorel::validate
