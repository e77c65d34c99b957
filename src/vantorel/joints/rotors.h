#pragma once
// Multirotors: groups of replicated, coplanar, flat rotor parts around an
// airframe, and the known tree of one spinning joint per rotor station.

#include <optional>
#include <string>
#include <vector>

#include "vantorel/joints/results.h"

namespace vantorel::joints {

struct RotorLayout {
  std::string body;                               // the airframe part
  std::vector<std::vector<std::string>> stations;  // the part names of each rotor station
  std::vector<std::string> fixed;                 // further parts welded to the airframe
  models::Vec3 axis = models::Vec3::UnitZ();       // spin axis
};

// The layout of 3 to 8 replicated, coplanar rotors, or nullopt. Must see the
// parts before consolidation fuses the copies.
std::optional<RotorLayout> detect_rotor_layout(const Parts& parts);

// The joints with every joint among the airframe and rotor parts replaced by
// the rotor tree (per station a continuous airframe-to-bell joint on the
// spin axis and fixed bell-to-propeller and airframe-to-stator joints).
Joints build_rotor_tree(const Parts& parts, Joints joints, const RotorLayout& layout);

}  // namespace vantorel::joints
