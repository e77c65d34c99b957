#pragma once
// The rotor stations of a multirotor as its flight plugins need them, read
// from the URDF text that the simulator will load (the authority for poses
// and mass), with a spin direction per rotor such that the rotors' reaction
// torques cancel. The conversion's joints only say which links are rotors,
// through the source rotor detection writes.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::exporters {

// One rotor station.
struct Rotor {
  std::string joint = "";        // the URDF joint's name
  std::string link = "";         // the rotor link (the joint's child)
  std::array<double, 3> xyz{};   // the joint's position in the airframe link's frame, m
  int direction = 1;             // spin direction, +1 or -1
  // "ccw" for a positive direction, else "cw".
  std::string_view turning() const { return direction > 0 ? "ccw" : "cw"; }
  bool operator==(const Rotor&) const = default;
};
void to_json(Json& j, const Rotor& v);
void from_json(const Json& j, Rotor& v);

// What the URDF says about the aircraft.
struct RotorLayout {
  std::string base_link;      // the airframe link, "" when no rotor joint was found
  std::vector<Rotor> rotors;  // URDF document order
  double mass = 0.0;          // sum of every link's inertial mass, kg
  bool operator==(const RotorLayout&) const = default;
};

// The rotors of `urdf_text`. Rotor links are the children of the joints
// whose source is joints::ROTOR_SOURCE; without any, the result is empty and
// the text is not read. A rotor joint is a direct-child `joint` of the root
// whose child link is a rotor link and whose parent link is not one (rotor
// detection welds a station's other parts to its hub with the same source;
// those ride on a rotor, they are none). The airframe is the deepest link
// below which more than half of the rotor joints hang (with every rotor on
// one link, that link), and each position is the joint's origin composed
// along the chain into the airframe's frame. Throws xml::ParseError for text
// that is not XML, std::invalid_argument for a joint without a child element,
// a rotor joint without a parent element, an `xyz`/`rpy` that is not three
// numbers or a mass that is not a number.
RotorLayout rotors_from_urdf(std::string_view urdf_text, const std::vector<models::JointPrediction>& joints);

// +1 / -1 per position, alternating in order of azimuth about `centre`
// (atan2 in the xy plane, stable for equal azimuths; a position at the
// centre has azimuth 0): the lowest azimuth gets +1. Same length and order
// as `positions`.
std::vector<int> assign_spin_directions(const std::vector<std::array<double, 3>>& positions,
                                        const std::array<double, 3>& centre);

}  // namespace vantorel::exporters
