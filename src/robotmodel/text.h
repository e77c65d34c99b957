#pragma once
// Number and name text of the robot-model library. Every number the library
// writes (URDF attributes, error messages) goes through format_number, so the
// same value always gives the same bytes.

#include <string>
#include <string_view>

#include <Eigen/Core>

namespace robotmodel {

// The shortest text that reads back to exactly `value`: std::to_chars without
// a format, which picks the shorter of fixed and scientific notation (fixed on
// a tie): 0.5 -> "0.5", 2 -> "2", 1e-05 -> "1e-05", 0.0001 -> "1e-04",
// 123456 -> "123456". Negative zero is written "0"; infinities and NaN as
// "inf", "-inf" and "nan".
std::string format_number(double value);

// The three components joined by single spaces: "0 0.5 1".
std::string format_vec3(const Eigen::Vector3d& v);

// Throws RobotModelError unless `text` is usable as a name in an XML
// attribute: not empty, valid UTF-8, and free of control characters other
// than tab, line feed and carriage return. `what` names the field in the
// message ("link name", "joint name", ...).
void check_name(std::string_view what, std::string_view text);

// True when every component is finite.
bool all_finite(const Eigen::Vector3d& v);

}  // namespace robotmodel
