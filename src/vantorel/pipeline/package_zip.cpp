#include "vantorel/pipeline/package_zip.h"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "vantorel/export/moveit.h"
#include "vantorel/export/ros2_package.h"
#include "vantorel/pipeline/finalize.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/clock.h"

namespace vantorel::pipeline {

namespace {

namespace fs = std::filesystem;

constexpr zip_uint32_t kDeflateLevel = 6;
constexpr const char* kSiblingSuffixes[] = {".sdf", ".mjcf.xml", ".usd", ".dmd.yaml", ".world.sdf", ".provenance.json"};

// An archive being written; discarded (nothing left on disk) unless committed.
class Archive {
 public:
  explicit Archive(const fs::path& path) : path_(path) {
    int err = 0;
    zip_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (zip_ == nullptr) {
      zip_error_t error;
      zip_error_init_with_code(&error, err);
      const std::string message = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw std::runtime_error("cannot create " + path.string() + ": " + message);
    }
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive() {
    if (zip_ != nullptr) zip_discard(zip_);
  }

  void add_file(const fs::path& file, const std::string& name) {
    zip_source_t* source = zip_source_file(zip_, file.c_str(), 0, -1);
    if (source == nullptr) fail("cannot read " + file.string());
    const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      fail("cannot add " + name);
    }
    // zlib's own default level; libzip's "default" is the slow maximum.
    if (zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kDeflateLevel) < 0) {
      fail("cannot compress " + name);
    }
    // A fixed build time gives the same archive bytes on every run.
    if (const auto epoch = util::source_date_epoch();
        epoch && zip_file_set_mtime(zip_, static_cast<zip_uint64_t>(index), static_cast<time_t>(*epoch), 0) < 0) {
      fail("cannot date " + name);
    }
  }

  // Writes the archive; sources are read here, so unreadable members fail now.
  void close() {
    if (zip_close(zip_) < 0) fail("cannot write " + path_.string());
    zip_ = nullptr;
  }

 private:
  [[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + zip_strerror(zip_)); }
  fs::path path_;
  zip_t* zip_ = nullptr;
};

bool is_regular(const fs::path& p) { return fs::is_regular_file(fs::symlink_status(p)); }
bool is_dir(const fs::path& p) { return fs::is_directory(fs::symlink_status(p)); }

std::string generic(const fs::path& p) {
  std::string s = p.generic_string();
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

void fill(Archive& zip, const fs::path& out_dir, const fs::path& urdf_path, const fs::path& mesh_dir,
          const std::string& robot_name) {
  zip.add_file(urdf_path, urdf_path.filename().string());
  for (const char* suffix : kSiblingSuffixes) {
    const fs::path sibling = output_file(out_dir, robot_name, suffix);
    if (is_regular(sibling)) zip.add_file(sibling, sibling.filename().string());
  }
  // The meshes the descriptions load, under the names they load them by;
  // never a stale file or one another robot left in the folder.
  for (const auto& [file, reference] : referenced_mesh_files(out_dir, urdf_path, robot_name)) {
    zip.add_file(file, reference);
  }
  // The packages by the names their exporters give them (ROS package rules,
  // so "Arm-2" has arm_2_description and arm_2_moveit_config).
  for (const std::string& name :
       {exporters::ros2_package_name(robot_name), exporters::moveit_package_name(robot_name)}) {
    const fs::path package = util::contained_path(out_dir, name);
    if (!is_dir(package)) continue;
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(package)) {
      if (is_regular(e.path())) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) zip.add_file(f, generic(fs::relative(f, out_dir)));
  }
}

}  // namespace

fs::path write_package_zip(const fs::path& out_dir, const fs::path& urdf_path, const fs::path& mesh_dir,
                           const std::string& robot_name) {
  const fs::path target = output_file(out_dir, robot_name, ".zip");
  static std::atomic<unsigned> counter{0};
  fs::path temp = target;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  try {
    Archive zip(temp);
    fill(zip, out_dir, urdf_path, mesh_dir, robot_name);
    zip.close();
    fs::rename(temp, target);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
  return target;
}

}  // namespace vantorel::pipeline
