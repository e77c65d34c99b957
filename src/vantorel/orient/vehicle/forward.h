#pragma once
// The forward of a wheeled base, in the frame the converter writes (REP 103:
// x forward, y left, z up). Once the assembly stands Z-up, a base whose
// drive wheels turn about axles along x is turned a quarter about z so that
// it rolls along x, and every wheel's axis takes the sense in which a
// positive turn rolls the base forward: +y, the same for the left wheels and
// the right. A wheel is a solid of revolution, so the axle its geometry
// gives has no sign worth keeping (a right wheel drawn as the left one
// mirrored reads the other way round): the side and the forward direction
// choose it, never the mesh.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/orient/orient.h"

namespace vantorel::orient {

// The quarter turn about +z that lays the drive axles (the axes of the
// joints into `drive_wheels`, by child link) along y; none when they lie
// nearer y than x already, or no drive wheel turns about a horizontal axle
// (within 45 degrees of the floor). Forward is then the input's -y (+90°:
// where glTF's front, +Z, comes to stand once the scene is put Z-up), unless
// the drive wheels that hang from a steering joint (a revolute or continuous
// joint about the vertical that is no caster's swivel) stand on the other
// side of the rest, when it is +y (-90°): a car's front axle steers.
std::optional<Rotation> forward_turn(const std::vector<models::JointPrediction>& joints,
                                     const std::set<std::string>& drive_wheels);

// Gives the joint of every wheel in `wheels` (by child link) whose axle lies
// within 45 degrees of y the sense of +y, and every joint a wheel hangs
// from that turns about the vertical (a knuckle, a caster's swivel) the
// sense of +z, so a positive steering angle turns left, its range mirrored
// with it; joints a person or the CAD source declared stay as declared.
// Returns the children whose axes were turned round, in joint order.
std::vector<std::string> roll_wheels_forward(std::vector<models::JointPrediction>& joints,
                                             const std::set<std::string>& wheels);

}  // namespace vantorel::orient
