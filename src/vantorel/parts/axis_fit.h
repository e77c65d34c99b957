#pragma once
// The axis of a family of cylinder faces of one part: a shaft's or a hub's
// faces rarely agree exactly, so the fit weighs them by area and drops faces
// that point elsewhere. Face directions carry no meaningful sign; every face
// is aligned to a seed face first and the fitted axis keeps the seed's sign.
// World frame, metres.

#include <optional>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::parts {

// Faces further than this (degrees) from the seed face leave the axis fit.
inline constexpr double kAxisOutlierDeg = 12.0;

// `v` divided by its norm when that exceeds `min_norm`; otherwise (zero, tiny
// or NaN norm) `v` unchanged.
models::Vec3 unit(const models::Vec3& v, double min_norm = 1e-12);

// `v` scaled to unit length when its norm is finite and above `min_norm`;
// nullopt otherwise (tiny, NaN or infinite), for callers that drop an
// unusable direction.
std::optional<models::Vec3> unit_if_usable(const models::Vec3& v, double min_norm = 1e-9);

struct AxisFit {
  models::Vec3 axis;    // unit, signed like the seed's direction
  models::Vec3 origin;  // area-weighted mean of the kept faces' axis origins
};

// Robust axis of a face family: faces more than kAxisOutlierDeg off the seed
// are dropped, the direction is a total-least-squares fit of the others'
// seed-aligned directions weighted by area, the origin their area-weighted
// mean axis origin. An empty list gives the seed's own unit axis and origin.
AxisFit average_axis(const std::vector<models::CylinderFeature>& cylinders,
                     const models::CylinderFeature& seed);

// The fit's building blocks, exposed for tests.
namespace detail {

struct AlignedDirs {
  std::vector<models::Vec3> dirs;     // unit, turned to agree with the seed axis
  std::vector<double> areas;          // clamped below at 1e-12
  std::vector<models::Vec3> origins;  // axis origins
};
AlignedDirs aligned_dirs(const std::vector<models::CylinderFeature>& cylinders,
                         const models::Vec3& seed_axis);
// Unit principal direction of sum(area * d d^T), signed towards `seed_axis`;
// `seed_axis` unchanged when the decomposition fails.
models::Vec3 tls_axis(const std::vector<models::Vec3>& dirs, const std::vector<double>& areas,
                      const models::Vec3& seed_axis);

}  // namespace detail
}  // namespace vantorel::parts
