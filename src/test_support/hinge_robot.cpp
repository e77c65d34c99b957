/*
 * Builds the URDF by closing and reopening one raw string literal around the robot name and the
 * joint type, so everything else in the text is fixed.
 */
#include "test_support/hinge_robot.h"

namespace vantorel::test_support {

std::string hinge_robot_urdf(const std::string& joint_type, const std::string& robot_name) {
  // Both values are spliced in unescaped, so they must already be valid XML attribute text.
  return R"(<robot name=")" + robot_name + R"(">
  <link name="base"><visual><geometry><box size="0.2 0.2 0.2"/></geometry></visual></link>
  <link name="arm"><visual><origin xyz="0 0 0.2"/><geometry><box size="0.1 0.1 0.4"/></geometry></visual></link>
  <link name="tip"><visual><geometry><sphere radius="0.03"/></geometry></visual></link>
  <joint name="a" type=")" + joint_type + R"("><parent link="base"/><child link="arm"/><origin xyz="0 0 0.1"/>
    <axis xyz="1 0 0"/><limit lower="0" upper="0.1" effort="1" velocity="1"/></joint>
  <joint name="b" type="fixed"><parent link="arm"/><child link="tip"/><origin xyz="0 0 0.4"/></joint>
</robot>)";
}

}  // namespace vantorel::test_support
