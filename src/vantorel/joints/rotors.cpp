#include "vantorel/joints/rotors.h"

// placeholder until joints/rotors lands: no layout is found.

namespace vantorel::joints {

std::optional<RotorLayout> detect_rotor_layout(const Parts& /*parts*/) { return std::nullopt; }

Joints build_rotor_tree(const Parts& /*parts*/, Joints joints, const RotorLayout& /*layout*/) { return joints; }

}  // namespace vantorel::joints
