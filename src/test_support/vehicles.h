#pragma once
// Small generated machines for the wheel, rotor and servo tests, every part
// touching the one it is mounted on: a four-wheeled rover, a quadrotor and a
// servo-driven arm link. Metres, world frame, z up unless turned.

#include <string>

#include "vantorel/models.h"

namespace vantorel::test_support {

// A box part of the given edge lengths centred at `at`.
models::AssemblyPart box_part(const std::string& name, const models::Vec3& extents, const models::Vec3& at);

// A wheel of radius `r` and width `w` (64-gon prism) turning about y, centred at `at`.
models::AssemblyPart wheel_part(const std::string& name, const models::Vec3& at, double r = 0.1, double w = 0.05);

// A 0.6 x 0.4 x 0.1 chassis centred at z 0.1 on four wheels of radius 0.1
// and width 0.02 at x +-0.2 whose inner faces touch its sides (y +-0.21): chassis, front_left,
// front_right, rear_left, rear_right. x points forward, y left.
std::vector<models::AssemblyPart> rover_parts();

// The rover's chassis as a car: rear_left and rear_right wheels on its sides
// at x -0.2 as the rover's; at x +0.2 a 0.04 x 0.02 x 0.04 knuckle on each
// side (front_left_knuckle, front_right_knuckle at y +-0.21) carrying its
// front wheel outside it (front_left_wheel, front_right_wheel at y +-0.23).
// Wheels of radius 0.1 and width 0.02; all wheel names end in "_wheel".
std::vector<models::AssemblyPart> car_parts();

// A skid-steer base as CAD draws one: a 0.6 x 0.36 x 0.1 chassis centred
// at z 0.15 on four wheels of radius 0.1 and width 0.04 at x +-0.2 (y
// +-0.2 in wheel centres), each wheel bored for the axle stub of the chassis
// it turns on and with a hub boss on its outer face, the right ones the left
// ones mirrored (y -> -y, the faces turned to keep their winding outward):
// front_left_wheel, rear_left_wheel, front_right_wheel,
// rear_right_wheel. x forward and y left, or, `along_y`, the whole base
// turned a quarter about z so that it points along +y.
std::vector<models::AssemblyPart> mirrored_skid_steer_parts(bool along_y = false);

// An airframe plate ("frame", z -0.01..0.01) with a small payload box below
// and four stations at (+-0.15, +-0.15): per station i a stator_i, a bell_i
// above it and a flat prop_i on top, stacked along z times `flip`.
std::vector<models::AssemblyPart> quadrotor_parts(double flip = 1.0);

// bracket, servo_case on it, servo_horn on the case's top under the arm
// link, servo_gear on the case's side (touching only the case). The horn
// turns about z through (0.01, 0, *).
std::vector<models::AssemblyPart> servo_arm_parts();

}  // namespace vantorel::test_support
