#include "vantorel/ros2/model_from_urdf/wheels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::ros2::model_from_urdf {
namespace {

using models::JointKind;
using models::Vec3;
using schema::AckermannAxles;
using schema::DiffDriveWheels;

models::JointPrediction wheel(std::string child, double x, double y, JointKind kind = JointKind::CONTINUOUS,
                              std::string parent = "base") {
  models::JointPrediction j;
  j.parent = std::move(parent);
  j.child = std::move(child);
  j.kind = kind;
  j.origin_xyz = Vec3(x, y, 0.0);
  return j;
}

// A base link and one link per joint child; `radius` gives each child a
// collision cylinder (none: a box collision instead).
xml::Element tree(const Joints& joints, const std::optional<std::string>& radius = "0.05") {
  std::string body = "<link name=\"base\"/>";
  for (const auto& j : joints) {
    const std::string shape = radius ? "<cylinder radius=\"" + *radius + "\" length=\"0.02\"/>" : "<box size=\"1 1 1\"/>";
    body += "<link name=\"" + j.child + "\"><collision><geometry>" + shape + "</geometry></collision></link>";
  }
  return xml::parse("<robot>" + body + "</robot>");
}

std::optional<DiffDriveWheels> diff(const Joints& joints, const std::optional<std::string>& radius = "0.05") {
  return detect_diff_drive_wheels(tree(joints, radius), joints);
}

TEST(DiffDriveWheels, GeometryDecides) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string what;
    Joints joints;
    std::optional<DiffDriveWheels> expected;
  };
  const std::vector<Case> cases = {
      {"one pair", {wheel("l", 0, 0.15), wheel("r", 0, -0.15)}, DiffDriveWheels{{"l"}, {"r"}, 0.3, 0.05}},
      {"skid steer, sides sorted by name",
       {wheel("rl_b", -1, -0.25), wheel("ll_b", -1, 0.25), wheel("rl_a", 1, -0.25), wheel("ll_a", 1, 0.25)},
       DiffDriveWheels{{"ll_a", "ll_b"}, {"rl_a", "rl_b"}, 0.5, 0.05}},
      {"asymmetric sides", {wheel("l", 0, 0.1), wheel("r", 0, -0.3)}, DiffDriveWheels{{"l"}, {"r"}, 0.4, 0.05}},
      {"spread at the bound",
       {wheel("a", 1, 0.5), wheel("b", -1, 0.375), wheel("c", 1, -0.5), wheel("d", -1, -0.5)},
       DiffDriveWheels{{"a", "b"}, {"c", "d"}, 0.9375, 0.05}},
      {"spread past the bound",
       {wheel("a", 1, 0.5), wheel("b", -1, 0.37), wheel("c", 1, -0.5), wheel("d", -1, -0.5)},
       std::nullopt},
      {"revolute wheels", {wheel("l", 0, 0.1, JointKind::REVOLUTE), wheel("r", 0, -0.1, JointKind::REVOLUTE)},
       std::nullopt},
      {"three", {wheel("a", 0, 0.1), wheel("b", 0, -0.1), wheel("c", 0, 0.2)}, std::nullopt},
      {"one on the centre line", {wheel("a", 0, 0.1), wheel("b", 0, -0.1), wheel("c", 1, 0.1), wheel("lidar", 0, 0.0)},
       std::nullopt},
      {"minus zero", {wheel("a", 0, 0.1), wheel("b", 0, -0.0)}, std::nullopt},
      {"both left", {wheel("a", 0, 0.1), wheel("b", 1, 0.1)}, std::nullopt},
      {"three to one", {wheel("a", 0, 0.1), wheel("b", 1, 0.1), wheel("c", 2, 0.1), wheel("d", 0, -0.1)}, std::nullopt},
      // A y that is no number counts in the total but on neither side.
      {"not a number",
       {wheel("a", 0, 0.1), wheel("b", 0, -0.1), wheel("c", 1, 0.1), wheel("d", 1, -0.1), wheel("e", 2, kNan),
        wheel("f", 3, kNan)},
       DiffDriveWheels{{"a", "c"}, {"b", "d"}, 0.2, 0.05}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = diff(c.joints);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->left_children, c.expected->left_children);
    EXPECT_EQ(got->right_children, c.expected->right_children);
    EXPECT_NEAR(got->separation, c.expected->separation, 1e-12);
    EXPECT_EQ(got->radius, c.expected->radius);
  }
}

