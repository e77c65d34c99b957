#pragma once
// The controller files of a description package: config/controllers.yaml,
// whose controllers follow the joint topology (an Ackermann steering
// controller for a car's steered front axle and driven rear axle, else a
// diff-drive controller for a detected pair of wheel sides, a velocity group for other driven wheels,
// one joint-trajectory controller for every other movable joint, always a
// joint state broadcaster; wheels are velocity joints and never in the
// trajectory controller, casters in no controller), and
// config/ros2_control_hardware.xacro, a mock-hardware stub
// (mock_components/GenericSystem) so the controllers load offline until the
// user puts the robot's real hardware plugin in its place.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/ros2/schema/wheels.h"

namespace vantorel::exporters {

// The controller manager's rate (Hz) and whether a drive controller takes
// its commands stamped (geometry_msgs/TwistStamped), the same in every file
// that configures the base: controllers.yaml and "<robot>_diff_drive.yaml".
inline constexpr int CONTROLLER_UPDATE_RATE_HZ = 100;
inline constexpr bool DRIVE_COMMANDS_STAMPED = true;

// "use_stamped_vel: true" by DRIVE_COMMANDS_STAMPED: a drive controller's
// parameter as every file that configures one writes it (unindented).
std::string use_stamped_vel_entry();

using ros2::schema::AckermannAxles;
using ros2::schema::DiffDriveWheels;

// A car's axles as its steering controller drives them: the four corner
// wheels and the joints that steer the front ones (by child link, as the
// axles' record names them: ros2::model_from_urdf::steering_joint, the one
// lookup every reader of a car shares), and each axle's own track (m), as
// the record measured it on its wheels where they stand.
struct SteeredAxles {
  AckermannAxles axles;
  std::string left_steer;
  std::string right_steer;
  double front_track = 0.0;
  double rear_track = 0.0;
  bool operator==(const SteeredAxles&) const = default;
};

// The steered axles of `axles` among `joints`, or none unless the record
// names a steering joint for each front wheel, two apart, those and both
// rear wheels' joints are revolute or continuous among `joints` and none a
// held passive (joints::held_passive), and
// wheelbase, radius and both tracks are positive.
std::optional<SteeredAxles> steered_axles(const AckermannAxles& axles,
                                          const std::vector<models::JointPrediction>& joints);

// What a movable joint is to the controllers: a drive wheel of `wheels` (or
// a rear wheel of `steering`); a steering joint of `steering`, turned to a
// position; a caster (a swivel wheel detection made, or a wheel joint hung
// from one, or a steered front wheel), which rolls where it is pushed and no
// controller drives; a mount (a sensor or what a base carries bolted on, by
// its child's name: parts::is_sensor_name, parts::is_body_accessory_name),
// which no controller moves either, whatever kind it was given; a mimic
// follower (mimic_followers) that the drive layout does not name, which moves
// with its leader and no controller claims; a joint held passive
// (joints::held_passive) that the drive layout does not name, which no
// controller claims and nothing commands; another wheel; or an arm joint,
// everything else.
enum class ControlRole { kDriveWheel, kSteer, kCaster, kMount, kFollower, kPassive, kWheel, kArm };

// A wheel's joint: continuous, and made a wheel by wheel detection or with
// a wheel-named child (parts::is_wheel_name).
bool is_wheel_joint(const models::JointPrediction& joint);

// The joints a drive layout is looked for among: the wheel joints that are
// no casters; when no joint is a wheel's, every joint but the rotors. A joint
// held passive (joints::held_passive) is never among them.
std::vector<models::JointPrediction> drive_wheel_candidates(const std::vector<models::JointPrediction>& joints);

// The continuous joints, no casters, held passive
// (joints::held_passive), in joint order: the wheels drive_wheel_candidates
// would take but for that mark (the person's row took the detector's
// source, so the kind alone tells a wheel there).
std::vector<models::JointPrediction> held_passive_wheels(const std::vector<models::JointPrediction>& joints);

// The text of controllers.yaml: the joint state broadcaster; with
// `steering` the Ackermann steering controller ("ackermann_steering_controller",
// front steering: its steering joints by position, its rear wheels by
// velocity, wheelbase and both radii from the axles, each axle's own track; `wheels`
// is then not used); else with `wheels`
// the diff-drive controller on its wheels (by child name); the other wheels
// (no casters) in "wheel_velocity_controller", a velocity group; every arm
// joint in "arm_controller", a joint-trajectory controller. A wheel is never
// in the trajectory controller. The drive controller's "base_frame_id" is
// the joints' root link (the first parent that is no joint's child,
// "base_link" without joints). Separation and radius print as "%.6g";
// names are YAML-escaped.
std::string controllers_yaml(const std::vector<models::JointPrediction>& joints,
                             const std::optional<DiffDriveWheels>& wheels = std::nullopt,
                             const std::optional<SteeredAxles>& steering = std::nullopt);

// The controllers controllers.yaml declares, in its order: the joint state
// broadcaster, "ackermann_steering_controller" or "diff_drive_controller", "wheel_velocity_controller" and
// "arm_controller", each when it has joints. A bring-up spawns exactly
// these.
std::vector<std::string> controller_names(const std::vector<models::JointPrediction>& joints,
                                          const std::optional<DiffDriveWheels>& wheels = std::nullopt,
                                          const std::optional<SteeredAxles>& steering = std::nullopt);

// The controller type controllers.yaml declares for a steered car.
inline constexpr std::string_view ACKERMANN_CONTROLLER_TYPE =
    "ackermann_steering_controller/AckermannSteeringController";

// Whether the description package at `package_dir` drives its base through
// the Ackermann steering controller: its config/controllers.yaml declares
// that controller's type. False when the file is absent or unreadable.
bool package_steers_by_ackermann(const std::filesystem::path& package_dir);

// The text of ros2_control_hardware.xacro: a macro holding every movable
// joint (wheels included) with position and velocity states, and the
// command its controller claims: velocity for a wheel of any kind, position
// for a steering or an arm joint, and for a mount, which none claims; a
// mimic follower has no command (ros2_control refuses one on a mimic joint)
// and is tied to its leader (mimic="true" and ros2_control_mimic_params);
// a joint held passive has its states alone; names XML-escaped.
std::string hardware_stub_xacro(const std::vector<models::JointPrediction>& joints,
                                const std::optional<DiffDriveWheels>& wheels = std::nullopt,
                                const std::optional<SteeredAxles>& steering = std::nullopt);

}  // namespace vantorel::exporters
