#pragma once
// The manual turns a user gives a finished robot in the viewer: a rotation
// about one world axis, composed onto the turns before it.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <Eigen/Core>

namespace vantorel::service {

// The turn about `axis` ("x", "y" or "z" once blanks are stripped and
// letters lowered) by `degrees`, right-handed, cos and sin unrounded.
// Throws EditRefusedError "axis must be one of x, y, z", or "degrees must be
// a finite number" for NaN or an infinity.
Eigen::Matrix3d turn_matrix(std::string_view axis, double degrees);

// `turn` after the accumulated rotation `rows` (none: the identity): turn ·
// previous, the later turn on the left, as three rows of three.
std::vector<std::vector<double>> compose_turn(const Eigen::Matrix3d& turn,
                                              const std::optional<std::vector<std::vector<double>>>& rows);

// Where a job keeps its accumulated turn, so edits after a restart export
// the robot as the user left it: "turn.json" in the job's folder.
inline constexpr const char* TURN_NAME = "turn.json";

// The rows written there (atomically).
void save_turn(const std::filesystem::path& workdir, const std::vector<std::vector<double>>& rows);

// The stored turn removed (none stored is no error); throws
// std::filesystem::filesystem_error when it cannot be removed.
void clear_turn(const std::filesystem::path& workdir);

// The turn stored in `workdir`, none when there is none or it is not three
// rows of three finite numbers (opened without following links).
std::optional<std::vector<std::vector<double>>> load_turn(const std::filesystem::path& workdir);

}  // namespace vantorel::service