TEST(DiffDriveWheels, RadiusFromTheFirstWheelLinkWithACylinder) {
  const Joints pair = {wheel("l", 0, 0.15), wheel("r", 0, -0.15)};
  // The left wheel's first collision is a mesh; the right one's a cylinder.
  const xml::Element mixed = xml::parse(
      "<robot><link name=\"l\"><collision><geometry><mesh filename=\"w.stl\"/></geometry></collision>"
      "<collision><geometry><cylinder radius=\"0.9\"/></geometry></collision></link>"
      "<link name=\"r\"><visual><geometry><cylinder radius=\"0.7\"/></geometry></visual>"
      "<collision><geometry><cylinder radius=\"0.05\"/></geometry></collision></link></robot>");
  EXPECT_EQ(detect_diff_drive_wheels(mixed, pair)->radius, 0.05);
  EXPECT_EQ(diff(pair, std::nullopt), std::nullopt);  // boxes only: no radius, no result
  EXPECT_EQ(diff(pair, "0")->radius, 0.0);
  EXPECT_THROW(diff(pair, "wide"), std::invalid_argument);
  // A missing wheel link yields nothing and the search goes on.
  const xml::Element right_only =
      xml::parse("<robot><link name=\"r\"><collision><geometry><cylinder radius=\"0.2\"/></geometry></collision></link></robot>");
  EXPECT_EQ(detect_diff_drive_wheels(right_only, pair)->radius, 0.2);
  // Of two links of one name, the later one can still yield the radius;
  // a malformed radius past the one found is never read.
  const xml::Element twice = xml::parse(
      "<robot><link name=\"l\"/><link name=\"l\"><collision><geometry><cylinder radius=\"0.3\"/></geometry></collision></link>"
      "<link name=\"r\"><collision><geometry><cylinder radius=\"x\"/></geometry></collision></link></robot>");
  EXPECT_EQ(cylinder_radius(twice, "l"), 0.3);
  EXPECT_EQ(detect_diff_drive_wheels(twice, pair)->radius, 0.3);
  EXPECT_EQ(cylinder_radius(twice, "L"), std::nullopt);
}

// A wheel's side is where the URDF's own joints place it in the root
// link's frame: a wheel on an axle link stands where the axle puts it,
// whatever origin its joint record holds.
TEST(DiffDriveWheels, SidesWhereTheURDFPlacesTheWheels) {
  const xml::Element root = xml::parse(R"(<robot>
  <link name="base"/><link name="axle_l"/><link name="axle_r"/>
  <link name="l"><collision><geometry><cylinder radius="0.05" length="0.02"/></geometry></collision></link>
  <link name="r"><collision><geometry><cylinder radius="0.05" length="0.02"/></geometry></collision></link>
  <joint name="a" type="fixed"><parent link="base"/><child link="axle_l"/><origin xyz="0 0.2 0"/></joint>
  <joint name="b" type="fixed"><parent link="base"/><child link="axle_r"/><origin xyz="0 -0.2 0"/></joint>
  <joint name="j_l" type="continuous"><parent link="axle_l"/><child link="l"/><origin xyz="0 0.01 0"/></joint>
  <joint name="j_r" type="continuous"><parent link="axle_r"/><child link="r"/><origin xyz="0 -0.01 0"/></joint>
</robot>)");
  // Records that hold the wheels' origins in their parents' frames, or none.
  const Joints in_parents = {wheel("l", 0, 0.01, JointKind::CONTINUOUS, "axle_l"),
                             wheel("r", 0, -0.01, JointKind::CONTINUOUS, "axle_r")};
  const Joints unplaced = {wheel("l", 0, 0.0, JointKind::CONTINUOUS, "axle_l"),
                           wheel("r", 0, 0.0, JointKind::CONTINUOUS, "axle_r")};
  for (const Joints* joints : {&in_parents, &unplaced}) {
    const auto got = detect_diff_drive_wheels(root, *joints);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->left_children, std::vector<std::string>{"l"});
    EXPECT_EQ(got->right_children, std::vector<std::string>{"r"});
    EXPECT_NEAR(got->separation, 0.42, 1e-12);
  }
}

