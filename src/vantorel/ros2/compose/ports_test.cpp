/*
 * Pins down the exact text of the link and joint emitters, the number format for moments of
 * inertia, and the port lookup with its error message. Most checks compare strings, because other
 * code relies on the layout of the fragments. Fragments are also wrapped into a small robot and
 * given to urdfdom, which shows that the text is valid URDF and that escaped names still resolve.
 */
#include "vantorel/ros2/compose/ports.h"

#include <gtest/gtest.h>

#include "test_support/urdf_round_trip.h"

namespace vantorel::ros2::compose {
namespace {

std::string wrapped(const std::string& fragment) { return "<robot name=\"r\">\n" + fragment + "</robot>\n"; }

TEST(ComposePorts, EmittersWriteTheirLinesByDefault) {
  // Mass 12 makes mass / 12 equal to 1, so the expected moments can be checked by hand as sums of
  // squared edges.
  EXPECT_EQ(box_link("base", 1, 2, 3, 12),
            "  <link name=\"base\">\n"
            "    <visual><geometry><box size=\"1.0000 2.0000 3.0000\"/></geometry><material name=\"base_mat\">"
            "<color rgba=\"0.2 0.4 0.8 1\"/></material></visual>\n"
            "    <collision><geometry><box size=\"1.0000 2.0000 3.0000\"/></geometry></collision>\n"
            "    <inertial><mass value=\"12.0000\"/><inertia ixx=\"13.000000\" ixy=\"0\" ixz=\"0\" iyy=\"10.000000\" "
            "iyz=\"0\" izz=\"5.000000\"/></inertial>\n"
            "  </link>\n");
  EXPECT_EQ(cylinder_link("wheel", 1, 1, 12),
            "  <link name=\"wheel\">\n"
            "    <visual><origin rpy=\"1.5708 0.0000 0.0000\"/><geometry><cylinder radius=\"1.0000\" "
            "length=\"1.0000\"/></geometry><material name=\"wheel_mat\"><color rgba=\"0.1 0.1 0.1 1\"/></material>"
            "</visual>\n"
            "    <collision><origin rpy=\"1.5708 0.0000 0.0000\"/><geometry><cylinder radius=\"1.0000\" "
            "length=\"1.0000\"/></geometry></collision>\n"
            "    <inertial><origin rpy=\"1.5708 0.0000 0.0000\"/><mass value=\"12.0000\"/><inertia ixx=\"4.000000\" "
            "ixy=\"0\" ixz=\"0\" iyy=\"4.000000\" iyz=\"0\" izz=\"6.000000\"/></inertial>\n"
            "  </link>\n");
  EXPECT_EQ(joint_xml("j", "revolute", "a", "b"),
            "  <joint name=\"j\" type=\"revolute\">\n"
            "    <parent link=\"a\"/><child link=\"b\"/>\n"
            "    <origin xyz=\"0.0000 0.0000 0.0000\" rpy=\"0.0000 0.0000 0.0000\"/>\n"
            "    <limit lower=\"-1.0000\" upper=\"1.0000\" effort=\"30.0\" velocity=\"10.0\"/>\n"
            "  </joint>\n");
  // The two links are parsed separately because a URDF robot must have a single root link; side by
  // side without a joint they would be rejected.
  for (const std::string& f : {box_link("base", 1, 2, 3, 12), cylinder_link("wheel", 1, 1, 12)}) {
    EXPECT_EQ(test_support::urdfdom_error(wrapped(f)), "");
  }
}

TEST(ComposePorts, MomentsKeepThreeSignificantDigitsBelowATenThousandth) {
  // 0.0001 is the first value on the six-decimal side. 2e-7 has exponent -7, so it gets 2 + 7 = 9
  // decimals and trailing zeros. 9.996e-6 rounds up to 1e-05 and therefore gets seven decimals,
  // not eight.
  const std::vector<std::pair<double, std::string>> cases = {
      {2.0, "2.000000"},           {0.003467, "0.003467"},   {0.0001, "0.000100"},
      {4.36e-6, "0.00000436"},     {2e-7, "0.000000200"},    {1.6666666e-7, "0.000000167"},
      {9.996e-6, "0.0000100"},     {0.0, "0.000000"},        {-4.36e-6, "-0.00000436"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_moment(value), text) << value;
  }
  // A centimetre cube of ten grams: no moment written as zero.
  const std::string cube = box_link("c", 0.01, 0.01, 0.01, 0.01);
  // 0.01 / 12 x (0.0001 + 0.0001) = 1.67e-7, which six decimals would have turned into zero.
  EXPECT_NE(cube.find("ixx=\"0.000000167\""), std::string::npos) << cube;
  // The quotes are part of the search text; without them the start of 0.000000167 would match.
  EXPECT_EQ(cube.find("\"0.000000\""), std::string::npos) << cube;
}

TEST(ComposePorts, JointLimitLinesAndNumberForms) {
  struct Case {
    const char* type;
    JointOptions options;
    std::string present;
    std::string absent;
  };
  // A row names a piece that must appear and one that must not. The rows cover an axis cut to one
  // decimal, a type word in the wrong case that gets no limit, an explicit zero bound that
  // survives, and tiny negatives that keep their minus sign.
  const std::vector<Case> cases = {
      {"continuous", {.axis = Vec3{0, 1, 0}}, "<axis xyz=\"0.0 1.0 0.0\"/>\n    <limit effort=\"30.0\" velocity=\"10.0\"/>",
       "lower"},
      {"fixed", {}, "<origin", "<limit"},
      {"fixed", {.axis = Vec3{0.7071, 0, 0.7071}}, "<axis xyz=\"0.7 0.0 0.7\"/>", "<limit"},
      {"Revolute", {}, "type=\"Revolute\"", "<limit"},
      {"prismatic", {.lower = -0.02, .upper = 0.0, .effort = 0.04, .velocity = 0.5},
       "<limit lower=\"-0.0200\" upper=\"0.0000\" effort=\"0.0\" velocity=\"0.5\"/>", "<axis"},
      {"revolute", {.xyz = {-0.0, -0.00001, 0.0}}, "xyz=\"-0.0000 -0.0000 0.0000\"", "<axis"},
  };
  for (const Case& c : cases) {
    const std::string text = joint_xml("j", c.type, "a", "b", c.options);
    EXPECT_NE(text.find(c.present), std::string::npos) << c.type << "\n" << text;
    EXPECT_EQ(text.find(c.absent), std::string::npos) << c.type << "\n" << text;
  }
}

TEST(ComposePorts, OutsideNamesCannotAddMarkup) {
  // The colour tries to close its own attribute and add another. Escaping turns its quote into an
  // entity, so the raw text extra=" cannot occur in the result.
  const std::string link = box_link("a\"b<c", 1, 1, 1, 1, "1 0 0 1\" extra=\"x");
  EXPECT_NE(link.find("name=\"a&quot;b&lt;c\""), std::string::npos) << link;
  EXPECT_EQ(link.find("extra=\""), std::string::npos) << link;
  const std::string joint = joint_xml("j\"", "fixed", "p\"", "c<");
  // The parser has to decode the entities in links and joint to the same names; otherwise the
  // joint would not find its parent and child.
  EXPECT_EQ(test_support::urdfdom_error(wrapped(box_link("p\"", 1, 1, 1, 1) + box_link("c<", 1, 1, 1, 1) + joint)),
            "");
}

TEST(ComposePorts, PortLookupAndItsOwnError) {
  Module m{.id = "arm_6dof", .module_class = "arm", .root_link = "base_link", .links_xml = ""};
  // sensor_top appears twice with different heights, so the lookup below shows that the earlier
  // entry wins.
  m.ports = {AttachPort{"sensor_top", {0, 0, 1}}, AttachPort{"payload_top", {0, 0, 2}}, AttachPort{"sensor_top", {0, 0, 3}}};
  EXPECT_EQ(m.port("sensor_top").origin_xyz[2], 1.0);
  try {
    m.port("front");
    FAIL() << "no error";
  } catch (const PortNotFoundError& e) {
    // The message lists the ports in declaration order and repeats duplicates.
    EXPECT_STREQ(e.what(), "module 'arm_6dof' has no port 'front' (has ['sensor_top', 'payload_top', 'sensor_top'])");
  }
  const Module bare{.id = "x", .module_class = "c", .root_link = "r", .links_xml = ""};
  // The inner catch checks the message and rethrows, so that EXPECT_THROW can check the type as
  // well. A module without ports gives an empty pair of brackets.
  EXPECT_THROW(
      {
        try {
          bare.port("a");
        } catch (const PortNotFoundError& e) {
          EXPECT_STREQ(e.what(), "module 'x' has no port 'a' (has [])");
          throw;
        }
      },
      PortNotFoundError);
  EXPECT_EQ(bare.provenance, "vantorel.compose builtin (primitive)");
  // Leaving out the last three fields equals a zero rotation, the kind "rigid" and an empty
  // accepts set.
  EXPECT_EQ((AttachPort{"p", {1, 2, 3}}), (AttachPort{"p", {1, 2, 3}, {0, 0, 0}, "rigid", {}}));
}

}  // namespace
}  // namespace vantorel::ros2::compose
