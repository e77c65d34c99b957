#include "vantorel/finish/package_zip.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "vantorel/export/moveit/moveit.h"
#include "vantorel/export/ros2/package.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/clock.h"
#include "vantorel/util/zip_writer.h"

namespace vantorel::finish {

namespace {

namespace fs = std::filesystem;

// zlib's own default level; libzip's "default" is the slow maximum.
constexpr int kDeflateLevel = 6;
constexpr const char* kSiblingSuffixes[] = {".sdf",       ".mjcf.xml", ".scene.xml",      ".usd",
                                            ".dmd.yaml", ".world.sdf", ".provenance.json"};

// An archive being written; discarded (nothing left on disk) unless closed.
// Members are deflated on the shared pool and written in the order added.
class Archive {
 public:
  explicit Archive(const fs::path& path) : zip_(path, kDeflateLevel) {}
  void add_file(const fs::path& file, const std::string& name) {
    // A fixed build time gives the same archive bytes on every run.
    zip_.add_file(file, name, util::source_date_epoch());
  }
  void add_dir(const std::string& name) { zip_.add_dir(name, util::source_date_epoch()); }
  // Writes the archive; members are read here, so unreadable ones fail now.
  void close() { zip_.close(); }

 private:
  util::ZipWriter zip_;
};

bool is_regular(const fs::path& p) { return fs::is_regular_file(fs::symlink_status(p)); }
bool is_dir(const fs::path& p) { return fs::is_directory(fs::symlink_status(p)); }

std::string generic(const fs::path& p) {
  std::string s = p.generic_string();
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

void fill(Archive& zip, const fs::path& out_dir, const fs::path& urdf_path, const std::string& robot_name,
          const std::vector<std::pair<fs::path, std::string>>& meshes) {
  zip.add_file(urdf_path, urdf_path.filename().string());
  for (const char* suffix : kSiblingSuffixes) {
    const fs::path sibling = output_file(out_dir, robot_name, suffix);
    if (is_regular(sibling)) zip.add_file(sibling, sibling.filename().string());
  }
  // The meshes the descriptions load, under the names they load them by;
  // never a stale file or one another robot left in the folder.
  for (const auto& [file, reference] : meshes) zip.add_file(file, reference);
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
    // The walk names every file below the folder as written, links never
    // followed: its path relative to `out_dir` is the folder's name and the
    // rest, had without asking the file system about each component.
    for (const auto& f : files) zip.add_file(f, generic(fs::path(name) / f.lexically_relative(package)));
  }
}

}  // namespace

fs::path write_package_zip(const fs::path& out_dir, const fs::path& urdf_path, const std::string& robot_name,
                           const std::vector<std::pair<fs::path, std::string>>& meshes) {
  const fs::path target = output_file(out_dir, robot_name, ".zip");
  static std::atomic<unsigned> counter{0};
  fs::path temp = target;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  try {
    Archive zip(temp);
    fill(zip, out_dir, urdf_path, robot_name, meshes);
    zip.close();
    fs::rename(temp, target);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
  return target;
}

}  // namespace vantorel::finish