// A caster's swivel turns about the vertical and its wheel rolls where the
// swivel takes it: neither is a drive wheel, wherever they stand.
TEST(DiffDriveWheels, CastersDriveNothing) {
  models::JointPrediction swivel_l = wheel("swivel_l", 0.3, 0.2), swivel_r = wheel("swivel_r", 0.3, -0.2);
  swivel_l.axis = swivel_r.axis = Vec3::UnitZ();
  const Joints joints = {wheel("l", 0, 0.22), wheel("r", 0, -0.22), swivel_l, swivel_r,
                         wheel("caster_l", 0.28, 0.2, JointKind::CONTINUOUS, "swivel_l"),
                         wheel("caster_r", 0.28, -0.2, JointKind::CONTINUOUS, "swivel_r")};
  const auto got = diff(joints);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->left_children, std::vector<std::string>{"l"});
  EXPECT_EQ(got->right_children, std::vector<std::string>{"r"});
  EXPECT_NEAR(got->separation, 0.44, 1e-12);
}

// Four wheel-named joints under a base, at the given (x, y) in joint order.
Joints corners(const std::vector<std::pair<double, double>>& xy,
               const std::vector<std::string>& names = {"wheel_a", "wheel_b", "wheel_c", "wheel_d"}) {
  Joints js;
  for (std::size_t i = 0; i < xy.size(); ++i) js.push_back(wheel(names[i], xy[i].first, xy[i].second));
  return js;
}

