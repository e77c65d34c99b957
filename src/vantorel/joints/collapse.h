#pragma once
// Redundant coaxial hinges: siblings on one axis line, and hinges in series
// with their parent's own hinge, are demoted so that consolidation folds them.
// Origins and axes must still be in the world frame (before assembly).

#include <string>

#include "vantorel/joints/results.h"

namespace vantorel::joints {

inline constexpr double ANGLE_TOL_DEG = 5.0;
// cos(ANGLE_TOL_DEG), written out so the bound does not hang on the libm.
inline constexpr double COS_ANGLE_TOL = 0.9961946980917455;
inline constexpr double DIST_TOL = 0.002;                // m
inline constexpr double NEAR_PARALLEL_DIST_TOL = 0.006;  // m
inline constexpr double REDUNDANT_MAX_CHILD_FRACTION = 0.03;

// Sibling revolute and continuous joints under one parent on one axis line
// (or two instances of one part at practically one place) keep one degree of
// freedom: the member whose child carries the most joints, then the most
// confident, then the earliest stays; the others become fixed
// ("collapse:redundant-coaxial", confidence raised to 0.9) unless `parts`
// shows their child is substantial (box volume at least 3 % of the largest
// part's). With `parts`, hinges count as one only where their children's
// spans along the axis meet: the hips of two legs on one line each keep
// their own motion. Returns the joints and the number demoted.
JointsAndCount collapse_redundant_coaxial(Joints joints, const Parts* parts = nullptr);

// A revolute or continuous joint coaxial in series with its parent link's own
// hinge, through a substantial link, becomes fixed ("collapse:series-coaxial");
// the upstream hinge keeps the rotation and demotions do not cascade. Returns
// the joints and the number demoted.
JointsAndCount collapse_series_coaxial(Joints joints, const Parts* parts = nullptr);

namespace detail {
// Parallel or antiparallel within ANGLE_TOL_DEG, and b's origin within
// DIST_TOL (inclusive) of a's axis line.
bool same_axis_line(const models::JointPrediction& a, const models::JointPrediction& b);
// The name without one trailing "_12" or "-3" instance suffix.
std::string name_stem(const std::string& name);
}  // namespace detail

}  // namespace vantorel::joints
