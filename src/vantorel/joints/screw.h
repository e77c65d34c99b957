#pragma once
// Revolute or prismatic joints of screw-named parts become screws with a
// lead ("name:screw"); joints declared by a CAD mate or a person are never
// changed. Returns the joints and the number promoted.

#include <optional>
#include <string>

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// Placeholder lead when no name gives one, metres per revolution.
inline constexpr double DEFAULT_SCREW_LEAD = 0.008;
// Travel given to a screw that has no limits, metres.
inline constexpr std::pair<double, double> DEFAULT_SCREW_TRAVEL = {0.0, 0.1};

// Whether a name reads like a lead screw, ball screw, acme thread, worm,
// threaded rod, power screw, screw shaft or jack screw, touching no letter.
bool is_screw_name(const std::optional<std::string>& name);

// A length in millimetres (a number, or text holding a decimal number) in
// metres; nullopt when unreadable or outside 0.1..100 mm.
std::optional<double> mm_to_m(double value);
std::optional<double> mm_to_m(const std::string& text);

// The lead a part name writes, metres per revolution: an explicit lead
// ("lead 8mm", "8mm lead"), a pitch times its starts ("pitch5_2start"), a
// thread designation ("Tr8x2", "M8x1.25") or a maker's size code ("T8"), the
// first of these that matches deciding even when its value is out of range.
std::optional<double> parse_lead_from_name(const std::optional<std::string>& name);

// Revolute and prismatic joints whose child (else parent) is screw-named
// become screws. A joint without an axis takes the child part's derived
// motion axis (no axis: left alone). The lead, when unset, comes from the
// child's name, else the parent's, else the placeholder; limits, when unset,
// are DEFAULT_SCREW_TRAVEL. A former revolute's limits are angles: they turn
// into travel through a lead read from a name or already on the joint, and
// are replaced by DEFAULT_SCREW_TRAVEL under the placeholder lead.
// Confidence at least 0.6.
JointsAndCount detect_screw(const Parts& parts, Joints joints);

}  // namespace vantorel::joints
