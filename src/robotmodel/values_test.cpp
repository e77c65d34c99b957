/*
 * Pins down the value layer: number text, colour range, inertia checks, primitive sizes, name
 * checks and enumeration text. Most tests run a table of inputs under a trace, so a failure tells
 * which row caused it. Accepted inputs sit on or near the limits and refused ones just past them,
 * which fixes the tolerances as well as the rules.
 */
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "robotmodel/errors.h"
#include "robotmodel/geometry.h"
#include "robotmodel/text.h"
#include "robotmodel/values.h"

namespace robotmodel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The shorter of plain and exponent notation is expected: 0.0001 takes six characters and 1e-04
// five, while 123456 stays plain. Negative zero loses its sign.
TEST(FormatNumber, ShortestRoundTripText) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{0.5, "0.5"},      {2.0, "2"},        {-0.0, "0"},         {0.1, "0.1"},   {1e-05, "1e-05"},
               {0.0001, "1e-04"}, {123456, "123456"}, {-3.14159, "-3.14159"}, {1e16, "1e+16"}, {kInf, "inf"},
               {-kInf, "-inf"},   {kNan, "nan"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_number(c.value), c.text);
  }
}

// Exact equality is intended: the text must carry enough digits to give the same double. The list
// includes 0.1 + 0.2, which is not the double 0.3, and the smallest and largest positive doubles.
TEST(FormatNumber, ReadsBackExactly) {
  for (const double value : {1.0 / 3.0, 2.0 / 7.0 * 1e-9, 0.1 + 0.2, 6.02214076e23, 5e-324, 1.7976931348623157e308}) {
    const std::string text = format_number(value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
  EXPECT_EQ(format_vec3(Vec3(0, -0.0, 1.5)), "0 0 1.5");
}

TEST(Color, AcceptsUnitRangeOnly) {
  EXPECT_NO_THROW(Color(0.0, 0.5, 1.0, 0.0));
  for (const double bad : {-0.01, 1.01, kNan, kInf}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Color(1.0, bad, 0.0, 1.0), RobotModelError);
  }
}

// The moments lie on the triangle limit (1 + 2 = 3) at a scale of 1e-9, where only a slack
// relative to the largest moment remains meaningful. Entries must come back unchanged.
TEST(InertiaTensor, DiagonalOnlyHasZeroProducts) {
  const InertiaTensor t({.ixx = 1e-09, .iyy = 2e-09, .izz = 3e-09});
  EXPECT_EQ(t.ixx(), 1e-09);
  EXPECT_EQ(t.iyy(), 2e-09);
  EXPECT_EQ(t.izz(), 3e-09);
  EXPECT_EQ(t.ixy(), 0.0);
  EXPECT_EQ(t.ixz(), 0.0);
  EXPECT_EQ(t.iyz(), 0.0);
  EXPECT_EQ(InertiaTensor(), InertiaTensor(InertiaComponents{}));
}

// Several rows meet the triangle inequality with equality: the rod has 1 = 0 + 1, the lamina 3 = 1
// + 2. The box follows m/12 times the sum of two squared sides, so ixx = 6/12 * (4 + 1) = 2.5.
TEST(InertiaTensor, AcceptsEveryPhysicalTensor) {
  const struct {
    const char* name;
    InertiaComponents c;
  } cases[] = {
      {"point mass", {}},
      {"thin rod along x", {.ixx = 0.0, .iyy = 1.0, .izz = 1.0}},
      {"lamina in xy", {.ixx = 1.0, .iyy = 2.0, .izz = 3.0}},
      {"3x2x1 box of 6 kg", {.ixx = 2.5, .iyy = 5.0, .izz = 6.5}},
      // The cube's diagonal tensor turned 30 degrees about z keeps its moments.
      {"rotated box", {.ixx = 3.125, .iyy = 4.375, .izz = 6.5, .ixy = -1.0825317547305484}},
      {"lamina with rounding", {.ixx = 1.0, .iyy = 2.0, .izz = 3.0 + 1e-12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NO_THROW(InertiaTensor{c.c});
  }
}

// "Product too large" has positive diagonal entries, yet its xy block has the eigenvalues 1 - 2 =
// -1 and 1 + 2 = 3. The last row exceeds the limit by 1e-6, far more than its slack of about 3e-9.
TEST(InertiaTensor, RefusesImpossibleTensorsSayingWhy) {
  const struct {
    const char* name;
    InertiaComponents c;
    const char* reason;
  } cases[] = {
      {"negative moment", {.ixx = -1.0, .iyy = 1.0, .izz = 1.0}, "not positive semi-definite"},
      {"triangle inequality", {.ixx = 1.0, .iyy = 1.0, .izz = 3.0}, "triangle inequality"},
      {"product too large", {.ixx = 1.0, .iyy = 1.0, .izz = 1.0, .ixy = 2.0}, "not positive semi-definite"},
      {"NaN entry", {.ixx = 1.0, .iyy = 1.0, .izz = 1.0, .iyz = kNan}, "iyz is not finite"},
      {"infinite entry", {.ixx = kInf, .iyy = 1.0, .izz = 1.0}, "ixx is not finite"},
      {"lamina beyond slack", {.ixx = 1.0, .iyy = 2.0, .izz = 3.0 + 1e-6}, "triangle inequality"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      InertiaTensor t(c.c);
      // Records the failure without leaving the loop, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const RobotPhysicsError& e) {
      // The refusals share one exception type, so only the text shows that the intended check
      // fired.
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(Geometry, PrimitivesNeedPositiveFiniteSizes) {
  EXPECT_EQ(std::get<Box>(box(0.0002, 1, 2)).size, Vec3(0.0002, 1, 2));
  EXPECT_EQ(std::get<Cylinder>(cylinder(0.5, 2)), (Cylinder{0.5, 2}));
  EXPECT_EQ(std::get<Sphere>(sphere(0.0002)).radius, 0.0002);
  EXPECT_EQ(std::get<Mesh>(mesh("meshes/a b.stl")).filename, "meshes/a b.stl");
  // Zero is refused along with negative and non-finite sizes. The bad value is tried as either
  // cylinder argument, since checking one would not cover the other.
  for (const double bad : {0.0, -1.0, kNan, kInf}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(box(1, bad, 1), RobotPhysicsError);
    EXPECT_THROW(cylinder(bad, 1), RobotPhysicsError);
    EXPECT_THROW(cylinder(1, bad), RobotPhysicsError);
    EXPECT_THROW(sphere(bad), RobotPhysicsError);
  }
  EXPECT_THROW(mesh(""), RobotModelError);
}

// Characters such as & and < are accepted because XML can escape them. The refused rows are
// malformed UTF-8, an encoded surrogate, or control characters that XML 1.0 does not allow even
// when escaped.
TEST(CheckName, RefusesWhatXmlCannotCarry) {
  EXPECT_NO_THROW(check_name("link name", "base_link"));
  EXPECT_NO_THROW(check_name("link name", "Greifer \xC3\xA4 & <x>"));
  const struct {
    const char* name;
    // A std::string with an explicit length keeps the embedded NUL; a plain C string would end at
    // "a" and pass as a valid name.
    std::string text;
  } cases[] = {{"empty", ""},
               {"truncated UTF-8", "a\xC3"},
               {"overlong", "\xC0\xAF"},
               {"surrogate", "\xED\xA0\x80"},
               {"control character", std::string("a\0b", 3)},
               {"escape", "a\x1b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(check_name("link name", c.text), RobotModelError);
  }
}

TEST(Enums, NamesAndTypeText) {
  EXPECT_EQ(to_string(Severity::ERROR), "ERROR");
  EXPECT_EQ(to_string(Severity::WARNING), "WARNING");
  EXPECT_EQ(to_string(Severity::INFO), "INFO");
  EXPECT_EQ(to_string(JointType::FIXED), "fixed");
  EXPECT_EQ(to_string(JointType::REVOLUTE), "revolute");
  EXPECT_EQ(to_string(JointType::CONTINUOUS), "continuous");
  EXPECT_EQ(to_string(JointType::PRISMATIC), "prismatic");
}

}  // namespace
}  // namespace robotmodel
