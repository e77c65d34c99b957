#pragma once
// Ball-in-socket joints become spherical ("brep:spherical",
// "name:spherical"); joints declared by a CAD mate or a person are never
// changed. Returns the joints and the number promoted.

#include <optional>
#include <string>

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// Largest distance between ball and socket centres, and largest difference
// of their radii, as fractions of the larger radius (at least 1e-6 m).
inline constexpr double BALL_CENTER_TOL_FRAC = 0.25;
inline constexpr double BALL_RADIUS_TOL_FRAC = 0.2;

// Whether a name reads like a ball joint (ball joint, ball stud, rod end,
// uniball, spherical, heim, sphere joint), touching no letter.
bool is_ball_name(const std::optional<std::string>& name);

// Whether two sphere faces are a ball and its socket.
bool spheres_match(const models::SphereFeature& a, const models::SphereFeature& b);

// Every joint not yet spherical: when the child's dominant sphere matches
// the parent's, or either part has a ball-joint name, it becomes spherical
// about the child's sphere centre ("brep:spherical", confidence at least
// 0.9); with a name but no child sphere, about its own origin
// ("name:spherical", at least 0.6). Axis and limits are cleared.
JointsAndCount detect_spherical(const Parts& parts, Joints joints);

}  // namespace vantorel::joints
