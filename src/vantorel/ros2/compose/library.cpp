/*
 * Turns a few dimensions into URDF links and joints, and into Gazebo sensor text, for the bodies,
 * wheels and sensors a robot is composed of. Complete bodies are returned as a Module whose root
 * is base_link and whose ports say where other things may attach. Wheels and sensors are returned
 * as a Part whose joints already name base_link as parent, so a Part is only valid beside a module
 * that has that link. The movable list repeats the non-fixed joints of the XML in the order they
 * are written, and both must be changed together because callers report joints from that list.
 */
#include "vantorel/ros2/compose/library.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "vantorel/util/pyformat.h"
#include "vantorel/xml/escape.h"

namespace vantorel::ros2::compose {
namespace {

constexpr const char* kWheelColour = "0.05 0.05 0.05 1";
constexpr Vec3 kZ = {0.0, 0.0, 1.0};
constexpr Vec3 kY = {0.0, 1.0, 0.0};
constexpr Vec3 kUpright = {0.0, 0.0, 0.0};

// Left then right, with their lateral offsets.
std::array<std::pair<const char*, double>, 2> sides(double track) {
  return {{{"left", track / 2}, {"right", -track / 2}}};
}

// Opens the gazebo and sensor elements and leaves both open; the caller adds its own block and
// closes them. The name is written as given and must arrive escaped, while the topic is escaped
// here and must arrive raw, or it would be escaped twice. The rate is written without decimals, so
// 15.0 becomes 15.
std::string sensor_head(const std::string& name, const std::string& type, std::string_view topic, double rate_hz) {
  return "  <gazebo reference=\"" + name + "\">\n" + "    <sensor name=\"" + name + "\" type=\"" + type + "\">\n" +
         "      <topic>" + xml::escape(topic) + "</topic>\n" + "      <update_rate>" + util::format_fixed(rate_hz, 0) +
         "</update_rate>\n" + "      <always_on>1</always_on>\n";
}

// The arm's joint axes, repeated from the first for joints 7 and 8.
constexpr std::array<Vec3, 6> kArmAxes = {{{0, 0, 1}, {0, 1, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

}  // namespace

std::string wheel_link(std::string_view name, double radius, double mass) {
  // A URDF cylinder stands along z; the quarter turn about x lays it along y, the axis the wheel
  // joints spin about. The wheel is half its radius wide, so a radius of 0.12 gives 0.06.
  return cylinder_link(name, radius, radius * 0.5, mass, kWheelColour, {1.5708, 0.0, 0.0});
}

// All sizes scale from the wheel dimensions and the box is centred on base_link, so each port lies
// at plus or minus half a side. A wheelbase of 0.5, track of 0.45 and wheel radius of 0.1 give a
// box of 0.675 by 0.3375 by 0.12.
Module build_chassis(double wheelbase, double track, double wheel_radius, double mass) {
  const double length = wheelbase * 1.35;
  const double width = track * 0.75;
  // The floor of 0.1 takes over for wheel radii below about 0.083, so small wheels do not flatten
  // the body to a sheet.
  const double height = std::max(0.1, wheel_radius * 1.2);
  const double z_bottom = -height / 2;
  const double z_top = height / 2;
  Module m{.id = "chassis_box",
           .module_class = "chassis",
           .root_link = "base_link",
           .links_xml = box_link("base_link", length, width, height, mass, "0.25 0.5 0.85 1")};
  // The axle ports sit level with the underside, at equal heights, which build_diff_drive relies
  // on. sensor_top and payload_top are the same point and differ only in what they accept.
  m.ports = {
      AttachPort{"front_axle", {wheelbase / 2, 0.0, z_bottom}, {0, 0, 0}, "axle", {"axle"}},
      AttachPort{"rear_axle", {-wheelbase / 2, 0.0, z_bottom}, {0, 0, 0}, "axle", {"axle"}},
      AttachPort{"sensor_top", {0.0, 0.0, z_top}, {0, 0, 0}, "sensor", {"sensor"}},
      AttachPort{"sensor_front", {length / 2, 0.0, 0.0}, {0, 0, 0}, "sensor", {"sensor"}},
      AttachPort{"payload_top", {0.0, 0.0, z_top}, {0, 0, 0}, "payload", {"arm", "chassis", "humanoid", "sensor"}},
  };
  return m;
}

// Each side is a chain of two joints: the knuckle turns about z within the steering limit, and the
// wheel spins about y on the knuckle, so its spin axis turns with the steering. For a port at x =
// 0.35 and a track of 0.5, the left knuckle stands at (0.35, 0.25) and the right one at (0.35,
// -0.25).
Part build_ackermann_front(const Vec3& port_xyz, double track, double wheel_radius, double steer_limit) {
  Part part{.links_xml = "", .joints_xml = ""};
  for (const auto& [side, sy] : sides(track)) {
    const std::string s = side;
    const std::string knuckle = "front_" + s + "_knuckle";
    const std::string wheel = "front_" + s + "_wheel";
    part.links_xml += box_link(knuckle, 0.04, 0.04, 0.06, 0.15, "0.4 0.4 0.4 1");
    part.links_xml += wheel_link(wheel, wheel_radius);
    part.joints_xml += joint_xml(s + "_steer", "revolute", "base_link", knuckle,
                                 {.xyz = {port_xyz[0], port_xyz[1] + sy, port_xyz[2]},
                                  .axis = kZ,
                                  .lower = -steer_limit,
                                  .upper = steer_limit});
    part.joints_xml += joint_xml(wheel + "_joint", "continuous", knuckle, wheel, {.axis = kY});
    part.movable.push_back({s + "_steer", "revolute", kZ, "steer"});
    part.movable.push_back({wheel + "_joint", "continuous", kY, "drive"});
  }
  return part;
}

// The wheels hang straight on base_link with no knuckle, so they spin but cannot steer. The rear_
// prefix keeps their names apart from the front wheels of the same robot.
Part build_fixed_rear(const Vec3& port_xyz, double track, double wheel_radius) {
  Part part{.links_xml = "", .joints_xml = ""};
  for (const auto& [side, sy] : sides(track)) {
    const std::string wheel = std::string("rear_") + side + "_wheel";
    part.links_xml += wheel_link(wheel, wheel_radius);
    part.joints_xml += joint_xml(wheel + "_joint", "continuous", "base_link", wheel,
                                 {.xyz = {port_xyz[0], port_xyz[1] + sy, port_xyz[2]}, .axis = kY});
    part.movable.push_back({wheel + "_joint", "continuous", kY, "drive"});
  }
  return part;
}

Part build_diff_drive(const Vec3& front_xyz, const Vec3& rear_xyz, double track, double wheel_radius) {
  Part part{.links_xml = "", .joints_xml = ""};
  for (const auto& [side, sy] : sides(track)) {
    const std::string wheel = std::string(side) + "_wheel";
    part.links_xml += wheel_link(wheel, wheel_radius);
    // The drive wheels stand at x = 0, midway between the axles, and only the height of the front
    // port is used. The rear port places the castor.
    part.joints_xml += joint_xml(wheel + "_joint", "continuous", "base_link", wheel,
                                 {.xyz = {0.0, sy, front_xyz[2]}, .axis = kY});
    part.movable.push_back({wheel + "_joint", "continuous", kY, "drive"});
  }
  // The castor is half a wheel radius tall and centred on its joint: lowered
  // by three quarters of the wheel radius it ends on the line where the
  // wheels touch the ground, so the chassis rests level on three points.
  part.links_xml += cylinder_link("castor", wheel_radius * 0.5, wheel_radius * 0.5, 0.2, kWheelColour, kUpright);
  // With a wheel radius of 0.1 and axle ports at z = -0.06, the wheels reach down to -0.16. The
  // castor's centre is at -0.06 - 0.075 = -0.135, and half its height of 0.05 takes it to -0.16 as
  // well. This holds only while both ports have the same z.
  part.joints_xml += joint_xml("castor_joint", "fixed", "base_link", "castor",
                               {.xyz = {rear_xyz[0], 0.0, rear_xyz[2] - 0.75 * wheel_radius}});
  return part;
}

Part build_lidar(const AttachPort& port, std::string_view name, double rate_hz, double range_m, std::string_view topic) {
  const std::string n(name);
  const Vec3& p = port.origin_xyz;
  // The body is centred 0.05 above the port, so a top port at z = 0.06 puts the lidar at 0.11.
  Part part{.links_xml = cylinder_link(n, 0.04, 0.05, 0.12, "0.8 0.1 0.1 1", kUpright),
            .joints_xml = joint_xml(n + "_joint", "fixed", "base_link", n,
                                    {.xyz = {p[0], p[1], p[2] + 0.05}, .rpy = port.origin_rpy})};
  // The link and joint builders are given the raw name, but sensor_head writes its name verbatim,
  // so it is escaped here. The gazebo reference has to match the link name or the sensor is
  // attached to nothing.
  const std::string e = xml::escape(n);
  part.gazebo_xml =
      sensor_head(e, "gpu_lidar", topic, rate_hz) + "      <visualize>true</visualize>\n" + "      <lidar>\n" +
      "        <scan><horizontal><samples>360</samples><resolution>1</resolution><min_angle>-3.14159</min_angle>"
      "<max_angle>3.14159</max_angle></horizontal></scan>\n" +
      "        <range><min>0.12</min><max>" + util::format_fixed(range_m, 2) +
      "</max><resolution>0.01</resolution></range>\n" + "      </lidar>\n" + "    </sensor>\n" + "  </gazebo>\n";
  return part;
}

Part build_camera(const AttachPort& port, std::string_view name, double rate_hz, std::string_view topic) {
  const std::string n(name);
  const Vec3& p = port.origin_xyz;
  // The camera box is 0.03 deep and centred 0.02 ahead of the port, which leaves its back face
  // 0.005 clear of the surface.
  Part part{.links_xml = box_link(n, 0.03, 0.08, 0.03, 0.08, "0.1 0.7 0.1 1"),
            .joints_xml = joint_xml(n + "_joint", "fixed", "base_link", n,
                                    {.xyz = {p[0] + 0.02, p[1], p[2]}, .rpy = port.origin_rpy})};
  const std::string e = xml::escape(n);
  part.gazebo_xml = sensor_head(e, "camera", topic, rate_hz) + "      <camera>\n" +
                    "        <horizontal_fov>1.047</horizontal_fov>\n" +
                    "        <image><width>640</width><height>480</height><format>R8G8B8</format></image>\n" +
                    "        <clip><near>0.1</near><far>100</far></clip>\n" + "      </camera>\n" +
                    "    </sensor>\n" + "  </gazebo>\n";
  return part;
}

// Builds a serial chain upwards from a small base box, dividing the reach equally: 0.85 over 6
// joints gives segments of about 0.142. The gripper adds two finger joints on top of the dof and
// does not change the id.
Module build_arm(long long dof_wanted, double reach, bool gripper) {
  // Clamping comes before the narrowing to int, so a huge request becomes 8 instead of wrapping
  // round. The lower bound also keeps the division below away from zero.
  const int dof = static_cast<int>(std::clamp(dof_wanted, 2LL, 8LL));
  const double seg = reach / dof;
  Module m{.id = "arm_" + std::to_string(dof) + "dof",
           .module_class = "arm",
           .root_link = "base_link",
           .links_xml = box_link("base_link", 0.12, 0.12, 0.08, 2.0, "0.3 0.3 0.35 1")};
  std::string parent = "base_link";
  for (int i = 1; i <= dof; ++i) {
    const std::string link = "link_" + std::to_string(i);
    // Joint 7 has index 6 % 6 = 0 and turns about z like joint 1.
    const Vec3& axis = kArmAxes[static_cast<std::size_t>((i - 1) % 6)];
    m.links_xml += cylinder_link(link, 0.035, seg, 0.6, "0.85 0.55 0.1 1", kUpright);
    m.joints_xml += joint_xml("joint_" + std::to_string(i), "revolute", parent, link,
                              {.xyz = {0.0, 0.0, i == 1 ? 0.04 : seg},
                               .axis = axis,
                               .lower = -3.0,
                               .upper = 3.0,
                               .effort = 150.0,
                               .velocity = 3.0});
    m.movable.push_back({"joint_" + std::to_string(i), "revolute", axis, "arm"});
    // After the loop parent names the last link, which is where the gripper is fixed.
    parent = link;
  }
  // Port positions are in the frame of base_link, so what is attached here stays with the base and
  // does not follow the moving arm.
  m.ports = {
      AttachPort{"sensor_top", {0.0, 0.0, 0.06}, {0, 0, 0}, "sensor", {"sensor"}},
      AttachPort{"sensor_front", {0.08, 0.0, 0.0}, {0, 0, 0}, "sensor", {"sensor"}},
      AttachPort{"payload_top", {0.0, 0.0, 0.04}, {0, 0, 0}, "payload", {"arm", "chassis", "drone", "humanoid", "sensor"}},
  };
  if (!gripper) return m;
  m.links_xml += box_link("gripper_palm", 0.05, 0.08, 0.03, 0.15, "0.25 0.25 0.3 1");
  m.joints_xml += joint_xml("gripper_mount", "fixed", parent, "gripper_palm", {.xyz = {0.0, 0.0, seg}});
  // Each finger slides towards the palm's centre line as its joint goes
  // from 0 to -0.02: the left one along +y, the right one along -y.
  const std::array<std::pair<const char*, double>, 2> fingers = {{{"left", 0.03}, {"right", -0.03}}};
  for (const auto& [side, y] : fingers) {
    const std::string finger = std::string(side) + "_finger";
    // The signs make the same joint value close both fingers: at -0.02 the left one moves from y =
    // 0.03 to 0.01 and the right one from -0.03 to -0.01.
    const Vec3 axis = {0.0, y > 0 ? 1.0 : -1.0, 0.0};
    m.links_xml += box_link(finger, 0.03, 0.012, 0.04, 0.03, "0.15 0.15 0.18 1");
    m.joints_xml += joint_xml(finger + "_joint", "prismatic", "gripper_palm", finger,
                              {.xyz = {0.02, y, 0.03}, .axis = axis, .lower = -0.02, .upper = 0.0, .effort = 40.0,
                               .velocity = 0.5});
    m.movable.push_back({finger + "_joint", "prismatic", axis, "gripper"});
  }
  return m;
}

// Every length is scaled from a figure 1.2 metres high, while masses, joint limits and efforts
// stay fixed. The result has eleven joints: one in the neck, two in each arm and three in each
// leg.
Module build_humanoid(double height) {
  const double s = height / 1.2;
  const double top = 0.2 * s;
  Module m{.id = "humanoid",
           .module_class = "humanoid",
           .root_link = "base_link",
           .links_xml = box_link("base_link", 0.18 * s, 0.3 * s, 0.4 * s, 12.0, "0.3 0.4 0.6 1")};
  struct Segment {
    const char* name;
    Vec3 axis;
    double length;
  };
  // Appends one limb to the module, each segment hanging from the one before. A link and its joint
  // share a name such as left_leg_knee, which URDF allows because the two are named separately.
  // The prefix also becomes the role in the movable list.
  auto chain = [&](const std::string& prefix, const Vec3& root_xyz, const std::vector<Segment>& segs) {
    std::string parent = "base_link";
    Vec3 xyz = root_xyz;
    for (const Segment& seg : segs) {
      const std::string link = prefix + "_" + seg.name;
      m.links_xml += cylinder_link(link, 0.04 * s, seg.length, 1.5, "0.6 0.6 0.65 1", kUpright);
      m.joints_xml += joint_xml(link, "revolute", parent, link,
                                {.xyz = xyz, .axis = seg.axis, .lower = -1.8, .upper = 1.8, .effort = 120.0,
                                 .velocity = 3.0});
      m.movable.push_back({link, "revolute", seg.axis, prefix});
      parent = link;
      // The next joint lies one segment length below this one, so at full scale the knee is 0.35
      // under the hip. Only the first segment uses root_xyz, and the neck, being a single segment,
      // never uses this offset.
      xyz = {0.0, 0.0, seg.length > 0 ? -seg.length : seg.length};
    }
  };
  chain("head", {0.0, 0.0, top}, {{"neck", kZ, 0.12 * s}});
  for (const auto& [side, y] : {std::pair{"left", 0.16 * s}, std::pair{"right", -0.16 * s}}) {
    chain(std::string(side) + "_arm", {0.0, y, 0.8 * top}, {{"shoulder", kY, 0.28 * s}, {"elbow", kY, 0.25 * s}});
  }
  for (const auto& [side, y] : {std::pair{"left", 0.08 * s}, std::pair{"right", -0.08 * s}}) {
    chain(std::string(side) + "_leg", {0.0, y, -0.2 * s},
          {{"hip", kY, 0.35 * s}, {"knee", kY, 0.35 * s}, {"ankle", kY, 0.06 * s}});
  }
  m.ports = {
      AttachPort{"sensor_top", {0.0, 0.0, top + 0.14 * s}, {0, 0, 0}, "sensor", {"sensor"}},
      AttachPort{"sensor_front", {0.1 * s, 0.0, 0.5 * top}, {0, 0, 0}, "sensor", {"sensor"}},
      AttachPort{"payload_top", {-0.06 * s, 0.0, top}, {0, 0, 0}, "payload", {"arm", "chassis", "sensor"}},
  };
  return m;
}

// n must be positive; build_drone passes 3 to 8. For an arm of 0.25, four rotors stand 0.354 apart
// and 0.45 of that is 0.159, so the cap of 0.1 applies. Eight stand 0.191 apart and shrink to
// about 0.086.
double rotor_radius(int n, double arm) {
  // Neighbouring rotor axes stand 2 arm sin(pi / n) apart; discs of 0.45 of
  // that leave a tenth of the gap between them. Coinciding axes (arm 0) keep
  // the full disc: no radius would separate them.
  const double spacing = 2.0 * std::fabs(arm) * std::sin(std::numbers::pi / n);
  if (spacing <= 0.0) return 0.1;
  return std::min(0.1, 0.45 * spacing);
}

Module build_drone(long long n_rotors, double arm) {
  const int n = static_cast<int>(std::clamp(n_rotors, 3LL, 8LL));
  const double radius = rotor_radius(n, arm);
  Module m{.id = "drone_" + std::to_string(n) + "rotor",
           .module_class = "drone",
           .root_link = "base_link",
           .links_xml = box_link("base_link", 0.18, 0.18, 0.06, 1.2, "0.15 0.15 0.2 1")};
  // Here payload_top lies on the underside, at z = -0.03, so a payload is mounted at the bottom of
  // the body and out of the rotor plane.
  m.ports = {
      AttachPort{"sensor_top", {0.0, 0.0, 0.03}, {0, 0, 0}, "sensor", {"sensor"}},
      AttachPort{"sensor_front", {0.09, 0.0, 0.0}, {0, 0, 0}, "sensor", {"sensor"}},
      AttachPort{"payload_top", {0.0, 0.0, -0.03}, {0, 0, 0}, "payload", {"arm", "chassis", "sensor"}},
  };
  for (int i = 0; i < n; ++i) {
    // Rotors are spread evenly round the circle starting on the x axis: four of them stand at 0,
    // 90, 180 and 270 degrees. Their height of 0.04 puts the thin discs just above the body, whose
    // top is at 0.03.
    const double a = 2 * std::numbers::pi * i / n;
    const std::string rotor = "rotor_" + std::to_string(i);
    m.links_xml += cylinder_link(rotor, radius, 0.01, 0.05, "0.6 0.6 0.65 1", kUpright);
    m.joints_xml += joint_xml(rotor + "_joint", "continuous", "base_link", rotor,
                              {.xyz = {arm * std::cos(a), arm * std::sin(a), 0.04}, .axis = kZ, .effort = 5.0,
                               .velocity = 1000.0});
    m.movable.push_back({rotor + "_joint", "continuous", kZ, "rotor"});
  }
  return m;
}

}  // namespace vantorel::ros2::compose
