#pragma once
// Planar-named sliding contacts become planar about the plane normal
// ("name:planar", "brep:planar"); joints declared by a CAD mate or a person
// are never changed. Returns the joints and the number promoted.

#include <optional>
#include <string>

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// Whether a name reads like a planar stage (planar, xy stage, slider or
// sliding plate, puck, floating plate), touching no letter.
bool is_planar_name(const std::optional<std::string>& name);

// Every joint not yet planar, spherical or screw whose child or parent link
// has a planar name and whose child part exists becomes planar: the axis is
// the unit normal of the child's largest flat face ("brep:planar"), else its
// own axis normalised, else +Z ("name:planar"); limits cleared, confidence at
// least 0.6. A zero-length normal leaves the joint alone.
JointsAndCount detect_planar(const Parts& parts, Joints joints);

}  // namespace vantorel::joints
