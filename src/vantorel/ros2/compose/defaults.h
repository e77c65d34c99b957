#pragma once
// The standard dimensions of each robot class, so that a mission naming only
// a class still composes into a working robot ("arm" alone a six-joint arm,
// "drone" alone a four-rotor multirotor). Plain constants, not fitted: the
// values are round, typical sizes of published robots of each class, not
// statistics of our corpus. Keys end in their unit ("_m" metres, "_kg"
// kilograms; "dof" and "n_rotors" are counts and stored as integers).

#include <optional>
#include <string>
#include <string_view>

#include "vantorel/util/json.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::ros2::compose {

// Class -> {dimension key -> number}, in table order: "arm", "drone",
// "humanoid", "ackermann", "diff_drive", "legged". "omni" and "unknown"
// have no entry.
const Json& class_defaults();

// Class -> the drivetrain it implies ("ackermann", "diff_drive", else
// "none"), for callers that need it; defaults_for does not read it.
const Json& class_drive();

// The class standard (exact, case-sensitive class name; none: empty) with
// the truthy entries of `stated` laid over it: a stated key replaces the
// standard's value in place, a new key is appended in stated order; a
// falsy value (null, 0, 0.0, false, "") is skipped. Nothing is checked and
// neither input is changed.
Json defaults_for(std::string_view cls, const std::optional<Json>& stated = std::nullopt);

// Python's truth value of a JSON value (the one in util).
using util::py_truthy;

}  // namespace vantorel::ros2::compose
