#pragma once
// Whether a wheeled base drives as its drive configuration says, in MuJoCo
// (the physics worker), on the URDF as written: the base set free on a
// floor, its wheels turned at the speeds a controller of that configuration
// would command through velocity servos, every other joint with a range
// held where it rests and every joint without one (a caster, a free wheel)
// left to roll. Two runs, each from rest after the base has settled onto
// the floor:
//
//   forward  every drive wheel at the one speed that rolls the base forward
//            (REP 103: +x of the base frame). The base must cover at least
//            half the distance its commanded wheel speed rolls along its own forward, and
//            yaw less than 5 degrees.
//   turn     a left turn (counter-clockwise seen from above): a differential
//            drive's left wheels back and its right ones forward, a steered
//            car's front wheels steered left while its rear ones drive
//            forward. The base must yaw at least 5 degrees that way.
//
// A base whose wheels fight, whose sides are swapped in its configuration or
// whose axle points the wrong way for one wheel fails one run or both, with
// the figures. MuJoCo itself runs only in the worker (base_drive_engine.h).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/util/json.h"
#include "vantorel/validate/physics_model.h"

namespace vantorel::validate {

// What a drive configuration commands: the joints it turns by velocity on
// each side (a steered car's rear wheels on both), the joints it steers by
// position (none for a differential drive) and the wheel radius it assumes.
struct BaseDriveCommand {
  std::vector<std::string> left = {};    // URDF joint names
  std::vector<std::string> right = {};
  std::vector<std::string> steer = {};   // a steered car's steering joints
  double wheel_radius = 0.0;             // m
  std::string source = "";               // the configuration file, as read
  bool operator==(const BaseDriveCommand&) const = default;
};

struct BaseDriveSettings {
  double speed = 0.3;          // m/s of wheel rim the forward run commands
  double ramp_s = 0.3;         // the commands reach their value over this long
  double settle_s = 0.5;       // on the floor, wheels held, before each run
  double run_s = 3.0;
  double servo_s = 0.02;       // the velocity servo's time constant
  double steer_rad = 0.35;     // a steered car's turn
  double min_forward_share = 0.5;  // of the rolled distance
  double max_forward_yaw_deg = 5.0;
  double min_turn_yaw_deg = 5.0;
  bool operator==(const BaseDriveSettings&) const = default;
};

// The two runs on one base.
struct BaseDriveReport {
  std::string path = "";        // the URDF driven
  std::string config = "";      // the drive configuration read
  bool available = true;        // false: nothing was driven (no worker, no free base)
  std::string reason = "";      // why it was not driven, when not available
  std::string error = "";       // the model does not load or run: a fault
  bool finite = true;
  double rolled_m = 0.0;        // the distance the commanded wheel speed rolls the rims in the forward run
  double forward_m = 0.0;       // the base's travel along its own forward in that run
  double forward_yaw_deg = 0.0;  // its yaw in that run (counter-clockwise positive)
  double turn_yaw_deg = 0.0;     // its yaw in the turn
  double min_forward_m = 0.0;    // the travel the forward run needs
  double max_forward_yaw_deg = 0.0;
  double min_turn_yaw_deg = 0.0;

  // Empty when the base drives; one text per fault otherwise (the error
  // alone when there is one). An unavailable check has no faults.
  std::vector<std::string> problems() const;
  bool ok() const { return problems().empty(); }
  bool operator==(const BaseDriveReport&) const = default;
};

Json to_json(const BaseDriveCommand& value);
void from_json(const Json& j, BaseDriveCommand& value);
Json to_json(const BaseDriveSettings& value);
void from_json(const Json& j, BaseDriveSettings& value);
// {"path", "config", "available", "reason", "error", "ok", "problems",
// "finite", "rolled_m", "forward_m", "forward_yaw_deg", "turn_yaw_deg",
// "min_forward_m", "max_forward_yaw_deg", "min_turn_yaw_deg"}.
Json to_json(const BaseDriveReport& value);
void from_json(const Json& j, BaseDriveReport& value);

// The command of a drive configuration file: a diff_drive_controller's
// parameters ("left_wheel_names", "right_wheel_names", "wheel_radius"), or
// an ackermann_steering_controller's ("front_wheels_names" steered,
// "rear_wheels_names" driven on both sides, "rear_wheels_radius"), read
// with the YAML reader a ROS 2 parameter file is read with. None when the
// file holds neither controller or does not read as YAML.
std::optional<BaseDriveCommand> read_drive_command(const std::filesystem::path& config);

// The link names the drive model adds: the world and the floor.
inline constexpr std::string_view kDriveFloorLink = "vantorel_drive_floor";

// The URDF as written (urdf_as_written) set free on a floor: a "world" link,
// a floating joint from it to the URDF's root link, and a floor, a box
// whose top is z = 0, fixed to the world. Throws ModelInputError for a URDF
// whose root is already the world's (a welded base drives nowhere) or that
// has no single root, and as urdf_as_written does.
ModelFiles free_base_on_floor(const std::filesystem::path& urdf);

// Drives the base of `urdf` by `command` in the physics worker. Never
// throws: without the worker, or for a base welded to the world, the report
// is unavailable with its reason; a model that does not load or run carries
// its error.
BaseDriveReport check_base_drive(const std::filesystem::path& urdf, const BaseDriveCommand& command,
                                 const BaseDriveSettings& settings = {});

// The "roll" request's answer for `files` (free_base_on_floor's), from the
// worker. Throws PhysicsError.
BaseDriveReport roll_base(const ModelFiles& files, const BaseDriveCommand& command, const BaseDriveSettings& settings);

}  // namespace vantorel::validate
