#pragma once
// A materialised robot without its gripper: every link whose name reads as
// a gripper or hand part, with all its kinematic descendants, is deleted,
// and every joint that touches one of them. The link that carries the
// gripper (flange, wrist) stays as the new end of the chain. Name-driven and
// deterministic; materialising again undoes it. Only the robot element's
// direct links and joints are read or removed (references in transmissions
// or gazebo blocks stay).
//
// The name test: lower-cased, a keep word anywhere in the name vetoes
// ("tool0", "flange", "wrist", ...), otherwise any end-effector word
// anywhere makes it one ("hand" in "handle" too, a known false positive).
// The veto applies to seeds only: everything below a seed is cut.
//
// A robot whose root link itself reads as an end effector is refused (the
// walk would take the whole robot).

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::retrieval {

inline constexpr std::array<std::string_view, 11> EE_WORDS = {
    "gripper", "finger", "jaw", "claw", "palm", "hand", "thumb", "gripper_base", "robotiq", "pincer", "suction"};
inline constexpr std::array<std::string_view, 7> KEEP_WORDS = {"tool0", "flange", "wrist", "ee_link",
                                                              "tcp",   "mount",  "tool_link"};

// Whether a link name reads as an end-effector part (none or empty: false).
bool is_end_effector_name(const std::optional<std::string>& name);

// Cuts the end-effector subtrees out of the file and rewrites it; returns
// how many link names were cut, 0 (and the file untouched) when none reads
// as one. Throws std::invalid_argument when the root link would be cut; the
// parser's and the file system's errors pass through.
std::size_t strip_end_effector(const std::filesystem::path& urdf);

// Whether strip_end_effector would cut something: a link reads as an end
// effector and the root link does not.
bool has_end_effector(const std::filesystem::path& urdf);

}  // namespace vantorel::retrieval
