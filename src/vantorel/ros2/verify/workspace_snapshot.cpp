#include "vantorel/ros2/verify/workspace_snapshot.h"

#include <vector>

#include "vantorel/util/files.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/paths.h"

namespace vantorel::ros2::verify {
namespace fs = std::filesystem;

namespace {

bool repairable(const fs::path& file) {
  return file.filename() == "package.xml" || file.extension() == ".urdf";
}

// The files of the snapshot's reach as they are now.
std::vector<fs::path> files_in_reach(const fs::path& ws_dir, const fs::path& doctor_dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(ws_dir / "src", fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code probe;
    if (it->is_regular_file(probe) && repairable(it->path())) out.push_back(it->path());
  }
  for (fs::recursive_directory_iterator it(doctor_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code probe;
    if (it->is_regular_file(probe)) out.push_back(it->path());
  }
  return out;
}

}  // namespace

WorkspaceSnapshot::WorkspaceSnapshot(const fs::path& ws_dir, const std::string& robot_name)
    // The folder is removed on restore: a name that would leave the
    // workspace is refused here (std::invalid_argument).
    : ws_dir_(ws_dir), doctor_dir_(util::contained_path(ws_dir, robot_name + "_gate_doctor_repair")) {
  std::error_code ec;
  doctor_dir_existed_ = fs::exists(doctor_dir_, ec);
  for (const fs::path& file : files_in_reach(ws_dir_, doctor_dir_)) files_.emplace(file, util::read_file_bytes(file));
}

void WorkspaceSnapshot::restore() const {
  for (const fs::path& file : files_in_reach(ws_dir_, doctor_dir_)) {
    if (!files_.contains(file)) fs::remove(file);
  }
  if (!doctor_dir_existed_) fs::remove_all(doctor_dir_);
  for (const auto& [file, bytes] : files_) {
    std::error_code ec;
    if (fs::exists(file, ec) && util::read_file_bytes(file) == bytes) continue;
    fs::create_directories(file.parent_path());
    util::write_text_file(file, bytes);
  }
}

}  // namespace vantorel::ros2::verify
