#pragma once
// A retrieved robot brought to the mission's stated size: one factor per
// axis of the robot's own frame (x forward, y left, z up), the measured
// axle spacings winning over the rest-pose box for x and y, and the factors
// applied to every origin offset, mesh scale and primitive size as the
// numbers stand (rotations play no part). Masses and inertias are left to
// the inertia recomputation.

#include <array>
#include <span>
#include <string>
#include <vector>

#include "vantorel/util/json.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::adapt {

using Scale = std::array<double, 3>;

// The factors (sx, sy, sz). `measured` holds `bbox_m` (three reals),
// `wheelbase_m`, `track_m`; `target` the mission's `wheelbase_m`,
// `length_m`, `track_m`, `width_m`, `height_m`. A value counts when it is a
// non-zero number; either map may be null or empty. x: target wheelbase over
// measured wheelbase, else length over the box's x-extent; y: track, else
// width over the y-extent; z: height over the z-extent; 1 where no source
// counts, so an axis the mission does not state is never distorted.
Scale resolve_scale_factors(const Json& measured, const Json& target);

// Writes "%.6g" of each value joined by single blanks.
std::string numbers_text(std::span<const double> values);

// Multiplies, in place and in this order over every depth: <origin xyz>
// (absent or empty left alone), <mesh scale> (absent = "1 1 1", so every
// mesh gets one), <box size> (absent = "0 0 0"), <cylinder> radius by the
// mean of sx and sy and length by sz, <sphere radius> by the mean of all
// three. Throws std::invalid_argument for a scale that is not three values
// (before touching anything), a text that is not a number, and a triple that
// is not exactly three numbers; what was visited before stays rescaled.
void rescale_urdf(xml::Element& root, std::span<const double> scale_xyz);

// Scales the geometry of the direct <link> children of `root` named in
// `links` about each geometry's own frame by `factor`: cylinder and sphere
// radii (a cylinder's length, a wheel's width, stays), box sizes and mesh
// scales; origins, joints and inertials are left alone. So a wheel reaches a
// stated radius without its axle moving. Throws std::invalid_argument as
// rescale_urdf does for a text that is not a number.
void rescale_link_geometry(xml::Element& root, const std::vector<std::string>& links, double factor);

}  // namespace vantorel::ros2::adapt
