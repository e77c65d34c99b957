// Rotor extraction, motor sizing and the Gazebo flight plugin block.

#include <gtest/gtest.h>

#include <cmath>

#include "test_support/urdf_round_trip.h"
#include "vantorel/export/multirotor/gazebo.h"
#include "vantorel/joints/rotors.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::exporters {
namespace {

using models::JointKind;
using models::JointPrediction;
using Triple = std::array<double, 3>;

// The source is what marks the joint as a rotor, and `child` is what ties it to the URDF, so it
// has to equal the name of a child link there.
JointPrediction rotor_joint(const std::string& child) {
  return JointPrediction{.parent = "body", .child = child, .kind = JointKind::CONTINUOUS,
                         .source = std::string(joints::ROTOR_SOURCE)};
}

// The strings are pasted into the XML unescaped, so a name with special characters has to be given
// already escaped.
struct UrdfJoint {
  std::string name, parent, child, type, origin;  // origin: the attributes of <origin>, or "" for none
};

// A URDF text with the links (name and mass, a negative mass for none) and joints.
std::string urdf(const std::vector<std::pair<std::string, double>>& links, const std::vector<UrdfJoint>& joints) {
  std::string text = "<?xml version=\"1.0\"?>\n<robot name=\"quad\">\n";
  for (const auto& [name, mass] : links) {
    text += "  <link name=\"" + name + "\">";
    // Zero still writes an inertial element with a mass of 0; only a negative number leaves the
    // element out.
    if (mass >= 0) {
      // Numbers are written so that they read back as the same double, which the exact comparisons
      // of masses and positions below depend on.
      text += "<inertial><mass value=\"" + util::float_repr(mass) +
              "\"/><inertia ixx=\"0.01\" ixy=\"0\" ixz=\"0\" iyy=\"0.01\" iyz=\"0\" izz=\"0.01\"/></inertial>";
    }
    text += "</link>\n";
  }
  for (const auto& j : joints) {
    // An empty origin drops the whole element, which is a different input from an origin with an
    // empty xyz; MalformedTextFails covers the latter.
    text += "  <joint name=\"" + j.name + "\" type=\"" + j.type + "\"><parent link=\"" + j.parent +
            "\"/><child link=\"" + j.child + "\"/>" + (j.origin.empty() ? "" : "<origin " + j.origin + "/>") +
            "</joint>\n";
  }
  return text + "</robot>\n";
}

// A quadrotor: a 1.2 kg body and four 0.075 kg rotors at (x, y, 0.05).
std::string quad_urdf(const std::vector<std::pair<double, double>>& xy) {
  // With four rotors the total is 1.2 + 4 * 0.075 = 1.5 kg, the mass that the sizing test also
  // uses, so both expect the same motor constant. With no positions only the body is left.
  std::vector<std::pair<std::string, double>> links = {{"body", 1.2}};
  std::vector<UrdfJoint> joints;
  for (std::size_t i = 0; i < xy.size(); ++i) {
    const std::string rotor = "rotor_" + std::to_string(i);
    links.emplace_back(rotor, 0.075);
    joints.push_back({"j_" + rotor, "body", rotor, "continuous",
                      "xyz=\"" + util::float_repr(xy[i].first) + " " + util::float_repr(xy[i].second) + " 0.05\""});
  }
  return urdf(links, joints);
}

// The names have to follow the numbering of quad_urdf, or the predictions match no joint.
std::vector<JointPrediction> rotor_predictions(std::size_t n) {
  std::vector<JointPrediction> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(rotor_joint("rotor_" + std::to_string(i)));
  return out;
}

// The result is in rotor order, not in azimuth order, and the expected lists below are written the
// same way.
std::vector<int> directions(const RotorLayout& layout) {
  std::vector<int> out;
  for (const auto& r : layout.rotors) out.push_back(r.direction);
  return out;
}

TEST(MultirotorRotors, SpinDirectionsAlternateInAzimuth) {
  const double a = 0.2;
  struct Case {
    std::string name;
    std::vector<std::pair<double, double>> xy;
    std::vector<int> expected;
  };
  // Azimuths run from -180 to 180 degrees and the lowest one spins +1. The cross has its rotors at
  // 45, 135, -135 and -45 degrees; sorted, the third gets +1, the fourth -1, the first +1 and the
  // second -1, which in rotor order is 1, -1, 1, -1. The plus has 0, 90, 180 and -90, so its
  // fourth rotor starts with +1 and its first gets -1.
  const std::vector<Case> cases = {
      {"cross", {{a, a}, {-a, a}, {-a, -a}, {a, -a}}, {1, -1, 1, -1}},
      {"plus", {{a, 0}, {0, a}, {-a, 0}, {0, -a}}, {-1, 1, -1, 1}},
      {"tricopter", {{a, 0}, {-a / 2, a}, {-a / 2, -a}}, {-1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RotorLayout layout = rotors_from_urdf(quad_urdf(c.xy), rotor_predictions(c.xy.size()));
    EXPECT_EQ(layout.base_link, "body");
    EXPECT_NEAR(layout.mass, 1.2 + 0.075 * static_cast<double>(c.xy.size()), 1e-12);
    EXPECT_EQ(directions(layout), c.expected);
    ASSERT_EQ(layout.rotors.size(), c.xy.size());
    EXPECT_EQ(layout.rotors[0].joint, "j_rotor_0");
    EXPECT_EQ(layout.rotors[0].link, "rotor_0");
    // Exact equality holds because the rotors hang directly on the airframe, so their offsets need
    // no rotation.
    EXPECT_EQ(layout.rotors[0].xyz, (Triple{c.xy[0].first, c.xy[0].second, 0.05}));
  }
  // Three rotors in azimuth order: +1, -1, +1; equal azimuths keep input
  // order; a position at the centre has azimuth 0.
  EXPECT_EQ(assign_spin_directions({{0, -1, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, 0}), (std::vector<int>{1, -1, 1}));
  EXPECT_EQ(assign_spin_directions({{2, 0, 0}, {1, 0, 0}}, {0, 0, 0}), (std::vector<int>{1, -1}));
  // The height of 5 has no influence: the second rotor counts as azimuth 0, which comes after the
  // -90 degrees of the first.
  EXPECT_EQ(assign_spin_directions({{0, -1, 0}, {0, 0, 5}}, {0, 0, 0}), (std::vector<int>{1, -1}));
  EXPECT_TRUE(assign_spin_directions({}, {0, 0, 0}).empty());
  const Rotor rotor{"j", "r", {0.1, -0.2, 0.3}, -1};
  // The values differ from zero and from each other, so a field lost or swapped on one side of the
  // JSON conversion would show.
  EXPECT_EQ(Json(rotor).get<Rotor>(), rotor);
  EXPECT_EQ(Rotor{.direction = 1}.turning(), "ccw");
  EXPECT_EQ(Rotor{.direction = -1}.turning(), "cw");
}

TEST(MultirotorRotors, WhatCountsAsARotor) {
  // Without a rotor source nothing is read, not even a text that is no XML.
  JointPrediction plain = rotor_joint("rotor_0");
  // The kind stays continuous, so the source alone makes the difference.
  plain.source = "default";
  EXPECT_EQ(rotors_from_urdf("not xml at all", {plain}), RotorLayout{});
  // Rotor links no URDF joint has as child: no rotors, but the mass.
  EXPECT_EQ(rotors_from_urdf(quad_urdf({}), {rotor_joint("ghost")}), (RotorLayout{"", {}, 1.2}));
  // Fixed and continuous rotor joints both count; a missing origin is the
  // origin; links without a mass add nothing.
  const std::string mixed = urdf({{"body", 1.0}, {"r0", -1}, {"r1", 0.5}},
                                 {{"a", "body", "r0", "fixed", "xyz=\"1 0 0\""}, {"b", "body", "r1", "continuous", ""}});
  const RotorLayout layout = rotors_from_urdf(mixed, {rotor_joint("r0"), rotor_joint("r1")});
  // The assertion stops the test before the indexing below if a rotor is missing.
  ASSERT_EQ(layout.rotors.size(), 2u);
  EXPECT_EQ(layout.rotors[1].xyz, (Triple{0, 0, 0}));
  EXPECT_DOUBLE_EQ(layout.mass, 1.5);
  // Parts rotor detection welded to a hub carry the rotor source too; they
  // ride on a rotor and are none.
  const std::string stations =
      urdf({{"body", 1.0}, {"hub0", 0.1}, {"prop0", 0.01}, {"hub1", 0.1}, {"prop1", 0.01}},
           {{"h0", "body", "hub0", "continuous", "xyz=\"0.2 0 0\""}, {"p0", "hub0", "prop0", "fixed", ""},
            {"h1", "body", "hub1", "continuous", "xyz=\"-0.2 0 0\""}, {"p1", "hub1", "prop1", "fixed", ""}});
  const RotorLayout hubs = rotors_from_urdf(
      stations, {rotor_joint("hub0"), rotor_joint("prop0"), rotor_joint("hub1"), rotor_joint("prop1")});
  EXPECT_EQ(hubs.base_link, "body");
  // Counting the propellers as well would give four rotors, and the sizing would then spread the
  // thrust over four motors where only two turn.
  ASSERT_EQ(hubs.rotors.size(), 2u);
  EXPECT_EQ(hubs.rotors[0].joint, "h0");
  EXPECT_EQ(hubs.rotors[1].joint, "h1");
}

TEST(MultirotorRotors, PositionsComposedIntoTheAirframe) {
  // Four arms, each turned about z to its corner and carrying its rotor 0.25 m
  // out along its own x: the raw rotor offsets are all (0.25, 0, 0), which
  // would give one azimuth and an arm as airframe.
  std::vector<std::pair<std::string, double>> links = {{"body", 1.0}};
  std::vector<UrdfJoint> joints;
  // The arm angles are those of the cross layout in the same order, so the spin directions have to
  // come out the same once the arm rotations are applied.
  const std::vector<double> yaw = {M_PI / 4, 3 * M_PI / 4, -3 * M_PI / 4, -M_PI / 4};
  std::vector<JointPrediction> predictions;
  for (std::size_t i = 0; i < yaw.size(); ++i) {
    const std::string arm = "arm" + std::to_string(i), rotor = "rotor" + std::to_string(i);
    links.emplace_back(arm, 0.05);
    links.emplace_back(rotor, 0.01);
    // The arm is raised by 0.02 and the rotor by another 0.03; the turn about z leaves heights
    // alone, so each rotor ends at 0.05.
    joints.push_back({"j_" + arm, "body", arm, "fixed", "xyz=\"0 0 0.02\" rpy=\"0 0 " + util::float_repr(yaw[i]) + "\""});
    joints.push_back({"j_" + rotor, arm, rotor, "continuous", "xyz=\"0.25 0 0.03\""});
    predictions.push_back(rotor_joint(rotor));
  }
  const RotorLayout layout = rotors_from_urdf(urdf(links, joints), predictions);
  // Each arm holds a single rotor, so no arm stands out as the parent; the link they all hang from
  // is the body.
  EXPECT_EQ(layout.base_link, "body");
  ASSERT_EQ(layout.rotors.size(), 4u);
  // A reach of 0.25 along a diagonal gives about 0.177 on each axis. The second arm, turned by 135
  // degrees, carries its rotor to (-c, c).
  const double c = 0.25 / std::sqrt(2.0);
  const std::vector<Triple> expected = {{c, c, 0.05}, {-c, c, 0.05}, {-c, -c, 0.05}, {c, -c, 0.05}};
  for (std::size_t i = 0; i < 4; ++i) {
    // A tolerance is needed here because the sines and cosines of the arm angles are rounded.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(layout.rotors[i].xyz[k], expected[i][k], 1e-12);
  }
  EXPECT_EQ(directions(layout), (std::vector<int>{1, -1, 1, -1}));  // the cross layout
  // Three rotors on one plate and a fourth hanging elsewhere: the plate
  // that holds most of them is the airframe.
  const std::string mostly = urdf({{"body", 1.0}, {"plate", 0.1}, {"a", 0.01}, {"b", 0.01}, {"c", 0.01}, {"d", 0.01}},
                                  {{"jp", "body", "plate", "fixed", "xyz=\"0 0 0.1\""},
                                   {"ja", "plate", "a", "continuous", "xyz=\"0.2 0 0\""},
                                   {"jb", "plate", "b", "continuous", "xyz=\"0 0.2 0\""},
                                   {"jd", "body", "d", "continuous", "xyz=\"0 0 0\""},
                                   {"jc", "plate", "c", "continuous", "xyz=\"-0.2 0 0\""}});
  // The predictions are listed a, b, c, d but the URDF has the joint of d before that of c. The
  // rotors follow the URDF, which is why index 2 below is d. The plate lies 0.1 above the body,
  // where d sits, so d is at -0.1 from the plate.
  const RotorLayout most = rotors_from_urdf(mostly, {rotor_joint("a"), rotor_joint("b"), rotor_joint("c"),
                                                     rotor_joint("d")});
  EXPECT_EQ(most.base_link, "plate");
  EXPECT_EQ(most.rotors[2].xyz, (Triple{0, 0, -0.1}));  // d, seen from the plate
}

TEST(MultirotorRotors, MalformedTextFails) {
  // One rotor prediction is required: without any, the text would not be read and none of the
  // errors below could occur.
  const auto preds = rotor_predictions(1);
  const auto with_xyz = [](const std::string& xyz) {
    return urdf({{"body", 1.0}, {"rotor_0", 0.1}}, {{"j", "body", "rotor_0", "continuous", "xyz=\"" + xyz + "\""}});
  };
  EXPECT_THROW(rotors_from_urdf(with_xyz("1 2"), preds), std::invalid_argument);
  EXPECT_THROW(rotors_from_urdf(with_xyz("1 2 3 4"), preds), std::invalid_argument);
  EXPECT_THROW(rotors_from_urdf(with_xyz("1 x 3"), preds), std::invalid_argument);
  // An empty xyz counts as no offset, unlike one with two or four numbers.
  EXPECT_EQ(rotors_from_urdf(with_xyz(""), preds).rotors[0].xyz, (Triple{0, 0, 0}));
  // This joint names neither a parent nor a child link.
  EXPECT_THROW(rotors_from_urdf("<robot><joint name=\"j\"/></robot>", preds), std::invalid_argument);
  // The bad mass belongs to a link that is no rotor, in a text without joints: the masses of all
  // links are read, not just those of the rotors.
  EXPECT_THROW(rotors_from_urdf("<robot><link name=\"a\"><inertial><mass value=\"heavy\"/></inertial></link></robot>",
                                preds),
               std::invalid_argument);
  EXPECT_THROW(rotors_from_urdf("<robot>", preds), xml::ParseError);
}

TEST(MultirotorSizingTest, SizedForTheThrustToWeightRatio) {
  // The motor constant is ratio * mass * gravity / (rotors * max speed squared): 2 * 1.5 * 9.8066
  // / (4 * 1000 * 1000) = 7.35495e-06.
  const MultirotorSizing s = size_motors(1.5, 4);
  EXPECT_EQ(util::format_general(s.motor_constant), "7.35495e-06");
  // Hovering takes half the full thrust at a ratio of 2. Thrust grows with the square of the
  // speed, so the speed is 1000 / sqrt(2) = 707.107, and the throttle is that speed over the
  // maximum.
  EXPECT_EQ(util::format_general(s.hover_velocity()), "707.107");
  EXPECT_EQ(util::format_general(s.hover_throttle()), "0.707107");
  // The motor constant is taken from the result itself, so this line checks the other fields and
  // the defaults.
  EXPECT_EQ(s, (MultirotorSizing{1.5, 4, s.motor_constant, 1000.0, 0.016, 2.0}));
  // The throttle is 1 / sqrt(ratio), so a ratio of 4 gives 0.5.
  EXPECT_DOUBLE_EQ(size_motors(1.5, 4, {.thrust_to_weight = 4.0}).hover_throttle(), 0.5);
  const MultirotorSizing doubled = size_motors(3.0, 4);
  // Twice the mass needs twice the constant, while the hover speed depends on the ratio and the
  // maximum speed alone.
  EXPECT_DOUBLE_EQ(doubled.motor_constant, 2 * s.motor_constant);
  EXPECT_DOUBLE_EQ(doubled.hover_velocity(), s.hover_velocity());
  EXPECT_NO_THROW(size_motors(1.0, 3));
  // NAN is listed because it is neither above nor below zero, so a check for mass <= 0 would let
  // it through.
  for (const auto& [mass, n] : std::vector<std::pair<double, int>>{{0.0, 4}, {-1.0, 4}, {1.0, 0}, {NAN, 4}}) {
    SCOPED_TRACE(mass);
    try {
      size_motors(mass, n);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "mass and n_rotors must be positive");
    }
  }
  // No motor constant can be sized for no speed or no thrust.
  EXPECT_THROW(size_motors(1.0, 4, {.max_rot_velocity = 0.0}), std::invalid_argument);
  // Squaring the speed would hide its sign and give a plausible positive constant, so only an
  // explicit check can refuse it.
  EXPECT_THROW(size_motors(1.0, 4, {.max_rot_velocity = -10.0}), std::invalid_argument);
  EXPECT_THROW(size_motors(1.0, 4, {.thrust_to_weight = 0.0}), std::invalid_argument);
  Json j = s;
  EXPECT_EQ(j.get<MultirotorSizing>(), s);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (const auto line : util::py_splitlines(text)) out.emplace_back(line);
  return out;
}

TEST(MultirotorBlock, SixPluginsInOrder) {
  const double a = 0.2;
  const std::string text = quad_urdf({{a, a}, {-a, a}, {-a, -a}, {a, -a}});
  const auto [block, sizing] = generate_multirotor_gazebo_block(text, rotor_predictions(4));
  ASSERT_TRUE(sizing);
  EXPECT_EQ(sizing->n_rotors, 4);
  EXPECT_DOUBLE_EQ(sizing->mass, 1.5);
  // The block is a row of sibling elements without a root, so it needs a wrapper to parse as XML.
  const xml::Element root = xml::parse("<r>" + block + "</r>");
  ASSERT_EQ(root.children.size(), 6u);
  const std::vector<std::string> names = {"MulticopterMotorModel", "MulticopterMotorModel", "MulticopterMotorModel",
                                          "MulticopterMotorModel", "MulticopterVelocityControl", "OdometryPublisher"};
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const xml::Element& plugin = root.children[i].children.at(0);
    EXPECT_EQ(*plugin.get("name"), "gz::sim::systems::" + names[i]);
    if (i < 4) {
      EXPECT_EQ(*plugin.get("filename"), "gz-sim-multicopter-motor-model-system");
      EXPECT_EQ(plugin.find("actuator_number")->text, std::to_string(i));
      EXPECT_EQ(plugin.find("motorSpeedPubTopic")->text, "motor_speed/" + std::to_string(i));
      EXPECT_EQ(plugin.find("maxRotVelocity")->text, "1000");
      EXPECT_EQ(plugin.find("momentConstant")->text, "0.016");
      EXPECT_EQ(plugin.find("motorConstant")->text, "7.35495e-06");
      EXPECT_EQ(plugin.find("robotNamespace")->text, "robot");
      // The rotors stand in the cross layout, whose directions are 1, -1, 1, -1, so even numbers
      // turn "ccw".
      EXPECT_EQ(plugin.find("turningDirection")->text, i % 2 == 0 ? "ccw" : "cw");
    }
  }
  // The four motor plugins take places 0 to 3, which puts the controller at 4 and the odometry
  // publisher at 5.
  const xml::Element& control = root.children[4].children[0];
  EXPECT_EQ(control.find("comLinkName")->text, "body");
  const xml::Element* config = control.find("rotorConfiguration");
  ASSERT_EQ(config->children.size(), 4u);
  EXPECT_EQ(config->children[1].find("jointName")->text, "j_rotor_1");
  EXPECT_EQ(config->children[1].find("forceConstant")->text, "7.35495e-06");
  EXPECT_EQ(config->children[1].find("direction")->text, "-1");
  EXPECT_EQ(root.children[5].children[0].find("robot_base_frame")->text, "body");

  // Line shapes of the first plugin and of a rotor entry.
  const auto lines = lines_of(block);
  EXPECT_EQ(lines[0], "  <gazebo>");
  EXPECT_EQ(lines[1], R"(    <plugin filename="gz-sim-multicopter-motor-model-system" name="gz::sim::systems::MulticopterMotorModel">)");
  EXPECT_EQ(lines[2], "      <robotNamespace>robot</robotNamespace>");
  EXPECT_EQ(lines[13], "      <rotorDragCoefficient>8.06428e-05</rotorDragCoefficient>");
  EXPECT_EQ(lines[19], "  </gazebo>");
  EXPECT_EQ(lines[91], "        <rotor>");
  EXPECT_EQ(lines[92], "          <jointName>j_rotor_0</jointName>");
  EXPECT_EQ(lines.back(), "  </gazebo>");
}

TEST(MultirotorBlock, VariantsNumbersAndNonMultirotors) {
  const std::string text = quad_urdf({{0.2, 0}, {-0.1, 0.17}, {-0.1, -0.17}});
  const auto preds = rotor_predictions(3);
  // "classic" and "harmonic" have no row in the library table, so they show the fallback to the
  // "gz" names.
  for (const std::string sim : {"fortress", "gz", "classic", "harmonic"}) {
    SCOPED_TRACE(sim);
    const auto [block, sizing] = generate_multirotor_gazebo_block(text, preds, "robot", sim);
    const std::string prefix = sim == "fortress" ? "ignition-gazebo-" : "gz-sim-";
    const xml::Element root = xml::parse("<r>" + block + "</r>");
    ASSERT_EQ(root.children.size(), 5u);  // an odd count still flies
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    for (const auto& gazebo : root.children) EXPECT_EQ(gazebo.children[0].get("filename")->rfind(prefix, 0), 0u);
  }
  // The sizing's numbers in the general form: "1e+06", "8.54321e-06".
  const auto fast = generate_multirotor_gazebo_block(text, preds, "robot", "gz", {.max_rot_velocity = 1e6});
  // The general form keeps six significant digits and changes to an exponent from 1e+06 upwards,
  // while the default speed stays "1000".
  EXPECT_NE(fast.first.find("<maxRotVelocity>1e+06</maxRotVelocity>"), std::string::npos);
  EXPECT_NE(fast.first.find("<motorConstant>" + util::format_general(fast.second->motor_constant) + "</motorConstant>"),
            std::string::npos);
  EXPECT_EQ(util::format_general(8.5432123e-06), "8.54321e-06");
  // Small numbers change to an exponent below 0.0001, so this one is still written out in full.
  EXPECT_EQ(util::format_general(0.00012345678), "0.000123457");

  // No rotors, or no mass: nothing added and no sizing.
  EXPECT_EQ(generate_multirotor_gazebo_block(text, {}), (std::pair<std::string, std::optional<MultirotorSizing>>{}));
  // The body has no inertial element and the rotor has a mass of 0, so a rotor is found but the
  // total is 0. The generator has to stop there, since size_motors would throw.
  const std::string massless = urdf({{"body", -1}, {"rotor_0", 0.0}}, {{"j", "body", "rotor_0", "continuous", ""}});
  EXPECT_EQ(inject_multirotor_gazebo(massless, preds), (std::pair{massless, std::optional<MultirotorSizing>{}}));
}

TEST(MultirotorBlock, Splice) {
  const std::string text = quad_urdf({{0.2, 0.2}, {-0.2, 0.2}, {-0.2, -0.2}, {0.2, -0.2}});
  const auto preds = rotor_predictions(4);
  const auto [spliced, sizing] = inject_multirotor_gazebo(text, preds, "quad");
  ASSERT_TRUE(sizing);
  // The namespace has to be the one used for the splice, because the default "robot" would give a
  // different text.
  const std::string block = generate_multirotor_gazebo_block(text, preds, "quad").first;
  // The block goes in directly before the end tag and one line feed follows it, so "</robot>"
  // keeps a line of its own.
  EXPECT_EQ(spliced, text.substr(0, text.rfind("</robot>")) + block + "\n</robot>\n");
  EXPECT_EQ(test_support::urdfdom_error(spliced), "");
  // Again, or with the marker only in a comment: unchanged, no sizing.
  EXPECT_EQ(inject_multirotor_gazebo(spliced, preds), (std::pair{spliced, std::optional<MultirotorSizing>{}}));
  const std::string marked = "<!-- MulticopterMotorModel -->" + text;
  EXPECT_FALSE(inject_multirotor_gazebo(marked, preds).second);
  // No "</robot>" (the root may have any tag): the text as it was, but the sizing.
  std::string open = text;
  // Both tags are renamed so that the text stays well-formed and the rotors are still found.
  open.replace(open.rfind("</robot>"), 8, "</urdf>");
  open.replace(open.find("<robot"), 6, "<urdf");
  // A sizing is returned although nothing was inserted, so having one doesn't prove that the text
  // holds the plugins.
  EXPECT_EQ(inject_multirotor_gazebo(open, preds).first, open);
  EXPECT_EQ(inject_multirotor_gazebo(open, preds).second, sizing);
}

TEST(MultirotorBlock, CraftedNamesStayNames) {
  // Written unescaped, this name would close the element it stands in and add a plugin element of
  // its own.
  const std::string crafted = "r\"><plugin filename=\"evil\" name=\"evil\"/><x a=\"";
  std::string text = quad_urdf({{0.2, 0.2}, {-0.2, 0.2}, {-0.2, -0.2}, {0.2, -0.2}});
  // The replacement is 11 characters long, so continuing 8 further on lands inside it, where no
  // match can start. The joint name changes too, because "j_rotor_0" contains the searched text.
  for (std::size_t at = text.find("rotor_0"); at != std::string::npos; at = text.find("rotor_0", at + 8)) {
    text.replace(at, 7, "r&amp;0&lt;");
  }
  auto preds = rotor_predictions(4);
  // The prediction holds the plain name, as the parser returns it, while the text holds the
  // escaped one; they have to meet after parsing.
  preds[0].child = "r&0<";
  const auto [spliced, sizing] = inject_multirotor_gazebo(text, preds, crafted);
  ASSERT_TRUE(sizing);
  const xml::Element root = xml::parse(spliced);
  // Plugin elements are counted at any depth, so one that slipped into the middle of another
  // element would be counted too.
  int plugins = 0;
  xml::walk(root, [&](const xml::Element& e) {
    plugins += e.tag == "plugin" ? 1 : 0;
    return true;
  });
  EXPECT_EQ(plugins, 6);
  // The block stands just before the end tag, so its six elements are the last children of the
  // root and the first of them is the motor plugin of the renamed rotor.
  const xml::Element& first = root.children[root.children.size() - 6].children[0];
  EXPECT_EQ(first.find("robotNamespace")->text, crafted);
  EXPECT_EQ(first.find("linkName")->text, "r&0<");
  EXPECT_EQ(first.find("jointName")->text, "j_r&0<");
}

}  // namespace
}  // namespace vantorel::exporters
