#pragma once
// A URDF of a serial arm built in code, for kinematics tests and benchmarks.

#include <string>

namespace vantorel::test_support {

// Links "l0" (the root) to "l<dof>" joined by revolute joints "j1".."j<dof>"
// with axes alternating z, y, z, -y, ... and frames 0.3 m apart along z,
// offset 0.05 m in y and turned a little about x or z, limits +-2.8 rad; then
// a fixed "flange" link 0.1 m beyond the last. About 0.3 * dof m of reach.
std::string serial_arm_urdf(int dof);

}  // namespace vantorel::test_support