TEST(AckermannAxles, CornersAndAxleGeometry) {
  struct Case {
    std::string what;
    Joints joints;
    std::optional<AckermannAxles> expected;
  };
  Joints with_caster = corners({{0.3, 0.2}, {0.3, -0.2}, {-0.3, 0.2}, {-0.3, -0.2}});
  with_caster.push_back(wheel("caster", 0, 0, JointKind::REVOLUTE));
  Joints mixed = corners({{0.3, 0.2}, {0.3, -0.2}, {-0.3, 0.2}, {-0.3, -0.2}});
  mixed[1].kind = JointKind::FIXED;
  mixed.push_back(wheel("axle_d", -0.3, -0.2));  // continuous, but no wheel word
  const std::vector<Case> cases = {
      {"square", corners({{0.3, 0.2}, {0.3, -0.2}, {-0.3, 0.2}, {-0.3, -0.2}}),
       AckermannAxles{"wheel_a", "wheel_b", "wheel_c", "wheel_d", 0.6, 0.4, 0.05, 0.4, 0.4}},
      {"ties keep joint order", corners({{0.3, 0.1}, {0.0, 0.2}, {0.0, -0.2}, {-0.3, -0.1}}),
       AckermannAxles{"wheel_b", "wheel_a", "wheel_d", "wheel_c", 0.3, 0.1, 0.05, 0.1, 0.1}},
      {"one side of the centre line", corners({{0.3, 0.3}, {0.3, 0.1}, {-0.3, 0.2}, {-0.3, -0.2}}),
       AckermannAxles{"wheel_a", "wheel_b", "wheel_c", "wheel_d", 0.6, 0.3, 0.05, 0.2, 0.4}},
      // The mean is the axles' mean; each axle keeps its own.
      {"spreads averaged", corners({{0.3, 0.25}, {0.3, -0.25}, {-0.3, 0.3}, {-0.3, -0.3}}),
       AckermannAxles{"wheel_a", "wheel_b", "wheel_c", "wheel_d", 0.6, 0.55, 0.05, 0.5, 0.6}},
      {"five candidates", with_caster, std::nullopt},
      {"fixed and unnamed are no candidates", mixed, std::nullopt},
      {"three", corners({{0.3, 0.2}, {0.3, -0.2}, {-0.3, 0.2}}), std::nullopt},
      {"one x", corners({{0, 0.2}, {0, -0.2}, {0, 0.3}, {0, -0.3}}), std::nullopt},
      {"front pair on one y", corners({{0.3, 0.2}, {0.3, 0.2}, {-0.3, 0.2}, {-0.3, -0.2}}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = detect_ackermann_axles(tree(c.joints), c.joints);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->front_left, c.expected->front_left);
    EXPECT_EQ(got->front_right, c.expected->front_right);
    EXPECT_EQ(got->rear_left, c.expected->rear_left);
    EXPECT_EQ(got->rear_right, c.expected->rear_right);
    EXPECT_NEAR(got->wheelbase, c.expected->wheelbase, 1e-12);
    EXPECT_NEAR(got->track, c.expected->track, 1e-12);
    EXPECT_EQ(got->wheel_radius, c.expected->wheel_radius);
    EXPECT_NEAR(got->front_track, c.expected->front_track, 1e-12);
    EXPECT_NEAR(got->rear_track, c.expected->rear_track, 1e-12);
  }
}

TEST(AckermannAxles, RadiusInJointOrderAndKnucklesFollowed) {
  const Joints rear_first = corners({{-0.3, 0.2}, {-0.3, -0.2}, {0.3, 0.2}, {0.3, -0.2}});
  const auto radii = [&](const std::vector<std::string>& r) {
    std::string body = "<link name=\"base\"/>";
    for (std::size_t i = 0; i < 4; ++i) {
      body += "<link name=\"" + rear_first[i].child + "\"><collision><geometry>" +
              (r[i].empty() ? "<sphere radius=\"1\"/>" : "<cylinder radius=\"" + r[i] + "\"/>") +
              "</geometry></collision></link>";
    }
    return xml::parse("<robot>" + body + "</robot>");
  };
  EXPECT_EQ(detect_ackermann_axles(radii({"0.1", "0.1", "0.12", "0.12"}), rear_first)->wheel_radius, 0.1);
  EXPECT_EQ(detect_ackermann_axles(radii({"", "", "", "0.07"}), rear_first)->wheel_radius, 0.07);
  EXPECT_EQ(detect_ackermann_axles(radii({"0", "0.1", "0.1", "0.1"}), rear_first)->wheel_radius, 0.0);
  EXPECT_EQ(detect_ackermann_axles(radii({"", "", "", ""}), rear_first), std::nullopt);
  EXPECT_THROW(detect_ackermann_axles(radii({"", "bad", "0.1", "0.1"}), rear_first), std::invalid_argument);

  // Front wheels hung from steering knuckles at zero wheel origins: placed
  // through their knuckles, the same four wheels come out.
  Joints steered = corners({{0.3, 0.2}, {0.3, -0.2}, {-0.3, 0.2}, {-0.3, -0.2}});
  Joints knuckled = {wheel("knuckle_l", 0.3, 0.2, JointKind::REVOLUTE), wheel("knuckle_r", 0.3, -0.2, JointKind::REVOLUTE)};
  knuckled.push_back(wheel("wheel_a", 0, 0, JointKind::CONTINUOUS, "knuckle_l"));
  knuckled.push_back(wheel("wheel_b", 0, 0, JointKind::CONTINUOUS, "knuckle_r"));
  knuckled.push_back(steered[2]);
  knuckled.push_back(steered[3]);
  const xml::Element root = tree(knuckled);
  const auto before = detect_ackermann_axles(tree(steered), steered);
  const auto after = detect_ackermann_axles(root, knuckled);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *before);
  EXPECT_EQ(detect_ackermann_axles(root, knuckled), after);  // pure: a second call agrees
  EXPECT_EQ(after->left_steer, "");  // knuckles about URDF's default x steer nothing
  // Knuckles about the vertical steer their wheels, and the record names them.
  for (auto& j : knuckled) {
    if (j.kind == JointKind::REVOLUTE) j.axis = Vec3::UnitZ();
  }
  const auto steering = detect_ackermann_axles(tree(knuckled), knuckled);
  ASSERT_TRUE(steering);
  EXPECT_EQ(steering->left_steer, "knuckle_l");
  EXPECT_EQ(steering->right_steer, "knuckle_r");

  // A wheel the walk does not reach stands at its own joint origin.
  Joints floating = steered;
  floating[0].parent = "nowhere";
  EXPECT_EQ(detect_ackermann_axles(tree(floating), floating)->front_left, "wheel_a");
}

