#pragma once
// The control package <robot>_control of a generated workspace: the
// ros2_control configuration the simulated and the real robot share
// (config/controllers.yaml: the controller manager's rate, the controllers
// and their parameters; config/joint_limits.yaml), installed to the
// package's share folder. The robot description's simulator plugin reads
// controllers.yaml from there, and the bring-up spawns the controllers
// under the names written here.
//
// One controller rule, shared with the bring-up so both agree: the plan's
// controller entries when it has any and the robot has a movable joint;
// else "arm_controller", a joint-trajectory controller over every movable
// joint, when there is one; else none. Planned controllers on a robot
// without a movable joint are left out with a warning: no ros2_control
// block exists then, so no controller manager would ever load them.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::generate {

// A controller entry lacks a key its kind needs ("controller entry has no
// 'wheel_radius'").
class MissingKeyError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The limits of a movable joint whose description gives no velocity or
// effort of its own.
inline constexpr double kDefaultVelocity = 1.0;
inline constexpr double kDefaultEffort = 10.0;

// Revolute, continuous and prismatic joints move; the others do not.
bool is_movable(models::JointKind kind);
std::size_t movable_count(const std::vector<models::JointPrediction>& joints);

// The single root of the joints' link tree (fixed joints count), else
// "base_link" (no joints, a cycle, a forest).
std::string base_frame_id(const std::vector<models::JointPrediction>& joints);

// The controller entries of the rule above (the fallback built over the
// movable joints, "j_" + child, in input order).
std::vector<Json> controller_entries(const schema::StackPlan& plan,
                                     const std::vector<models::JointPrediction>& joints);
// Their names, by the same rule on a movable-joint count. Throws
// MissingKeyError for a used entry without "name".
std::vector<std::string> controller_names(const schema::StackPlan& plan, std::size_t movable_joints);
// The warning for planned controllers the rule leaves out, or empty.
std::string unspawned_controllers_warning(const schema::StackPlan& plan, std::size_t movable_joints);

std::string control_package_xml(std::string_view pkg, std::string_view robot_name);
std::string control_cmakelists(std::string_view pkg);
// Throws MissingKeyError for an entry without "name" or "type", or a drive
// entry without one of its parameters.
std::string controllers_yaml(const schema::StackPlan& plan, const std::vector<models::JointPrediction>& joints);
// One entry per movable joint: the velocity and effort of the <limit> of the
// URDF joint with the same child link in `urdf_text`, each seed it lacks
// marked "  # seeded"; position limits (six significant digits) when the
// joint has limits; no final line feed. Without URDF text every velocity and
// effort is a marked seed.
std::string joint_limits_yaml(const std::vector<models::JointPrediction>& joints,
                              const std::optional<std::string>& urdf_text = std::nullopt);

// Writes package.xml, CMakeLists.txt, config/controllers.yaml and
// config/joint_limits.yaml (in this order) under <src_root>/<robot>_control
// and returns that folder. A controller entry's missing key throws once the
// first two are written.
std::filesystem::path generate_control_package(const schema::StackPlan& plan, const std::filesystem::path& src_root,
                                               const std::vector<models::JointPrediction>& joints,
                                               const std::optional<std::string>& urdf_text = std::nullopt);

}  // namespace vantorel::ros2::generate
