#pragma once
// The ros2_control block of a packaged URDF copy: a "GazeboSystem" hardware
// element exposing every movable joint's position and velocity commands and
// position, velocity and effort states, and the Gazebo plugin that starts the
// controller manager on a package's config/controllers.yaml. Plain text
// templating; only package copies of a URDF get it, never the conversion's
// own URDF.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::exporters {

// The block for the movable joints of `joints` (in order, duplicates kept),
// or "" when there is none. `sim` "gz" selects Gazebo Sim's plugin; "classic"
// and every other value Gazebo Classic's. The parameters file is
// "$(find <pkg>)/config/controllers.yaml" with <pkg> = `controllers_pkg` when
// non-empty, else `robot_name` + "_description". Each joint has position
// and velocity commands and position, velocity and effort states, but one
// held passive (joints::held_passive), which has its states alone;
// a mimic follower also carries the "mimic" and "multiplier" parameters that
// tie it to its leader (ros2_control_mimic_params). 4 + 7k + 6 lines for k
// joints (two fewer a passive one, two more a follower), no trailing line
// feed; names XML-escaped.
std::string generate_ros2_control_block(const std::vector<models::JointPrediction>& joints,
                                        std::string_view robot_name = "robot", std::string_view sim = "classic",
                                        const std::optional<std::string>& controllers_pkg = std::nullopt);

// `urdf_text` with the block spliced before every "</robot>". Unchanged when
// the text already holds "<ros2_control" anywhere (a comment counts) or no
// joint is movable.
std::string inject_ros2_control(std::string_view urdf_text, const std::vector<models::JointPrediction>& joints,
                                std::string_view robot_name = "robot", std::string_view sim = "classic",
                                const std::optional<std::string>& controllers_pkg = std::nullopt);

// The packages whose Gazebo ros2_control plugin `urdf_text` loads (a
// <plugin> with that simulator's plugin file), in the simulator table's
// order: what a package holding the text must depend on to start it.
std::vector<std::string> control_plugin_packages(std::string_view urdf_text);

}  // namespace vantorel::exporters
