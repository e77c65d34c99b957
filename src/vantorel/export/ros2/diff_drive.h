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
// `base_frame_id` is the robot's root link. The manager's rate and the
// stamped flag are the description package's (CONTROLLER_UPDATE_RATE_HZ,
// DRIVE_COMMANDS_STAMPED), so both files drive the same robot alike. Names
// are YAML-escaped.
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

// The wheel pairs as the URDF (its text) places them: each pair whose two
// wheel links the URDF's joints reach, with its left wheel the one standing
// at the larger y in the root link's frame (REP 103: +y left), whatever side
// detection gave it in the input's frame, its separation the y distance of
// the two, and its radius the larger radius of their collision cylinders
// (the pair's own when neither has one). A pair one of whose wheels the
// URDF does not turn (its joint fixed or prismatic) is dropped. A pair the
// URDF does not place, or every pair of a text that does not read, is kept
// as it is.
std::vector<joints::DrivePair> pairs_as_written(const std::string& urdf_text, std::vector<joints::DrivePair> pairs);

}  // namespace vantorel::exporters
