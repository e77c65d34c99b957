#include "vantorel/ros2/model_from_urdf/wheels.h"

#include <gtest/gtest.h>

#include <limits>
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
       AckermannAxles{"wheel_a", "wheel_b", "wheel_c", "wheel_d", 0.6, 0.4, 0.05}},
      {"ties keep joint order", corners({{0.3, 0.1}, {0.0, 0.2}, {0.0, -0.2}, {-0.3, -0.1}}),
       AckermannAxles{"wheel_b", "wheel_a", "wheel_d", "wheel_c", 0.3, 0.1, 0.05}},
      {"one side of the centre line", corners({{0.3, 0.3}, {0.3, 0.1}, {-0.3, 0.2}, {-0.3, -0.2}}),
       AckermannAxles{"wheel_a", "wheel_b", "wheel_c", "wheel_d", 0.6, 0.3, 0.05}},
      {"spreads averaged", corners({{0.3, 0.25}, {0.3, -0.25}, {-0.3, 0.3}, {-0.3, -0.3}}),
       AckermannAxles{"wheel_a", "wheel_b", "wheel_c", "wheel_d", 0.6, 0.55, 0.05}},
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

  // A wheel the walk does not reach stands at its own joint origin.
  Joints floating = steered;
  floating[0].parent = "nowhere";
  EXPECT_EQ(detect_ackermann_axles(tree(floating), floating)->front_left, "wheel_a");
}

}  // namespace
}  // namespace vantorel::ros2::model_from_urdf
