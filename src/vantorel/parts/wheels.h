#pragma once
// Wheel shape measures: the name test and the small geometric measures from
// which every wheel decision is built (a solid of revolution that is thin
// along its axle). Pure functions of one part's current mesh; the sentinel
// results below are contracts that callers rely on.

#include <optional>
#include <string_view>

#include "vantorel/models.h"

namespace vantorel::parts {

// True when a token of the name (a run of letters, split at other characters
// and at a lower-to-upper case change) is wheel, tyre, tire, caster, castor,
// roller, omni, mecanum or hub, in any case, or its plural, or a compound
// ending in "wheel". A word inside a longer word does not count: neither
// "Entire_Frame" nor "Omnidirectional_Base" is a wheel name.
bool is_wheel_name(std::string_view name);

// Closeness of the two nearest principal moments of inertia of the part's
// mesh taken as a uniform solid (integrated as stored, open or not), relative
// to the largest: 0 for a solid of revolution (and for a cube), at most 0.5
// for anything measurable, and 1.0 when the part cannot be measured (fewer
// than 4 vertices or faces, a failed integral, a largest moment of 0).
double revolution_ratio(const models::AssemblyPart& part);

// The part's rotational-symmetry axis (unit, sign arbitrary): its B-Rep
// hub cylinder's axis when it has cylinder faces, else the inertial
// principal direction along which it is thinnest (across a disc); nullopt
// when neither can be had. Never throws.
std::optional<models::Vec3> wheel_axle(const models::AssemblyPart& part);

// The largest distance of a vertex from the line along `axis` through the
// vertex centroid (metres); 0.0 without vertices. `axis` is normalised unless
// its length is 0.
double wheel_radius(const models::AssemblyPart& part, const models::Vec3& axis);

// The extent of the vertices along `axis` (metres); 0.0 without vertices or
// for a zero axis.
double axis_width(const models::AssemblyPart& part, const models::Vec3& axis);

// True when the two lines agree within about 25 degrees, whichever their
// signs (|cos| > 0.906); false when either vector is shorter than 1e-9.
bool is_plausible_axle(const models::Vec3& current, const models::Vec3& axle);

}  // namespace vantorel::parts
