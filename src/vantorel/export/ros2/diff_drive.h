#pragma once
// The differential-drive controller file of a conversion,
// "<robot>_diff_drive.yaml": a ready-to-load parameter file for
// ros2_control's controller manager and diff_drive_controller, built from the
// wheel pairs that wheel detection found.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/joints/wheel_detection.h"

namespace vantorel::exporters {

// The file's text. Left and right wheel lists name every pair's joints
// ("j_" + wheel link) in pair order; separation and radius (m, "%.4f") come
// from the first pair alone, a radius that is not positive becoming 0.05.
// `base_frame_id` is the robot's root link. Names are YAML-escaped.
// Throws std::out_of_range when `pairs` is empty.
std::string diff_drive_yaml(const std::vector<joints::DrivePair>& pairs, std::string_view base_frame_id);

// Creates `out_dir` (with parents) and writes the text there as
// "<robot_name>_diff_drive.yaml", replacing an older file whole; returns its
// path. `base_frame_id` is the root link of the robot's written URDF, and
// "base_link" when it has none. Throws std::out_of_range for an empty pair
// list (nothing written), std::invalid_argument when the name would leave
// `out_dir`, and the file system's errors.
std::filesystem::path write_diff_drive_config(const std::filesystem::path& out_dir, std::string_view robot_name,
                                              const std::vector<joints::DrivePair>& pairs,
                                              std::string_view base_frame_id = "base_link");

// The root link of the URDF at `urdf_path` (see urdf_root_link), or
// "base_link" when the file is absent or unreadable.
std::string root_link_of_file(const std::filesystem::path& urdf_path);

}  // namespace vantorel::exporters
