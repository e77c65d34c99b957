#pragma once
// The starter module library: parametric builders of primitive-geometry
// robot parts. A seed body comes back as a Module with its ports (a box
// chassis, a serial arm, a humanoid, a multirotor); everything that snaps
// onto a seed comes back as a Part (drivetrains, sensors). The base frame has
// x forward, y to the left, z up; left and right pairs are built left first,
// the left at +track / 2. Every fragment hangs on its seed by joints whose
// parent is the literal "base_link", the seed's root link.
//
// Builders are pure: the same arguments give the same text and fresh lists.
// Where the plain geometry would make a robot that cannot work, the builder
// keeps it working: the differential drive's castor reaches the wheels'
// ground line (the rover stands level, not tail-down on its belly), the
// right finger slides along -y so the two fingers close on each other, and
// rotor discs are shrunk so that neighbours never overlap.

#include <string>
#include <string_view>
#include <vector>

#include "vantorel/ros2/compose/ports.h"

namespace vantorel::ros2::compose {

// A fragment that snaps onto a seed: its links, its joints, the movable
// joints among them in emission order, and Gazebo blocks (sensors only).
struct Part {
  std::string links_xml;
  std::string joints_xml;
  std::vector<MovableJoint> movable = {};
  std::string gazebo_xml = "";
};

// A near-black wheel of `radius`, half as wide, its axis along y.
std::string wheel_link(std::string_view name, double radius, double mass = 0.6);

// Box chassis "chassis_box": wheelbase x 1.35 long, track x 0.75 wide,
// max(0.1, 1.2 x wheel_radius) high; ports front_axle, rear_axle (bottom
// face at +-wheelbase / 2), sensor_top, sensor_front, payload_top.
Module build_chassis(double wheelbase, double track, double wheel_radius, double mass = 6.0);

// Steered, driven front axle at the port: knuckles on revolute "<side>_steer"
// (+-steer_limit about z), wheels on continuous "front_<side>_wheel_joint".
Part build_ackermann_front(const Vec3& port_xyz, double track, double wheel_radius, double steer_limit = 0.6);
// Driven rear axle: "rear_<side>_wheel_joint" at the port +- track / 2.
Part build_fixed_rear(const Vec3& port_xyz, double track, double wheel_radius);
// Two driven wheels at mid-chassis (x = 0, the front port's height) and a
// fixed castor on the centre line at the rear port's x, lowered by
// 0.75 x wheel_radius so its bottom sits on the wheels' ground line.
Part build_diff_drive(const Vec3& front_xyz, const Vec3& rear_xyz, double track, double wheel_radius);

// A red upright lidar 0.05 m above the port, with its gpu_lidar block
// (360 samples, 0.12 m to range_m).
Part build_lidar(const AttachPort& port, std::string_view name = "lidar_link", double rate_hz = 10.0,
                 double range_m = 12.0, std::string_view topic = "scan");
// A green camera 0.02 m ahead of the port, with its 640 x 480 camera block.
Part build_camera(const AttachPort& port, std::string_view name = "camera_link", double rate_hz = 30.0,
                  std::string_view topic = "image");

// A serial arm of dof (clamped to 2..8) revolute joints stacked up z, each
// segment reach / dof long, and optionally a palm with two fingers that
// close on each other (-0.02 .. 0 along +y for the left, -y for the right).
Module build_arm(long long dof = 6, double reach = 0.85, bool gripper = true);

// A biped scaled by height / 1.2: torso, neck, two two-joint arms, two
// three-joint legs (no feet), eleven revolute joints with the limb prefix as
// role.
Module build_humanoid(double height = 1.2);

// A multirotor body with n_rotors (clamped to 3..8) discs on continuous
// joints on a circle of radius `arm`, rotor 0 on +x, counter-clockwise. A
// disc's radius is 0.1, or 0.45 x the distance between neighbouring rotor
// axes when that is smaller (and the axes do not coincide).
Module build_drone(long long n_rotors = 4, double arm = 0.25);

// The rotor disc radius build_drone uses for `n` rotors on `arm`.
double rotor_radius(int n, double arm);

}  // namespace vantorel::ros2::compose
