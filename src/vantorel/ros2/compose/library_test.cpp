/*
 * Checks the primitive robot builders by searching the URDF text they emit for exact fragments and
 * by comparing their port and joint lists. Expected numbers are literals that follow from the
 * arguments, so a changed proportion, mass or number format shows up as a mismatch. Small helpers
 * flatten joints into short strings and wrap fragments into a whole robot document. The closing
 * test joins the chassis with the parts that hang on it and has urdfdom parse the results, which
 * catches structural errors a text search would miss.
 */
#include "vantorel/ros2/compose/library.h"

#include <gtest/gtest.h>

#include "test_support/urdf_round_trip.h"

namespace vantorel::ros2::compose {
namespace {

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The result keeps emission order and is compared element by element, so a joint that moves to
// another position fails a test even when the same names are present.
std::vector<std::string> names(const std::vector<MovableJoint>& movable) {
  std::vector<std::string> out;
  for (const MovableJoint& j : movable) out.push_back(j.name + ":" + j.role);
  return out;
}

// Links, joints and Gazebo blocks are siblings under one robot element, so the output of several
// builders can be joined by plain concatenation before this call.
std::string document(const std::string& links, const std::string& joints, const std::string& gazebo = "") {
  return "<?xml version=\"1.0\"?>\n<robot name=\"t\">\n" + links + joints + gazebo + "</robot>\n";
}

TEST(ComposeLibrary, ChassisPortsAndItsHeightFloor) {
  const Module c = build_chassis(0.7, 0.5, 0.12);
  // 0.7 x 1.35 = 0.945 long, 0.5 x 0.75 = 0.375 wide, 1.2 x 0.12 = 0.144 high. Half the height
  // gives the port heights -0.072 and 0.072 below, and half the length puts sensor_front at
  // 0.4725.
  EXPECT_TRUE(has(c.links_xml, "<box size=\"0.9450 0.3750 0.1440\"/>")) << c.links_xml;
  EXPECT_TRUE(has(c.links_xml, "<mass value=\"6.0000\"/>"));
  std::vector<std::string> ports;
  for (const AttachPort& p : c.ports) {
    ports.push_back(p.name + " " + std::to_string(p.origin_xyz[0]) + " " + std::to_string(p.origin_xyz[2]) + " " + p.kind);
  }
  EXPECT_EQ(ports, (std::vector<std::string>{"front_axle 0.350000 -0.072000 axle", "rear_axle -0.350000 -0.072000 axle",
                                             "sensor_top 0.000000 0.072000 sensor",
                                             "sensor_front 0.472500 0.000000 sensor",
                                             "payload_top 0.000000 0.072000 payload"}));
  // Index 4 is payload_top, the last port in the list above. The set is ordered, so the order in
  // which the builder adds the words does not matter.
  EXPECT_EQ(c.ports[4].accepts, (std::set<std::string>{"arm", "chassis", "humanoid", "sensor"}));
  EXPECT_TRUE(c.joints_xml.empty());
  EXPECT_TRUE(c.movable.empty());
  EXPECT_NEAR(build_chassis(0.5, 0.45, 0.1).port("sensor_top").origin_xyz[2], 0.06, 1e-12);
  // 1.2 x 0.05 is 0.06, below the floor, so the box is 0.1 high and its bottom face, where the
  // axles sit, lies at -0.05.
  const Module thin = build_chassis(0.5, 0.45, 0.05);
  EXPECT_NEAR(thin.port("front_axle").origin_xyz[2], -0.05, 1e-12);
  EXPECT_TRUE(has(thin.links_xml, "0.3375 0.1000\"/>")) << thin.links_xml;
}

TEST(ComposeLibrary, AckermannAxlesInTheirOrder) {
  const Part front = build_ackermann_front({0.35, 0.0, -0.072}, 0.5, 0.12);
  // Both joints of the left side come before those of the right, and a steer joint precedes the
  // wheel it carries.
  EXPECT_EQ(names(front.movable), (std::vector<std::string>{"left_steer:steer", "front_left_wheel_joint:drive",
                                                            "right_steer:steer", "front_right_wheel_joint:drive"}));
  EXPECT_TRUE(has(front.joints_xml, "<joint name=\"left_steer\" type=\"revolute\">\n    <parent link=\"base_link\"/>"
                                    "<child link=\"front_left_knuckle\"/>\n    <origin xyz=\"0.3500 0.2500 -0.0720\""))
      << front.joints_xml;
  EXPECT_TRUE(has(front.joints_xml, "<origin xyz=\"0.3500 -0.2500 -0.0720\""));
  EXPECT_TRUE(has(front.joints_xml, "<limit lower=\"-0.6000\" upper=\"0.6000\" effort=\"30.0\" velocity=\"10.0\"/>"));
  // The knuckle already stands half a track off the centre line, so the wheel joint adds nothing.
  // Repeating the 0.25 offset here would put the wheel at 0.5.
  EXPECT_TRUE(has(front.joints_xml, "<parent link=\"front_left_knuckle\"/><child link=\"front_left_wheel\"/>\n"
                                    "    <origin xyz=\"0.0000 0.0000 0.0000\""));
  EXPECT_TRUE(has(front.links_xml, "<cylinder radius=\"0.1200\" length=\"0.0600\"/>"));
  // The closing quote in the search text keeps the material name front_left_wheel_mat from
  // matching.
  EXPECT_LT(front.links_xml.find("front_left_wheel\""), front.links_xml.find("front_right_knuckle\""));
  const Part rear = build_fixed_rear({-0.35, 0.0, -0.072}, 0.5, 0.12);
  EXPECT_EQ(names(rear.movable),
            (std::vector<std::string>{"rear_left_wheel_joint:drive", "rear_right_wheel_joint:drive"}));
  EXPECT_TRUE(front.gazebo_xml.empty() && rear.gazebo_xml.empty());
}

TEST(ComposeLibrary, DiffDriveWheelsMidChassisAndACastorOnTheGroundLine) {
  const Part d = build_diff_drive({0.25, 0.0, -0.06}, {-0.25, 0.0, -0.06}, 0.45, 0.1);
  // The front port lies at x = 0.25, yet the wheels sit at x = 0: just its height is taken over.
  EXPECT_TRUE(has(d.joints_xml, "<child link=\"left_wheel\"/>\n    <origin xyz=\"0.0000 0.2250 -0.0600\""));
  EXPECT_TRUE(has(d.joints_xml, "<child link=\"right_wheel\"/>\n    <origin xyz=\"0.0000 -0.2250 -0.0600\""));
  // Wheels touch the ground at -0.06 - 0.1; the castor, 0.05 tall and
  // centred on its joint, must end there too.
  EXPECT_TRUE(has(d.joints_xml, "<child link=\"castor\"/>\n    <origin xyz=\"-0.2500 0.0000 -0.1350\"")) << d.joints_xml;
  // Half of this length, 0.025, below the joint at -0.135 gives -0.16, the same height as the
  // underside of the wheels.
  EXPECT_TRUE(has(d.links_xml, "<cylinder radius=\"0.0500\" length=\"0.0500\"/>"));
  EXPECT_EQ(names(d.movable), (std::vector<std::string>{"left_wheel_joint:drive", "right_wheel_joint:drive"}));
  EXPECT_TRUE(d.gazebo_xml.empty());
}

TEST(ComposeLibrary, ArmSegmentsClampsAndClosingFingers) {
  const Module arm = build_arm();
  EXPECT_EQ(arm.id, "arm_6dof");
  // 0.85 / 6 = 0.14167, written with four decimals.
  EXPECT_TRUE(has(arm.links_xml, "length=\"0.1417\"")) << arm.links_xml;
  EXPECT_TRUE(has(arm.links_xml, "ixx=\"0.001187\" ixy=\"0\" ixz=\"0\" iyy=\"0.001187\" iyz=\"0\" izz=\"0.000368\""));
  EXPECT_TRUE(has(arm.links_xml, "ixx=\"0.003467\" ixy=\"0\" ixz=\"0\" iyy=\"0.003467\" iyz=\"0\" izz=\"0.004800\""));
  EXPECT_TRUE(has(arm.joints_xml, "<joint name=\"joint_1\" type=\"revolute\">\n    <parent link=\"base_link\"/>"
                                  "<child link=\"link_1\"/>\n    <origin xyz=\"0.0000 0.0000 0.0400\" rpy=\"0.0000 0.0000 "
                                  "0.0000\"/>\n    <axis xyz=\"0.0 0.0 1.0\"/>\n    <limit lower=\"-3.0000\" "
                                  "upper=\"3.0000\" effort=\"150.0\" velocity=\"3.0\"/>"));
  // ASSERT rather than EXPECT: it leaves the test on a mismatch, so the indexing below cannot run
  // past the end. Six arm joints come first, then the two fingers.
  ASSERT_EQ(arm.movable.size(), 8u);
  EXPECT_EQ(arm.movable[6], (MovableJoint{"left_finger_joint", "prismatic", {0, 1, 0}, "gripper"}));
  EXPECT_EQ(arm.movable[7], (MovableJoint{"right_finger_joint", "prismatic", {0, -1, 0}, "gripper"}));
  // With the axis along -y, a position of -0.02 moves the finger by +0.02 in y, from -0.03 to
  // -0.01, towards the left one. Both fingers thus close on the same negative command.
  EXPECT_TRUE(has(arm.joints_xml, "<child link=\"right_finger\"/>\n    <origin xyz=\"0.0200 -0.0300 0.0300\" rpy=\"0.0000 "
                                  "0.0000 0.0000\"/>\n    <axis xyz=\"0.0 -1.0 0.0\"/>\n    <limit lower=\"-0.0200\" "
                                  "upper=\"0.0000\" effort=\"40.0\" velocity=\"0.5\"/>"))
      << arm.joints_xml;
  struct Case {
    long long dof;
    const char* id;
    const char* seg;
  };
  // The largest long long checks that clamping happens before any narrowing: cut down to a 32-bit
  // int first it would become -1 and give arm_2dof. 0.85 / 8 is stored just below 0.10625, hence
  // 0.1062 and not 0.1063.
  for (const Case& c : {Case{1, "arm_2dof", "0.4250"}, Case{-3, "arm_2dof", "0.4250"}, Case{12, "arm_8dof", "0.1062"},
                        Case{9223372036854775807LL, "arm_8dof", "0.1062"}}) {
    const Module m = build_arm(c.dof, 0.85, false);
    EXPECT_EQ(m.id, c.id);
    EXPECT_TRUE(has(m.links_xml, std::string("length=\"") + c.seg + "\"")) << c.dof;
    EXPECT_FALSE(has(m.joints_xml, "gripper"));
  }
  const Module eight = build_arm(8, 0.85, false);
  // Without a gripper, indices 6 and 7 are the seventh and eighth arm joints, not fingers.
  EXPECT_EQ(eight.movable[6].axis, (Vec3{0, 0, 1}));
  EXPECT_EQ(eight.movable[7].axis, (Vec3{0, 1, 0}));
  // The ports depend on neither dof, reach nor gripper; the two arms compared here differ in all
  // three.
  EXPECT_EQ(eight.ports, build_arm(3, 2.0, true).ports);
}

TEST(ComposeLibrary, HumanoidScalesItsLengthsNotItsMasses) {
  const Module h = build_humanoid();
  // One neck joint, 2 x 2 in the arms and 2 x 3 in the legs make eleven.
  EXPECT_EQ(h.movable.size(), 11u);
  // The torso is 0.18 x 0.3 x 0.4 with mass 12, so mass / 12 is 1 and the moments are plain sums
  // of squares: 0.09 + 0.16 = 0.25, 0.0324 + 0.16 = 0.1924, 0.0324 + 0.09 = 0.1224.
  EXPECT_TRUE(has(h.links_xml, "ixx=\"0.250000\" ixy=\"0\" ixz=\"0\" iyy=\"0.192400\" iyz=\"0\" izz=\"0.122400\""));
  EXPECT_TRUE(has(h.links_xml, "ixx=\"0.015912\""));
  EXPECT_TRUE(has(h.joints_xml, "<child link=\"left_leg_knee\"/>\n    <origin xyz=\"0.0000 0.0000 -0.3500\""));
  EXPECT_NEAR(h.port("sensor_top").origin_xyz[2], 0.34, 1e-12);
  // rfind with position 0 can match at the start alone, which makes this a prefix test: the joint
  // name has to begin with its role.
  for (const MovableJoint& j : h.movable) EXPECT_EQ(j.name.rfind(j.role, 0), 0u) << j.name;
  // Height 2.4 is a scale of 2: the torso edges and the offsets double while the mass below stays
  // at 12.
  const Module tall = build_humanoid(2.4);
  EXPECT_TRUE(has(tall.links_xml, "<box size=\"0.3600 0.6000 0.8000\"/>")) << tall.links_xml;
  EXPECT_TRUE(has(tall.links_xml, "radius=\"0.0800\""));
  EXPECT_TRUE(has(tall.links_xml, "<mass value=\"12.0000\"/>"));
  EXPECT_TRUE(has(tall.joints_xml, "<child link=\"left_arm_shoulder\"/>\n    <origin xyz=\"0.0000 0.3200 0.3200\""));
  EXPECT_NEAR(tall.port("payload_top").origin_xyz[0], -0.12, 1e-12);
}

TEST(ComposeLibrary, RotorsOnTheirCircleWithoutOverlap) {
  const Module d = build_drone();
  EXPECT_EQ(d.id, "drone_4rotor");
  // Rotor 3 stands at 270 degrees, where the computed cosine is a tiny negative number rather than
  // zero. The formatter keeps the sign, so the text reads -0.0000.
  EXPECT_TRUE(has(d.joints_xml, "<origin xyz=\"-0.0000 -0.2500 0.0400\"")) << d.joints_xml;
  EXPECT_TRUE(has(d.joints_xml, "<origin xyz=\"0.2500 0.0000 0.0400\""));
  EXPECT_TRUE(has(d.joints_xml, "<limit effort=\"5.0\" velocity=\"1000.0\"/>"));
  EXPECT_TRUE(has(d.links_xml, "ixx=\"0.003600\" ixy=\"0\" ixz=\"0\" iyy=\"0.003600\" iyz=\"0\" izz=\"0.006480\""));
  EXPECT_TRUE(has(d.links_xml, "radius=\"0.1000\" length=\"0.0100\""));
  EXPECT_TRUE(has(d.links_xml, "ixx=\"0.000125\" ixy=\"0\" ixz=\"0\" iyy=\"0.000125\" iyz=\"0\" izz=\"0.000250\""));
  EXPECT_EQ(build_drone(2).id, "drone_3rotor");
  // Rotor 1 of three stands at 120 degrees: 0.25 x cos = -0.125 and 0.25 x sin = 0.2165.
  EXPECT_TRUE(has(build_drone(3).joints_xml, "<origin xyz=\"-0.1250 0.2165 0.0400\""));
  const Module eight = build_drone(12);
  EXPECT_EQ(eight.id, "drone_8rotor");
  EXPECT_EQ(eight.movable.size(), 8u);
  // Neighbouring axes are 2 x 0.25 x sin(22.5 degrees) = 0.1913 apart, and 0.45 times that is
  // 0.0861, below the usual 0.1.
  EXPECT_TRUE(has(eight.links_xml, "radius=\"0.0861\"")) << eight.links_xml;
  EXPECT_FALSE(has(eight.links_xml, "radius=\"0.1000\""));
  // Six rotors are the last count on this arm to keep the full disc: their spacing is 0.25 and
  // 0.45 x 0.25 = 0.1125. Seven would give about 0.0976.
  for (int n = 3; n <= 6; ++n) EXPECT_DOUBLE_EQ(rotor_radius(n, 0.25), 0.1) << n;
  // On a zero arm the spacing is zero, so the spacing rule would shrink the disc to nothing; the
  // radius stays at 0.1 instead.
  EXPECT_DOUBLE_EQ(rotor_radius(8, 0.0), 0.1);
  EXPECT_EQ(d.ports, build_drone(7, 1.0).ports);
}

TEST(ComposeLibrary, SensorBlocksWithTheirRatesAndRanges) {
  const Part lidar = build_lidar(AttachPort{"sensor_top", {0.0, 0.0, 0.072}});
  // The port height 0.072 plus the 0.05 m stand-off gives 0.122.
  EXPECT_TRUE(has(lidar.joints_xml, "<joint name=\"lidar_link_joint\" type=\"fixed\">\n    <parent link=\"base_link\"/>"
                                    "<child link=\"lidar_link\"/>\n    <origin xyz=\"0.0000 0.0000 0.1220\""));
  // The whole block is compared, so tag order and number forms are fixed too: the rate has no
  // decimals, the maximum range two.
  EXPECT_EQ(lidar.gazebo_xml,
            "  <gazebo reference=\"lidar_link\">\n"
            "    <sensor name=\"lidar_link\" type=\"gpu_lidar\">\n"
            "      <topic>scan</topic>\n"
            "      <update_rate>10</update_rate>\n"
            "      <always_on>1</always_on>\n"
            "      <visualize>true</visualize>\n"
            "      <lidar>\n"
            "        <scan><horizontal><samples>360</samples><resolution>1</resolution><min_angle>-3.14159</min_angle>"
            "<max_angle>3.14159</max_angle></horizontal></scan>\n"
            "        <range><min>0.12</min><max>12.00</max><resolution>0.01</resolution></range>\n"
            "      </lidar>\n"
            "    </sensor>\n"
            "  </gazebo>\n");
  const Part camera = build_camera(AttachPort{"sensor_front", {0.4725, 0.0, 0.0}, {0.0, 0.5, 0.0}});
  // The 0.02 m offset runs along the base x axis, not along the pitched port axis: 0.4725 + 0.02 =
  // 0.4925 with z unchanged. The port's pitch passes through to the joint as it is.
  EXPECT_TRUE(has(camera.joints_xml, "<origin xyz=\"0.4925 0.0000 0.0000\" rpy=\"0.0000 0.5000 0.0000\"/>"));
  EXPECT_TRUE(has(camera.gazebo_xml, "<update_rate>30</update_rate>"));
  EXPECT_TRUE(has(camera.gazebo_xml, "<topic>image</topic>"));
  EXPECT_FALSE(has(camera.gazebo_xml, "visualize"));
  // One name feeds the link, the sensor and, with _joint added, the joint, so two lidars on one
  // robot need different names. 7.6 and 3.456 show rounding rather than cutting off.
  const Part tuned = build_lidar(AttachPort{"p", {0, 0, 0}}, "lidar_link_1", 7.6, 3.456, "/top/lidar_2d");
  EXPECT_TRUE(has(tuned.gazebo_xml, "<update_rate>8</update_rate>"));
  EXPECT_TRUE(has(tuned.gazebo_xml, "<max>3.46</max>"));
  EXPECT_TRUE(has(tuned.gazebo_xml, "<sensor name=\"lidar_link_1\""));
  EXPECT_TRUE(has(tuned.joints_xml, "name=\"lidar_link_1_joint\""));
  // Sensors hang on fixed joints, so they leave nothing for a controller to move.
  EXPECT_TRUE(lidar.movable.empty() && camera.movable.empty());
}

// urdfdom reads every builder's output as a robot of its own.
TEST(ComposeLibrary, UrdfdomParsesEveryBuilder) {
  const Module chassis = build_chassis(0.7, 0.5, 0.12);
  const Vec3 front = chassis.port("front_axle").origin_xyz;
  const Vec3 rear = chassis.port("rear_axle").origin_xyz;
  const Part ack_front = build_ackermann_front(front, 0.5, 0.12);
  const Part ack_rear = build_fixed_rear(rear, 0.5, 0.12);
  const Part diff = build_diff_drive(front, rear, 0.5, 0.12);
  const Part lidar = build_lidar(chassis.port("sensor_top"));
  const Part camera = build_camera(chassis.port("sensor_front"));
  // Parts are parsed together with the chassis links because their joints name base_link as
  // parent; alone they would refer to a link that does not exist.
  const std::vector<std::pair<const char*, std::string>> docs = {
      {"chassis", document(chassis.links_xml, chassis.joints_xml)},
      {"ackermann", document(chassis.links_xml + ack_front.links_xml + ack_rear.links_xml,
                             ack_front.joints_xml + ack_rear.joints_xml)},
      {"diff", document(chassis.links_xml + diff.links_xml, diff.joints_xml)},
      {"sensors", document(chassis.links_xml + lidar.links_xml + camera.links_xml, lidar.joints_xml + camera.joints_xml,
                           lidar.gazebo_xml + camera.gazebo_xml)},
      {"arm", document(build_arm().links_xml, build_arm().joints_xml)},
      {"arm without gripper", document(build_arm(7, 1.0, false).links_xml, build_arm(7, 1.0, false).joints_xml)},
      {"humanoid", document(build_humanoid().links_xml, build_humanoid().joints_xml)},
      {"drone", document(build_drone(8).links_xml, build_drone(8).joints_xml)},
  };
  // An empty error text counts as a successful parse, and the label tells which robot failed.
  for (const auto& [name, text] : docs) EXPECT_EQ(test_support::urdfdom_error(text), "") << name;
}

}  // namespace
}  // namespace vantorel::ros2::compose
