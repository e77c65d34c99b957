#pragma once
// The files a deterministic repair may change, as they were before it ran,
// so a repair after which the build still fails can be undone: every
// package.xml and *.urdf below src/, and the URDF doctor's output folder
// <robot>_gate_doctor_repair/ at the workspace root. Restoring writes each
// kept file back byte for byte and removes what the repair added in those
// places (a file that was not there, a doctor folder that did not exist).
// colcon's build/, install/ and log/ are not the user's files and are left.
// A robot name that would put the doctor's folder outside the workspace is
// refused (std::invalid_argument): restoring removes that folder.

#include <filesystem>
#include <map>
#include <string>

namespace vantorel::ros2::verify {

class WorkspaceSnapshot {
 public:
  WorkspaceSnapshot(const std::filesystem::path& ws_dir, const std::string& robot_name);

  // Puts the files back. Errors of the file system reach the caller.
  void restore() const;

 private:
  std::filesystem::path ws_dir_;
  std::filesystem::path doctor_dir_;
  bool doctor_dir_existed_ = false;
  std::map<std::filesystem::path, std::string> files_;
};

}  // namespace vantorel::ros2::verify
