#pragma once
// Controller configuration for car-like (Ackermann-steered) mobile bases:
// the ros2_control block of the ackermann_steering_controller and the gains
// of a Stanley or pure-pursuit path tracker. Both are library texts for
// callers that assemble an Ackermann base's configuration themselves; the
// workspace generator writes neither. The wheelbase is rarely measured, so a
// missing one is seeded and the seeded value is named in the comment line.
//
// Numbers are JSON numbers so that a caller's integer stays an integer in
// the text; a floating value is written as its shortest text (2.0, 0.45).
// A value that is not a number, or a navigation section that is not an
// object, throws std::invalid_argument.

#include <optional>
#include <string>
#include <string_view>

#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::generate {

inline constexpr double kSeededWheelbase = 0.3;     // metres
inline constexpr double kSeededTrack = 0.2;         // metres
inline constexpr double kStanleyMaxSteerRad = 0.6;  // radians

// Fifteen lines, no final line feed. The joints are "j_" + the child links'
// names; the seed note follows line 2 whenever the wheelbase in use is 0.3.
std::string ackermann_controller_yaml(std::string_view steering_joint_child, std::string_view traction_joint_child,
                                      const std::optional<Json>& track = std::nullopt,
                                      const std::optional<Json>& wheelbase = std::nullopt);

// The gains of the plan's navigation "controller" when it is "stanley" or
// "pure_pursuit" (no final line feed); for any other controller, or none,
// one comment line with its line feed.
std::string path_tracking_gains_yaml(const schema::StackPlan& plan, const std::optional<Json>& wheelbase = std::nullopt);

}  // namespace vantorel::ros2::generate
