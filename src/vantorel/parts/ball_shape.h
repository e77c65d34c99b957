#pragma once
// The ball test: a part whose surface is a sphere. A ball has no axis of its
// own: whatever turn a contact reads on it, its shape cannot tell which one
// it would be, and a description has no ball joint to write for it.

#include "vantorel/models.h"

namespace vantorel::parts {

// How far a vertex may lie off the ball's mean radius, as a share of it.
inline constexpr double kBallRadiusSpread = 0.03;
// How much narrower than the ball's diameter its vertex box may be along any
// axis, as a share of the diameter (a coarse tessellation cuts the box).
inline constexpr double kBallBoxShortfall = 0.1;

// True when the part has at least 12 distinct vertices, every vertex lies
// within kBallRadiusSpread of their mean distance from the centre of their
// box, and that box is within kBallBoxShortfall of the diameter along each
// world axis. A cylinder's or a cube's vertices can all lie at one distance
// from its centre too, but their box is narrower than that sphere (by a
// factor of 1/sqrt(2) or 1/sqrt(3) at best). Non-finite vertices: false.
bool is_ball(const models::AssemblyPart& part);

}  // namespace vantorel::parts
