#pragma once
// The simulation spec: the small, already-solved physics description the web
// preview's rigid-body engine loads instead of the URDF. Everything is in the
// world frame at the rest pose: per link a world box collider (the part's
// axis-aligned bounding box) and an approximate mass, per joint its preview
// type, world axis, world anchor, limits and actuation. Every number is
// rounded to 6 decimal places.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::finish {

inline constexpr const char* SIMSPEC_SCHEMA = "vantorel.simspec/1";
// Density of a part that carries none, kg/m^3.
inline constexpr double SIMSPEC_DEFAULT_DENSITY = 700.0;
// Floor of each half extent, so a flat or single-point part is still solid (m).
inline constexpr double SIMSPEC_MIN_HALF = 0.0001;
// Floor of a mass computed from the box (kg); a part's own mass is not floored.
inline constexpr double SIMSPEC_MIN_MASS = 0.001;

// The preview type of a kind: planar and screw joints preview as "fixed".
const char* simspec_type(models::JointKind kind);

// Centre and half extents (each at least SIMSPEC_MIN_HALF) of the part's
// mesh vertices, unrounded; none without vertices.
std::optional<std::pair<models::Vec3, models::Vec3>> simspec_box(const models::AssemblyPart& part);

// The part's own mass when set and non-zero, else the box volume
// (8 * hx * hy * hz) times its density (700 when unset or zero), at least
// SIMSPEC_MIN_MASS.
double simspec_mass(const models::AssemblyPart& part, const models::Vec3& half);

// {"schema", "up_axis" "z", "roots", "links", "joints"}: one link per part
// with vertices, in part order; roots are the link names no joint names as its
// child, each once, in link order; one joint per input joint whose parent and
// child are both links, in joint order (axis (0, 0, 1) when absent, limits
// null when absent). Reads its inputs only; never throws for well-formed
// records.
Json build_simspec(const std::vector<models::AssemblyPart>& parts,
                   const std::vector<models::JointPrediction>& joints);

}  // namespace vantorel::finish
