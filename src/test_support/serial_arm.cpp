#include "test_support/serial_arm.h"

#include <sstream>

namespace vantorel::test_support {

std::string serial_arm_urdf(int dof) {
  const char* axes[] = {"0 0 1", "0 1 0", "0 0 1", "0 -1 0"};
  std::ostringstream out;
  out << "<robot name='arm'><link name='l0'/>";
  for (int i = 1; i <= dof; ++i) out << "<link name='l" << i << "'/>";
  out << "<link name='flange'/>";
  for (int i = 1; i <= dof; ++i) {
    out << "<joint name='j" << i << "' type='revolute'><parent link='l" << i - 1 << "'/><child link='l" << i
        << "'/><origin xyz='" << (i == 1 ? "0 0 0.3" : "0 0.05 0.3") << "' rpy='" << (i % 2 ? "0 0 0.2" : "0.1 0 0")
        << "'/><axis xyz='" << axes[(i - 1) % 4] << "'/><limit lower='-2.8' upper='2.8' effort='1' velocity='1'/></joint>";
  }
  out << "<joint name='tool' type='fixed'><parent link='l" << dof
      << "'/><child link='flange'/><origin xyz='0 0 0.1'/></joint></robot>";
  return out.str();
}

}  // namespace vantorel::test_support