// The steering joint is the one into the wheel joint's parent, turning
// about the base's up; a URDF's axis is read in its own joint frame, which
// the rest pose turns into the base's.
TEST(SteeringJoint, TurnsAboutTheBasesUpInTheBasesFrame) {
  const auto knuckled = [](JointKind kind, const Vec3& axis, const Vec3& rpy) {
    models::JointPrediction knuckle = wheel("knuckle", 0.3, 0.2, kind);
    knuckle.axis = axis;
    knuckle.origin_rpy = rpy;
    return Joints{knuckle, wheel("wheel_fl", 0, 0, JointKind::CONTINUOUS, "knuckle"), wheel("wheel_rl", -0.3, 0.2)};
  };
  const Vec3 none = Vec3::Zero();
  const Vec3 rolled(std::numbers::pi / 2, 0, 0);  // the joint frame's y is the base's z
  const struct {
    const char* what;
    Joints joints;
    std::string wheel;
    bool read_frames;
    bool steers;
  } cases[] = {
      {"revolute about up", knuckled(JointKind::REVOLUTE, Vec3::UnitZ(), none), "wheel_fl", false, true},
      {"continuous about down", knuckled(JointKind::CONTINUOUS, -Vec3::UnitZ(), none), "wheel_fl", false, true},
      {"about y", knuckled(JointKind::REVOLUTE, Vec3::UnitY(), none), "wheel_fl", true, false},
      {"about y, rolled up", knuckled(JointKind::REVOLUTE, Vec3::UnitY(), rolled), "wheel_fl", true, true},
      {"rolled up, frame not read", knuckled(JointKind::REVOLUTE, Vec3::UnitY(), rolled), "wheel_fl", false, false},
      {"fixed", knuckled(JointKind::FIXED, Vec3::UnitZ(), none), "wheel_fl", false, false},
      {"sliding", knuckled(JointKind::PRISMATIC, Vec3::UnitZ(), none), "wheel_fl", false, false},
      {"a wheel on the root", knuckled(JointKind::REVOLUTE, Vec3::UnitZ(), none), "wheel_rl", false, false},
      {"no such wheel", knuckled(JointKind::REVOLUTE, Vec3::UnitZ(), none), "wheel_xx", false, false},
  };
  // A knuckle turns about a near-vertical line: a joint leaning further than
  // 30 degrees from up (or with URDF's default x axis) steers nothing.
  const double d = std::numbers::pi / 180.0;
  const struct {
    const char* what;
    std::optional<Vec3> axis;
    bool steers;
  } tilts[] = {
      {"unnormalised up", Vec3(0, 0, 5), true},
      {"29 degrees", Vec3(std::sin(29 * d), 0, std::cos(29 * d)), true},
      {"31 degrees", Vec3(0, std::sin(31 * d), std::cos(31 * d)), false},
      {"pitches about x", Vec3::UnitX(), false},
      {"no axis: URDF's x", std::nullopt, false},
      {"zero axis", Vec3::Zero(), false},
  };
  for (const auto& t : tilts) {
    SCOPED_TRACE(t.what);
    Joints joints = knuckled(JointKind::REVOLUTE, Vec3::UnitZ(), none);
    joints[0].axis = t.axis;
    EXPECT_EQ(steering_joint(joints, "wheel_fl") != nullptr, t.steers);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const LinkTransforms frames = link_world_transforms(tree(c.joints), c.joints);
    const models::JointPrediction* found = steering_joint(c.joints, c.wheel, c.read_frames ? &frames : nullptr);
    EXPECT_EQ(found != nullptr, c.steers);
    if (found != nullptr) {
      EXPECT_EQ(found->child, "knuckle");
    }
  }
}

}  // namespace
}  // namespace vantorel::ros2::model_from_urdf
